#include "motion/server/effect_player.h"

#include <utility>

namespace krv::motion {

EffectFrame transformFrame(const EffectFrame& f, float azimuth, float elevation, float scale) {
  enum { X, Y, Z, Roll, Pitch, Yaw };
  EffectFrame t = f;
  if (elevation > kQuarterPi) {  // from above
    t[X] = f[Z];
    t[Z] = -f[X];
    t[Roll] = f[Yaw];
    t[Yaw] = -f[Roll];
  } else if (elevation < -kQuarterPi) {  // from below
    t[X] = -f[Z];
    t[Z] = f[X];
    t[Roll] = -f[Yaw];
    t[Yaw] = f[Roll];
  } else if (azimuth < kQuarterPi || double(azimuth) >= kSevenQuarterPi) {
    // from ahead: as recorded
  } else if (double(azimuth) < kThreeQuarterPi) {
    t[X] = -f[Y];
    t[Y] = f[X];
    t[Roll] = -f[Pitch];
    t[Pitch] = f[Roll];
  } else if (double(azimuth) < kFiveQuarterPi) {
    t[X] = -f[X];
    t[Y] = -f[Y];
    t[Roll] = -f[Roll];
    t[Pitch] = -f[Pitch];
  } else {
    t[X] = f[Y];
    t[Y] = -f[X];
    t[Roll] = f[Pitch];
    t[Pitch] = -f[Roll];
  }
  for (float& v : t) v *= scale;
  return t;
}

EffectPlayer::EffectPlayer(platform::Clock& clock, std::function<void()> onTick)
    : clock_(clock), onTick_(std::move(onTick)) {}

EffectPlayer::~EffectPlayer() { stop(); }

void EffectPlayer::start(const Effect* effect) {
  if (playing()) stop();  // a stopped player keeps the direction and loop set before the start
  std::lock_guard lock(mutex_);
  frame_ = {};
  effect_ = effect;
  index_ = 0;
  playing_ = true;
  interval_ = kEffectTickMs;
  // The first tick comes a period from now, so it cannot run before the lock is released.
  timer_ = platform::startPeriodicTimer(clock_, {uint32_t(kEffectTickMs), platform::TimerPriority::Highest},
                                        [this] { tick(); });
}

std::unique_ptr<platform::PeriodicTimer> EffectPlayer::stopLocked() {
  frame_ = {};
  azimuth_ = elevation_ = 0.0f;
  loop_ = false;
  interval_ = 0;
  index_ = 0;
  effect_ = nullptr;
  playing_ = false;
  return std::move(timer_);
}

void EffectPlayer::stop() {
  std::unique_ptr<platform::PeriodicTimer> timer;
  {
    std::lock_guard lock(mutex_);
    timer = stopLocked();
  }
  // Outside the lock: destroying the timer waits for a running tick, which takes it.
  timer.reset();
}

void EffectPlayer::setDirection(float azimuth, float elevation) {
  std::lock_guard lock(mutex_);
  azimuth_ = azimuth;
  elevation_ = elevation;
}

void EffectPlayer::setLoop(bool loop) {
  std::lock_guard lock(mutex_);
  loop_ = loop;
}

void EffectPlayer::setScale(float scale) {
  std::lock_guard lock(mutex_);
  scale_ = scale;
}

EffectPlayer::Current EffectPlayer::current() const {
  std::lock_guard lock(mutex_);
  return Current{playing_, frame_, interval_};
}

float EffectPlayer::scale() const {
  std::lock_guard lock(mutex_);
  return scale_;
}

bool EffectPlayer::playing() const {
  std::lock_guard lock(mutex_);
  return playing_;
}

void EffectPlayer::tick() {
  std::unique_ptr<platform::PeriodicTimer> ended;
  {
    std::lock_guard lock(mutex_);
    if (!playing_ || !effect_) return;
    const size_t count = effect_->frames.size();
    if (loop_ && index_ >= count) index_ = 0;
    if (index_ < count) {
      frame_ = transformFrame(effect_->frames[index_], azimuth_, elevation_, scale_);
      ++index_;
    } else {
      // The end: stopped here (the timer is this tick's own; it is destroyed below,
      // which does not wait for the tick it is called from).
      ended = stopLocked();
    }
  }
  ended.reset();
  // The send after the last frame goes out without the effect.
  if (onTick_) onTick_();
}

}  // namespace krv::motion
