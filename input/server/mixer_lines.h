// The three mixer lines the input server sets, found on the sound card's mixer
// (platform/mixer.h) by their element names: speaker = "Master" (else "Speaker"),
// wave = "PCM", CD = "CD".
#pragma once

#include <array>
#include <optional>

#include "input/server/input_effects.h"
#include "platform/mixer.h"

namespace krv::input {

class MixerLines final : public Mixer {
 public:
  explicit MixerLines(platform::Mixer& mixer) : mixer_(mixer) {}
  ~MixerLines() override { close(); }

  bool open() override;
  void range(MixerLine line, long& min, long& max) override;
  void setRaw(MixerLine line, long value) override;
  void close() override;

 private:
  platform::Mixer& mixer_;
  std::array<std::optional<platform::MixerControl>, 3> lines_;  // by MixerLine
};

}  // namespace krv::input
