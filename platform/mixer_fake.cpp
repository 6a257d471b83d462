/*
 * Keeps a list of mixer controls in memory and behaves like a mixer device that can be absent,
 * closed or failing its reads. A control's id is its index in that list, so findControl, getLevel
 * and setLevel all address the same entry. Those three work only between open() and close(), while
 * level() and writes() look at the list in either state.
 */
#include "platform/mixer.h"

namespace krv::platform {

void FakeMixer::addControl(const std::string& name, long minimum, long maximum, long value) {
  controls_.push_back(Control{name, minimum, maximum, value, {}});
}

const FakeMixer::Control* FakeMixer::find(const std::string& name) const {
  for (const Control& c : controls_)
    if (c.name == name) return &c;
  return nullptr;
}

long FakeMixer::level(const std::string& name) const {
  const Control* c = find(name);
  return c ? c->value : -1;
}

std::vector<long> FakeMixer::writes(const std::string& name) const {
  const Control* c = find(name);
  return c ? c->writes : std::vector<long>{};
}

bool FakeMixer::open() {
  // Reopening an open mixer counts as a close too, even when the device is absent and the open
  // then fails.
  if (open_) close();
  if (!present_) return false;
  open_ = true;
  ++opens_;
  return true;
}

void FakeMixer::close() {
  if (!open_) return;
  open_ = false;
  ++closes_;
}

std::optional<MixerControl> FakeMixer::findControl(const std::string& name) {
  if (!open_) return std::nullopt;
  for (size_t i = 0; i < controls_.size(); ++i)
    if (controls_[i].name == name) return MixerControl{int(i), controls_[i].minimum, controls_[i].maximum};
  return std::nullopt;
}

bool FakeMixer::getLevel(int id, long& value) {
  if (!open_ || failReads_ || id < 0 || size_t(id) >= controls_.size()) return false;
  value = controls_[size_t(id)].value;
  return true;
}

bool FakeMixer::setLevel(int id, long value) {
  if (!open_ || id < 0 || size_t(id) >= controls_.size()) return false;
  controls_[size_t(id)].value = value;
  controls_[size_t(id)].writes.push_back(value);
  return true;
}

}  // namespace krv::platform
