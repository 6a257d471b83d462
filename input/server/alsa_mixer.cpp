/*
 * Drives the default card's volume controls through ALSA's simple mixer. open() looks up the
 * element of each MixerLine once, and range() and setRaw() then go through that table. The
 * elements belong to the mixer and end with it, so Handle keeps them together. With no handle or
 * no element for a line, range() reports 0 to 0 and setRaw() does nothing.
 */
#include "input/server/alsa_mixer.h"

#include <alsa/asoundlib.h>

#include "input/server/input_log.h"

namespace krv::input {

struct AlsaMixer::Handle {
  snd_mixer_t* mixer = nullptr;
  snd_mixer_elem_t* elems[3] = {nullptr, nullptr, nullptr};  // by MixerLine
};

namespace {

// The id lives on this stack frame and needs no free. An element without a playback volume counts
// as missing, because the range and volume calls work on exactly that.
snd_mixer_elem_t* findPlayback(snd_mixer_t* mixer, const char* name) {
  snd_mixer_selem_id_t* id;
  snd_mixer_selem_id_alloca(&id);
  snd_mixer_selem_id_set_index(id, 0);
  snd_mixer_selem_id_set_name(id, name);
  snd_mixer_elem_t* e = snd_mixer_find_selem(mixer, id);
  return (e && snd_mixer_selem_has_playback_volume(e)) ? e : nullptr;
}

}  // namespace

AlsaMixer::AlsaMixer() = default;
AlsaMixer::~AlsaMixer() { close(); }

bool AlsaMixer::open() {
  close();
  auto h = std::make_unique<Handle>();
  if (snd_mixer_open(&h->mixer, 0) < 0) return false;
  // Stored before the steps that can fail, so close() or the destructor releases the opened mixer
  // after a false return.
  handle_ = std::move(h);
  if (snd_mixer_attach(handle_->mixer, "default") < 0 || snd_mixer_selem_register(handle_->mixer, nullptr, nullptr) < 0 ||
      snd_mixer_load(handle_->mixer) < 0) {
    inputLog("Mixer: the default sound card has no mixer\n");
    return false;
  }
  snd_mixer_elem_t* speaker = findPlayback(handle_->mixer, "Master");
  if (!speaker) speaker = findPlayback(handle_->mixer, "Speaker");
  handle_->elems[static_cast<int>(MixerLine::Speaker)] = speaker;
  handle_->elems[static_cast<int>(MixerLine::Wave)] = findPlayback(handle_->mixer, "PCM");
  handle_->elems[static_cast<int>(MixerLine::Cd)] = findPlayback(handle_->mixer, "CD");
  for (snd_mixer_elem_t* e : handle_->elems) {
    if (!e) {
      inputLog("Mixer: speaker, wave or CD control missing; mixer left unchanged\n");
      return false;
    }
  }
  return true;
}

void AlsaMixer::range(MixerLine line, long& min, long& max) {
  min = max = 0;
  if (!handle_ || !handle_->elems[static_cast<int>(line)]) return;
  snd_mixer_selem_get_playback_volume_range(handle_->elems[static_cast<int>(line)], &min, &max);
}

void AlsaMixer::setRaw(MixerLine line, long value) {
  if (!handle_ || !handle_->elems[static_cast<int>(line)]) return;
  snd_mixer_selem_set_playback_volume_all(handle_->elems[static_cast<int>(line)], value);
}

void AlsaMixer::close() {
  // Handle has no destructor of its own, so the mixer must be closed before the pointer to it is
  // dropped.
  if (handle_ && handle_->mixer) snd_mixer_close(handle_->mixer);
  handle_.reset();
}

}  // namespace krv::input
