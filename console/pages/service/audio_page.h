// "Volume Control": the game volume and the attract amount the input server applies,
// set while a game's demonstration sample loops. Moving the focus to "Attract Amount"
// switches the input server to its attract volume, so the sample is heard at that
// level; "Game Volume" switches back. With extended access the card's front, surround
// and low-frequency levels are offered too.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "console/menu/menu_page.h"

namespace krv::platform {
class Sound;
class SoundOutput;
}  // namespace krv::platform

namespace krv::console {

struct consoleContext;
class mixerDevice;

inline constexpr const char* kVolumeTitle = "Volume Control";
inline constexpr const char* kDefaultSample = "sample.wav";  // in the working directory
inline constexpr int32_t kAttractVolumeMode = 0;
inline constexpr int32_t kGameVolumeMode = 1;

// The process's sound output and the card's mixer (either may be null: no sound, no
// mixer items).
struct audioDevices {
  platform::SoundOutput* sound = nullptr;
  mixerDevice* mixer = nullptr;
};

// "%d%%" of value x 100, truncated ("Game Volume" at 0.5 shows 50%).
void volumePercentText(std::string& text, float value, void* argument);

struct sampleEntry {
  std::string name;  // the game's name
  std::string path;  // the stored `sample` value
};

class audioPage : public menuPage {
 public:
  audioPage(menuStack* stack, consoleContext& context, audioDevices devices);
  ~audioPage() override;

  void onEnter() override;
  void onLeave() override;

  const std::vector<sampleEntry>& samples() const { return samples_; }
  // The file of the sample playing ("" when none plays).
  const std::string& playingPath() const { return playingPath_; }
  const platform::Sound* playingSound() const { return sound_.get(); }

 private:
  void buildSampleList();
  void play(size_t entry);
  void stopSample();
  void setVolumeMode(int32_t mode);
  static void reapplyVolumeMode(float value, void* page);
  static void gameFocus(float value, void* page);
  static void attractFocus(float value, void* page);
  static void sampleChanged(int32_t value, void* page);
  static void sampleName(std::string& text, int32_t value, void* page);

  consoleContext& context_;
  audioDevices devices_;
  std::vector<sampleEntry> samples_;
  std::vector<std::unique_ptr<menuItem>> retired_;
  std::unique_ptr<platform::Sound> sound_;
  std::string playingPath_;
};

}  // namespace krv::console
