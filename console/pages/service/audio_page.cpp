/*
 * Builds the volume rows anew at each opening and plays a sample while the page is open. onEnter
 * gathers the samples, adds the rows, selects the game volume mode and starts the first sample.
 * The rows' static callbacks receive the page as a void pointer and set the input server's mode or
 * change the sample. onLeave stops the sound, returns to the game mode and parks the rows in
 * retired_. The page holds at most one sound, since play() stops the old one before it loads the
 * next.
 */
#include "console/pages/service/audio_page.h"

#include <cstdio>
#include <exception>

#include "common/install_root.h"
#include "common/settings.h"
#include "console/menu/action_items.h"
#include "console/menu/value_items.h"
#include "console/pages/service/audio_mixer.h"
#include "console/pages/tree/console_context.h"
#include "console/shell/game_catalogue.h"
#include "input/client/input_client.h"
#include "platform/debug_out.h"
#include "platform/paths.h"
#include "platform/sound.h"

namespace krv::console {

void volumePercentText(std::string& text, float value, void*) {
  // Truncated, as the level is shown everywhere; the small allowance keeps a stored 0.51
  // (0.50999999 as a float) from showing as 50%.
  char line[16];
  std::snprintf(line, sizeof line, "%d%%", int(double(value) * 100.0 + 1e-4));
  text = line;
}

audioPage::audioPage(menuStack* stack, consoleContext& context, audioDevices devices)
    : menuPage(stack, kVolumeTitle), context_(context), devices_(devices) {}

audioPage::~audioPage() { stopSample(); }

void audioPage::setVolumeMode(int32_t mode) {
  if (context_.input) context_.input->SetVolumeMode(mode);
}

void audioPage::reapplyVolumeMode(float, void* page) {
  auto* self = static_cast<audioPage*>(page);
  // Writing the mode back makes the input server apply the changed level.
  if (self->context_.input) self->context_.input->SetVolumeMode(self->context_.input->GetVolumeMode());
}

void audioPage::gameFocus(float, void* page) { static_cast<audioPage*>(page)->setVolumeMode(kGameVolumeMode); }
void audioPage::attractFocus(float, void* page) { static_cast<audioPage*>(page)->setVolumeMode(kAttractVolumeMode); }

void audioPage::sampleChanged(int32_t value, void* page) {
  auto* self = static_cast<audioPage*>(page);
  if (value >= 0 && size_t(value) < self->samples_.size()) self->play(size_t(value));
}

void audioPage::sampleName(std::string& text, int32_t value, void* page) {
  auto* self = static_cast<audioPage*>(page);
  // The range check also covers the time after onLeave, when samples_ is empty while the retired
  // rows still refer to this page.
  text = value >= 0 && size_t(value) < self->samples_.size() ? self->samples_[size_t(value)].name : std::string();
}

void audioPage::buildSampleList() {
  samples_.clear();
  // Filled when the context has no catalogue; declared out here because `games` may point to it
  // throughout the loop.
  gameCatalogue own;
  const gameCatalogue* games = context_.catalogue;
  if (!games) {
    own = buildCatalogue();
    games = &own;
  }
  for (const gameRecord& game : games->records()) {
    if (!game.enabled()) continue;
    std::string sample = readText(game.settingsKey.c_str(), "sample", "");
    if (!sample.empty()) samples_.push_back(sampleEntry{game.name, sample});
  }
}

void audioPage::onEnter() {
  // The rows of the last opening can go now, as the one that closed the page has long returned.
  retired_.clear();
  items_.clear();
  current_ = -1;
  firstVisible_ = 0;
  buildSampleList();

  add<menuItem_exitMenu>("Exit Menu");
  auto* game = add<menuItem_float>("Game Volume", nullptr, "VolumeMaster", 0.0f, 1.0f, 0.01f, 0.5f);
  game->setFormatCallback(volumePercentText, nullptr);
  game->setChangeCallback(reapplyVolumeMode, this);
  game->setFocusCallback(gameFocus, this);
  auto* attract = add<menuItem_float>("Attract Amount", nullptr, "VolumeAttract", 0.0f, 1.0f, 0.01f, 0.5f);
  attract->setFormatCallback(volumePercentText, nullptr);
  attract->setChangeCallback(reapplyVolumeMode, this);
  attract->setFocusCallback(attractFocus, this);
  // With fewer than two samples there is nothing to choose. The item's value is an index into
  // samples_, from 0 to size - 1.
  if (samples_.size() >= 2) {
    auto* sample = add<menuItem_integer>("Audio Sample", nullptr, nullptr, 0, int32_t(samples_.size()) - 1, 1, 0);
    sample->setFormatCallback(sampleName, this);
    sample->setChangeCallback(sampleChanged, this);
  }
  if ((context_.extendedAccess || context_.developer) && devices_.mixer) addMixerItems(*this, *devices_.mixer);

  menuPage::onEnter();
  setVolumeMode(kGameVolumeMode);
  // With no samples listed, entry 0 is past the end and play() falls back to kDefaultSample.
  play(0);
}

void audioPage::onLeave() {
  stopSample();
  // Also reached while the console is torn down, where a failing server must not end
  // the process.
  try {
    setVolumeMode(kGameVolumeMode);
  } catch (const std::exception& e) {
    platform::debugOut("Volume Control: the game volume cannot be restored: %s", e.what());
  }
  // The items go; the one that closed the page is still running, so they are dropped
  // at the next opening (or with the page).
  retired_ = std::move(items_);
  items_.clear();
  current_ = -1;
  samples_.clear();
}

void audioPage::stopSample() {
  // The output must stop the sound while the object still exists, so the reset comes after.
  if (sound_ && devices_.sound) devices_.sound->stopSound(*sound_);
  sound_.reset();
  playingPath_.clear();
}

void audioPage::play(size_t entry) {
  std::string path = kDefaultSample;
  if (entry < samples_.size())
    path = platform::mapPath(samples_[entry].path, installRoot());
  stopSample();
  if (!devices_.sound) return;
  sound_ = devices_.sound->load(path);
  if (!sound_) return;  // reported by the output; the page stays silent
  devices_.sound->play(*sound_, true, 1.0f, 0.0f, 1.0f);
  // Set after a successful load alone, so playingPath() stays empty when there is no output or the
  // file cannot be loaded.
  playingPath_ = path;
}

}  // namespace krv::console
