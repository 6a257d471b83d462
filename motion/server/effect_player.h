// An effect player: steps through an effect's frames on a 33 ms periodic timer, turns
// each frame towards the direction the effect comes from, scales it, and calls its tick
// handler after every tick (the motion object then sends the command with the frame).
//
// Stopped -> start -> playing (one frame per tick) -> last frame played, stop, or a new
// start -> stopped. The player's lock guards every field. The tick releases it before
// calling the handler, and the motion object reads the current frame under it while
// holding its own lock: the order is always object lock, then player lock. So stop()
// and the destructor must not be called with the object lock held (they wait for a
// running tick, which may be waiting for that lock).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "motion/server/effect_file.h"
#include "platform/clock.h"
#include "platform/periodic_timer.h"

namespace krv::motion {

inline constexpr int32_t kEffectTickMs = 33;

// The direction transform's bounds: single-precision pi/4, and 3pi/4, 5pi/4, 7pi/4 as
// doubles.
inline constexpr float kQuarterPi = 0.7853982f;
inline constexpr double kThreeQuarterPi = 2.35619455575943;
inline constexpr double kFiveQuarterPi = 3.9269909262657166;
inline constexpr double kSevenQuarterPi = 5.497787296772003;

// A frame turned to come from (azimuth, elevation) in radians and scaled: from above or
// below when the elevation passes pi/4, otherwise from one of four quarter-turn
// directions (azimuths are not normalised: a negative one counts as below pi/4).
EffectFrame transformFrame(const EffectFrame& frame, float azimuth, float elevation, float scale);

class EffectPlayer {
 public:
  // What the motion object reads in its send.
  struct Current {
    bool playing = false;
    EffectFrame frame{};
    int32_t interval = 0;  // 33 while playing, 0 when stopped
  };

  // Scale 1.0, everything else zero. There is no timer resolution to raise: the
  // platform's timers sleep to absolute deadlines on the kernel's high-resolution clock.
  // What keeps the 33 ms ticks regular on a busy machine is the timer thread's priority:
  // the highest the process may take, as for the driver's motion loop (a tick is a few
  // microseconds of work).
  EffectPlayer(platform::Clock& clock, std::function<void()> onTick);
  ~EffectPlayer();  // stops
  EffectPlayer(const EffectPlayer&) = delete;
  EffectPlayer& operator=(const EffectPlayer&) = delete;

  // Plays `effect` from its first frame. A playing player is stopped first (which clears
  // its direction and loop flag). The effect must outlive the playing.
  void start(const Effect* effect);
  // Cancels the timer; frame, direction, loop, interval and index back to zero. The scale
  // is kept.
  void stop();
  void setDirection(float azimuth, float elevation);
  void setLoop(bool loop);
  void setScale(float scale);

  Current current() const;  // copied under the player's lock
  float scale() const;
  bool playing() const;

  // One timer tick (the timer calls it; public for tests). Allocates nothing.
  void tick();

 private:
  // Takes the timer out under the lock and resets the fields; the caller destroys the
  // timer after releasing the lock.
  std::unique_ptr<platform::PeriodicTimer> stopLocked();

  platform::Clock& clock_;
  const std::function<void()> onTick_;
  mutable std::mutex mutex_;
  bool playing_ = false;
  const Effect* effect_ = nullptr;
  EffectFrame frame_{};
  int32_t interval_ = 0;
  size_t index_ = 0;
  bool loop_ = false;
  float scale_ = 1.0f;
  float azimuth_ = 0.0f, elevation_ = 0.0f;
  std::unique_ptr<platform::PeriodicTimer> timer_;
};

}  // namespace krv::motion
