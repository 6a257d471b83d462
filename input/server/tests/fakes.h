// The hardware edge faked for in-process tests of the input object: effects recorded,
// a mixer with three controls, sounds only noted.
#pragma once

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "common/broadcast.h"
#include "input/server/input_effects.h"

namespace krv::input::testing {

struct FakeEffects final : InputEffects {
  std::vector<Broadcast> broadcasts;
  std::vector<std::string> setEvents, pulsedEvents;
  std::set<int> alive;
  std::vector<int> closeRequests;
  int reboots = 0;

  void broadcast(const char* message, uint32_t w, int32_t l) override { broadcasts.push_back({message, w, l}); }
  void setEvent(const char* name) override { setEvents.push_back(name); }
  void pulseEvent(const char* name) override { pulsedEvents.push_back(name); }
  int ownProcessId() override { return 4321; }
  // A process counts as running once a test has put its id in alive. With the set left empty, a
  // ProcessId from the settings looks dead and Attach falls back to its caller's id.
  bool processAlive(int pid) override { return alive.count(pid) > 0; }
  // Reports success for an id that is not in alive too, and leaves alive unchanged, so a process
  // asked to close still looks running afterwards.
  bool requestClose(int pid) override {
    closeRequests.push_back(pid);
    return true;
  }
  void rebootAfterDelay() override { ++reboots; }

  int count(const std::string& message) const {
    return static_cast<int>(std::count_if(broadcasts.begin(), broadcasts.end(), [&](const Broadcast& b) { return b.message == message; }));
  }
  int eventCount(const std::string& name) const { return static_cast<int>(std::count(setEvents.begin(), setEvents.end(), name)); }
};

struct FakeMixer final : Mixer {
  bool present = true;
  long min = 0, max = 65535;
  long raw[3] = {-1, -1, -1};  // speaker, wave, CD; -1 = never written
  int opens = 0;

  bool open() override {
    ++opens;
    return present;
  }
  void range(MixerLine, long& lo, long& hi) override {
    lo = min;
    hi = max;
  }
  // The enum value is the index, so MixerLine must keep the order speaker, wave, CD and stay below
  // 3.
  void setRaw(MixerLine line, long value) override { raw[static_cast<int>(line)] = value; }
  void close() override {}
  // Integer division cuts the fraction: raw 26214 gives 2621400 / 65535 = 40. An unwritten speaker
  // (-1) comes out as 0, so tests for "not written" look at raw[0].
  long speakerPercent() const { return (raw[0] - min) * 100 / (max - min); }
};

struct FakeSounds final : SoundPlayer {
  std::vector<std::string> played;
  void playAsync(const std::string& path) override { played.push_back(path); }
};

}  // namespace krv::input::testing
