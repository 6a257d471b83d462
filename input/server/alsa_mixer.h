// The audio mixer of the default ALSA card through the simple mixer interface:
// speaker = "Master" (else "Speaker"), wave = "PCM", CD = "CD".
#pragma once

#include <memory>

#include "input/server/input_effects.h"

namespace krv::input {

class AlsaMixer final : public Mixer {
 public:
  AlsaMixer();
  ~AlsaMixer() override;
  bool open() override;
  void range(MixerLine line, long& min, long& max) override;
  void setRaw(MixerLine line, long value) override;
  void close() override;

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

}  // namespace krv::input
