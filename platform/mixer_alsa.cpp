/*
 * Drives the default card's playback volumes through ALSA's simple mixer: lookups hand out integer
 * ids that index a list of element pointers, and level reads and writes go through those ids until
 * the mixer closes.
 */
#include <alsa/asoundlib.h>

#include <vector>

#include "platform/mixer.h"

namespace krv::platform {

struct AlsaMixer::Handle {
  snd_mixer_t* mixer = nullptr;
  std::vector<snd_mixer_elem_t*> controls;  // by MixerControl::id
};

// Defined here because the unique_ptr member needs the complete Handle type.
AlsaMixer::AlsaMixer() = default;
AlsaMixer::~AlsaMixer() { close(); }

bool AlsaMixer::open() {
  close();
  auto h = std::make_unique<Handle>();
  if (snd_mixer_open(&h->mixer, 0) < 0) return false;
  if (snd_mixer_attach(h->mixer, "default") < 0 || snd_mixer_selem_register(h->mixer, nullptr, nullptr) < 0 ||
      snd_mixer_load(h->mixer) < 0) {
    // Handle has no destructor that closes the mixer, so dropping h alone would leak it.
    snd_mixer_close(h->mixer);
    return false;
  }
  handle_ = std::move(h);
  return true;
}

// Ids end here too: after a reopen, an old id is refused or reaches whichever control now has that
// position.
void AlsaMixer::close() {
  if (handle_ && handle_->mixer) snd_mixer_close(handle_->mixer);
  handle_.reset();
}

bool AlsaMixer::isOpen() const { return handle_ != nullptr; }

std::optional<MixerControl> AlsaMixer::findControl(const std::string& name) {
  if (!handle_) return std::nullopt;
  snd_mixer_selem_id_t* id;
  snd_mixer_selem_id_alloca(&id);
  snd_mixer_selem_id_set_index(id, 0);
  snd_mixer_selem_id_set_name(id, name.c_str());
  snd_mixer_elem_t* e = snd_mixer_find_selem(handle_->mixer, id);
  if (!e || !snd_mixer_selem_has_playback_volume(e)) return std::nullopt;
  MixerControl control;
  snd_mixer_selem_get_playback_volume_range(e, &control.minimum, &control.maximum);
  // The position filled by the push below: the first lookup gives 0, the next 1, even for a
  // repeated name.
  control.id = int(handle_->controls.size());
  handle_->controls.push_back(e);
  return control;
}

bool AlsaMixer::getLevel(int id, long& value) {
  if (!handle_ || id < 0 || size_t(id) >= handle_->controls.size()) return false;
  return snd_mixer_selem_get_playback_volume(handle_->controls[size_t(id)], SND_MIXER_SCHN_FRONT_LEFT, &value) >= 0;
}

bool AlsaMixer::setLevel(int id, long value) {
  if (!handle_ || id < 0 || size_t(id) >= handle_->controls.size()) return false;
  return snd_mixer_selem_set_playback_volume_all(handle_->controls[size_t(id)], value) >= 0;
}

}  // namespace krv::platform
