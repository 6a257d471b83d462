// The service pages of the operator console's root page: "Volume Control", "Link
// Settings", "Software Upgrade" and "Debug Options". The shell makes one call,
// registerServicePages, while it fills its page registry, and starts and stops the
// sound output and re-applies the mixer levels through servicePageHardware.
#pragma once

#include <string>

#include "console/pages/service/audio_mixer.h"
#include "console/pages/service/audio_page.h"
#include "console/pages/tree/console_tree.h"
#include "console/pages/service/upgrade_page.h"
#include "platform/mixer.h"
#include "platform/sound.h"
#include "platform/volume_labels.h"

namespace krv::console {

// What the pages use of the machine; every pointer may be null (that part is then
// missing: no sound, no mixer items, no media found). It must outlive every console
// opening that uses it.
struct servicePageParts {
  audioDevices audio;
  upgradeMedia media;
};

// Registers the four entries (link, volume, software upgrade, debug).
void registerServicePages(consolePageRegistry& registry, servicePageParts& parts);

// The machine's parts for opconsole: the SDL sound output, the default ALSA card's mixer
// and the media in the mount table, with the floppy at "A:\".
class servicePageHardware {
 public:
  explicit servicePageHardware(std::string mountTable = platform::kMountTablePath);
  servicePageHardware(const servicePageHardware&) = delete;
  servicePageHardware& operator=(const servicePageHardware&) = delete;

  servicePageParts& parts() { return parts_; }
  // The shell's start-up and shutdown of the sound output.
  void startSound() { sound_.start(); }
  void stopSound() { sound_.stop(); }
  // After a boot or an upgrade.
  void reapplyMixerLevels() { console::reapplyMixerLevels(mixer_); }

 private:
  platform::SoundOutput sound_;
  platform::AlsaMixer card_;
  mixerDevice mixer_{card_};
  platform::MountedVolumeLabels volumes_;
  servicePageParts parts_;
};

}  // namespace krv::console
