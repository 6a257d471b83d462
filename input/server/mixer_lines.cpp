/*
 * Binds three fixed lines to controls of the sound card's mixer and passes levels through to them.
 * open() must succeed in finding all three before it reports true. range() and setRaw() look the
 * line up by its enum value, so the array order follows MixerLine.
 */
#include "input/server/mixer_lines.h"

#include "input/server/input_log.h"

namespace krv::input {

bool MixerLines::open() {
  close();
  if (!mixer_.open()) {
    inputLog("Mixer: the default sound card has no mixer\n");
    return false;
  }
  std::optional<platform::MixerControl> speaker = mixer_.findControl("Master");
  if (!speaker) speaker = mixer_.findControl("Speaker");
  lines_[static_cast<int>(MixerLine::Speaker)] = speaker;
  lines_[static_cast<int>(MixerLine::Wave)] = mixer_.findControl("PCM");
  lines_[static_cast<int>(MixerLine::Cd)] = mixer_.findControl("CD");
  for (const auto& line : lines_) {
    if (!line) {
      inputLog("Mixer: speaker, wave or CD control missing; mixer left unchanged\n");
      return false;
    }
  }
  return true;
}

void MixerLines::range(MixerLine line, long& min, long& max) {
  // A line that was not found reports the empty range 0 to 0.
  min = max = 0;
  if (const auto& c = lines_[static_cast<int>(line)]) {
    min = c->minimum;
    max = c->maximum;
  }
}

void MixerLines::setRaw(MixerLine line, long value) {
  if (const auto& c = lines_[static_cast<int>(line)]) mixer_.setLevel(c->id, value);
}

void MixerLines::close() {
  for (auto& line : lines_) line.reset();
  mixer_.close();
}

}  // namespace krv::input
