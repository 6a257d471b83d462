// The sound card's mixer levels the console keeps: front, surround and low-frequency
// channels, each a fraction 0..1 stored under Software\Korvane\Mixer by its channel
// name and applied to the card's playback control of that channel. The shell applies
// them again after a boot or an upgrade (reapplyMixerLevels).
#pragma once

#include <optional>
#include <string>

#include "console/menu/value_items.h"
#include "platform/mixer.h"

namespace krv::console {

class menuPage;

inline constexpr const char* kMixerKey = "Software\\Korvane\\Mixer";

// The channels in the order their items appear, with the card's element for each.
struct mixerChannelName {
  const char* name;     // item label and setting name
  const char* element;  // the ALSA simple mixer element
};
inline constexpr mixerChannelName kMixerChannels[] = {
    {"Front Volume", "Front"},
    {"Surround Volume", "Surround"},
    {"Lfe Volume", "LFE"},
};

// The card's mixer, opened by its first user and closed when the last one lets go.
class mixerDevice {
 public:
  explicit mixerDevice(platform::Mixer& mixer) : mixer_(mixer) {}
  mixerDevice(const mixerDevice&) = delete;
  mixerDevice& operator=(const mixerDevice&) = delete;

  bool acquire();
  void release();
  int uses() const { return uses_; }
  platform::Mixer& mixer() { return mixer_; }

 private:
  platform::Mixer& mixer_;
  int uses_ = 0;
};

// The volume control of one channel, holding a use of the device while it lives.
class mixerChannel {
 public:
  // The channel's control; nullopt (and no use held) when the card has none, or its
  // range is empty.
  static std::optional<mixerChannel> findChannel(mixerDevice& device, const std::string& name);
  mixerChannel(mixerChannel&& other) noexcept;
  mixerChannel& operator=(mixerChannel&&) = delete;
  ~mixerChannel();

  long minimum() const { return control_.minimum; }
  long maximum() const { return control_.maximum; }
  // The current raw value; 0 when the query fails.
  long getLevel() const;
  void setLevel(long value);
  // x clamped to 0..1: minimum + x x (maximum - minimum), rounded to the nearest value.
  void applyLevel(float x);
  // The current level as a fraction of the range (0 for an empty range).
  float fraction() const;

 private:
  mixerChannel(mixerDevice& device, platform::MixerControl control) : device_(&device), control_(control) {}

  mixerDevice* device_;
  platform::MixerControl control_;
};

// A float item over a channel's stored level, shown in percent ("%1.0f%%"), which
// applies every change to the card. Building it applies the stored level at once and
// stores the card's current level when nothing is stored yet.
class mixerItem : public menuItem_float {
 public:
  mixerItem(const std::string& name, mixerChannel channel);
  mixerChannel& channel() { return channel_; }

 private:
  static void apply(float value, void* item);
  mixerChannel channel_;
};

// Adds an item for each channel the card has, in the order of kMixerChannels.
void addMixerItems(menuPage& page, mixerDevice& device);

// Applies every stored level: builds the items on a scratch page and drops them.
void reapplyMixerLevels(mixerDevice& device);

}  // namespace krv::console
