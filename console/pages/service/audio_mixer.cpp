/*
 * Opens the card's mixer on demand and ties stored settings to its playback controls. findChannel
 * takes a counted use of the device, which the returned channel gives back on destruction, so the
 * mixer stays open while an item holds a channel. An item sends its level to the card when built
 * and passes later changes on through its callback.
 */
#include "console/pages/service/audio_mixer.h"

#include <cmath>

#include "common/settings.h"
#include "console/menu/menu_page.h"

namespace krv::console {

bool mixerDevice::acquire() {
  if (uses_ == 0 && !mixer_.open()) return false;
  ++uses_;
  return true;
}

void mixerDevice::release() {
  if (uses_ == 0) return;
  if (--uses_ == 0) mixer_.close();
}

std::optional<mixerChannel> mixerChannel::findChannel(mixerDevice& device, const std::string& name) {
  const char* element = name.c_str();
  for (const mixerChannelName& c : kMixerChannels)
    if (name == c.name) element = c.element;
  if (!device.acquire()) return std::nullopt;
  std::optional<platform::MixerControl> control = device.mixer().findControl(element);
  if (!control || control->minimum == control->maximum) {
    // No mixerChannel exists yet to give the use back, so it is released by hand.
    device.release();
    return std::nullopt;
  }
  return mixerChannel(device, *control);
}

mixerChannel::mixerChannel(mixerChannel&& other) noexcept : device_(other.device_), control_(other.control_) {
  // The moved-from channel must not release the use that now belongs to this one.
  other.device_ = nullptr;
}

mixerChannel::~mixerChannel() {
  if (device_) device_->release();
}

long mixerChannel::getLevel() const {
  long value = 0;
  if (!device_ || !device_->mixer().getLevel(control_.id, value)) return 0;
  return value;
}

void mixerChannel::setLevel(long value) {
  if (device_) device_->mixer().setLevel(control_.id, value);
}

void mixerChannel::applyLevel(float x) {
  if (!(x >= 0.0f)) x = 0.0f;  // NaN too
  if (x > 1.0f) x = 1.0f;
  // Example: for a range of 0 to 31, x = 0.5 gives 15.5, which rounds to 16.
  setLevel(control_.minimum + std::lround(double(x) * double(control_.maximum - control_.minimum)));
}

float mixerChannel::fraction() const {
  if (control_.maximum == control_.minimum) return 0.0f;
  return float(double(getLevel() - control_.minimum) / double(control_.maximum - control_.minimum));
}

// The base is initialised before channel_, so fraction() is read while `channel` still holds the
// device; after the move it would no longer do so.
mixerItem::mixerItem(const std::string& name, mixerChannel channel)
    : menuItem_float(name, kMixerKey, name.c_str(), 0.0f, 1.0f, 0.01f, channel.fraction()),
      channel_(std::move(channel)) {
  setScale(100.0f);
  setFormat("%1.0f%%");
  setChangeCallback(apply, this);
  if (isBound() && !isStatic()) {
    channel_.applyLevel(value());
    SettingValue stored;
    if (readSettingValue(kMixerKey, name.c_str(), stored) != kSettingsOk) {
      const float v = value();
      writeSetting(kMixerKey, name.c_str(), "%1.6f", &v);
    }
  }
}

void mixerItem::apply(float value, void* item) { static_cast<mixerItem*>(item)->channel_.applyLevel(value); }

void addMixerItems(menuPage& page, mixerDevice& device) {
  for (const mixerChannelName& c : kMixerChannels)
    if (std::optional<mixerChannel> channel = mixerChannel::findChannel(device, c.name))
      page.add<mixerItem>(c.name, std::move(*channel));
}

void reapplyMixerLevels(mixerDevice& device) {
  menuPage scratch(nullptr, "scratch");
  addMixerItems(scratch, device);
}

}  // namespace krv::console
