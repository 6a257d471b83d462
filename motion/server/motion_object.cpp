#include "motion/server/motion_object.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "common/install_root.h"
#include "common/settings.h"
#include "motion/server/motion_log.h"
#include "motion/server/tuning_run_name.h"
#include "motion/washout/washout.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace krv::motion {

namespace {
// How long Attach waits for the process that drives the platform (the console, closing).
constexpr uint32_t kPlatformWaitMs = 3000;
}  // namespace

int32_t nextEffectHandleBase() {
  const uint32_t last = readDword(kRootKey, "EffectHandleGeneration", 0);
  const uint32_t next = last >= 1 && last < 0x7FFF ? last + 1 : 1;
  writeDword(kRootKey, "EffectHandleGeneration", next);
  return static_cast<int32_t>(next << 16);
}

MotionObject::MotionObject(platform::Clock& clock, int32_t effectHandleBase)
    : clock_(clock), effectHandleBase_(effectHandleBase) {
  driver_.setLogPrefix(kMotionLogPrefix);
  driver_.setPlatformWait(kPlatformWaitMs);
  writeDword(kRootKey, "MotionProcID", static_cast<uint32_t>(platform::currentProcessId()));
}

MotionObject::~MotionObject() {
  teardown();
  writeDword(kRootKey, "MotionProcID", 0);
}

void MotionObject::setLastError(int32_t code) { lastError_.store(code); }

void MotionObject::Init() {
  setLastError(KM_ERROR);
  initialised_ = true;
}

void MotionObject::Close() {
  if (!initialised_) return;
  setLastError(KM_ERROR);
  initialised_ = false;
}

int32_t MotionObject::LastError() {
  finishClosing();  // a failed close after Detach is its result
  return lastError_.exchange(KM_SUCCESS);
}

int32_t MotionObject::ServicePeekLastError() { return lastError_.load(); }

void MotionObject::Settle() {
  finishClosing();
  setLastError(KM_SUCCESS);
  StopWashout();
  StopAllEffects();
  driver_.settleMotion();  // the result is not used
}

void MotionObject::SetPosition(float x, float y, float z, float roll, float pitch, float yaw) {
  // A NaN or infinite value never reaches the driver, as in an effect file.
  for (float v : {x, y, z, roll, pitch, yaw})
    if (!std::isfinite(v)) {
      setLastError(KM_ERROR);
      return;
    }
  setLastError(KM_SUCCESS);
  {
    std::lock_guard lock(mutex_);
    position_ = {x, y, z, roll, pitch, yaw};
  }
  send(SendSource::Position);
}

void MotionObject::SetWashout(float posRoll, float posPitch, float posYaw, float rateRoll, float ratePitch,
                              float rateYaw, float accX, float accY, float accZ) {
  if (!washoutOn_) {
    setLastError(KM_WASHOUT_NOT_ENABLED);
    return;
  }
  const float angles[3] = {posRoll, posPitch, posYaw};
  const float rates[3] = {rateRoll, ratePitch, rateYaw};
  const float accel[3] = {accX, accY, accZ};
  int result;
  {
    const uint32_t now = clock_.tickMs();
    std::lock_guard lock(mutex_);
    // The caller's frame interval since its previous washout step (SetPosition calls in
    // between do not shorten it); the first step after a reset steps the largest interval.
    float dt = kWashoutMaxInterval;
    if (washoutStepTick_ != 0) dt = std::min(float(now - washoutStepTick_) * 0.001f, kWashoutMaxInterval);
    // A rejected step keeps the last good output: the model zeroes its outputs then, and
    // sending that would drop the platform to neutral mid-ride.
    std::array<float, 3> pos{}, ori{};
    result = washoutStep(dt, angles, rates, accel, pos.data(), ori.data());
    if (result == kWashoutOk) {
      washoutPosition_ = pos;
      washoutOrientation_ = ori;
      washoutStepTick_ = now;
    }
  }
  int32_t code = KM_SUCCESS;
  if (result == kWashoutBadInterval)
    code = KM_WASHOUT_BAD_INTERVAL;
  else if (result != kWashoutOk)
    code = KM_WASHOUT_INVALID_PARAM;
  setLastError(code);
  if (code == KM_SUCCESS) send(SendSource::Washout);
}

// Reports the command last computed by send, the sum of all sources, not a position measured by
// the driver. It may include a command that was held back.
void MotionObject::GetPosition(float* x, float* y, float* z, float* roll, float* pitch, float* yaw) {
  setLastError(KM_SUCCESS);
  if (!x || !y || !z || !roll || !pitch || !yaw) return;
  std::lock_guard lock(mutex_);
  *x = float(commandPosition_[0]);
  *y = float(commandPosition_[1]);
  *z = float(commandPosition_[2]);
  *roll = float(commandOrientation_[0]);
  *pitch = float(commandOrientation_[1]);
  *yaw = float(commandOrientation_[2]);
}

void MotionObject::LoadEffect(const std::string& fileName, int32_t* handle) {
  setLastError(KM_SUCCESS);
  auto effect = std::make_unique<Effect>();
  const std::string root = installRoot();
  if (loadEffectFile(platform::mapPath(fileName, root), *effect)) {
    std::lock_guard lock(mutex_);
    if (effects_.size() < size_t(kMaxEffects)) {
      effects_.push_back(std::move(effect));
      if (handle) *handle = effectHandleBase_ + int32_t(effects_.size()) - 1;
      return;
    }
  }
  motionLog("LoadEffect(%s): KM_INVALID_EFFECT_DATA\n", fileName.c_str());
  setLastError(KM_INVALID_EFFECT_DATA);
  if (handle) *handle = -1;
}

void MotionObject::PlayEffect(int32_t handle, float azimuth, float elevation) {
  setLastError(KM_SUCCESS);
  const int64_t index = int64_t{handle} - effectHandleBase_;
  if (index < 0 || size_t(index) >= effects_.size()) {
    motionLog("PlayEffect(%d): KM_INVALID_EFFECT_HANDLE\n", handle);
    setLastError(KM_INVALID_EFFECT_HANDLE);
    return;
  }
  if (players_.empty()) return;  // not attached: nothing plays
  EffectPlayer& player = *players_.front();
  player.stop();
  player.setDirection(float(double(azimuth) * kDegreeToRadian), float(double(elevation) * kDegreeToRadian));
  player.setLoop(false);
  player.start(effects_[size_t(index)].get());
}

// The handle is ignored, since one player serves all effects. The Reset send recomputes the
// command after the player has stopped.
void MotionObject::StopEffect(int32_t) {
  setLastError(KM_SUCCESS);
  if (!players_.empty()) players_.front()->stop();
  send(SendSource::Reset);
}

void MotionObject::ScaleEffects(float scale) {
  setLastError(KM_SUCCESS);
  // Reaches existing players only; nothing is stored here, so a scale set before Attach does not
  // carry over to the new player.
  for (auto& p : players_) p->setScale(scale);
}

void MotionObject::StopAllEffects() {
  setLastError(KM_SUCCESS);
  stopPlayers();
  send(SendSource::Reset);
}

void MotionObject::stopPlayers() {
  for (auto& p : players_) p->stop();
}

void MotionObject::Attach(const std::string& appName, int32_t, int32_t) {
  setLastError(KM_SUCCESS);
  appName_ = appName.substr(0, kAppNameMax);
  teardown();

  // The game's install folder becomes the current directory (its effect files are
  // named relative to it).
  const std::string appKey = std::string(kRootKey) + "\\Apps\\" + appName_;
  std::string folder = readText(appKey.c_str(), "path", "");
  if (!folder.empty()) {
    const std::string root = installRoot();
    folder = platform::mapPath(folder, root);
    std::error_code ec;
    std::filesystem::current_path(folder, ec);
    if (ec) motionLog("Attach: cannot enter \"%s\": %s\n", folder.c_str(), ec.message().c_str());
  }

  const std::string run = tuningRunName();
  const int washout = washoutInit(run.c_str());
  setLastError(washout);
  washoutOn_ = washout == kWashoutOk;
  if (!washoutOn_) motionLog("Attach: washout tuning \"%s\" not started (%d)\n", run.c_str(), washout);

  int32_t result = KM_ERROR_DEVICE_OPEN;
  if (driver_.bind()) result = driver_.initMotion(kDriverPeriodMs);
  setLastError(result);
  // A driver that did not open is released, so the next Attach binds what MotionDrv
  // names then instead of retrying the one that failed until the server restarts.
  const bool opened = result != KM_ERROR_DEVICE_OPEN && result != KM_ERROR_DEVICE_INIT;
  if (!opened) driver_.unbind();
  motionLog("Attach: \"%s\"\n", appName_.c_str());

  std::lock_guard lock(mutex_);
  driverOpen_ = opened;
  lastPositionTick_ = lastWashoutTick_ = lastSendTick_ = 0;
  position_ = {};
  washoutPosition_ = {};
  washoutOrientation_ = {};
  washoutStepTick_ = 0;
  players_.push_back(std::make_unique<EffectPlayer>(clock_, [this] { send(SendSource::Effect); }));
}

void MotionObject::Detach() {
  setLastError(KM_SUCCESS);
  teardown(true);
}

void MotionObject::finishClosing() {
  if (closing_.joinable()) closing_.join();
}

void MotionObject::teardown(bool inBackground) {
  finishClosing();
  // Players first and without the object lock: a tick that runs now takes it.
  stopPlayers();
  std::vector<std::unique_ptr<EffectPlayer>> players;
  std::vector<std::unique_ptr<Effect>> effects;
  bool driverOpen;
  {
    std::lock_guard lock(mutex_);
    players.swap(players_);
    effects.swap(effects_);
    driverOpen = driverOpen_;
    driverOpen_ = false;  // later sends compute the command but update nothing
  }
  players.clear();
  effects.clear();
  if (washoutOn_) {
    washoutClose();
    washoutOn_ = false;
  }
  if (!driverOpen) return;
  // Closing waits for the platform to come to rest; nothing else touches the driver
  // meanwhile (every caller of it waits in finishClosing).
  auto close = [this] {
    const int32_t closed = driver_.closeMotion();
    driver_.unbind();
    if (closed != 0) setLastError(KM_ERROR_DEVICE_CLOSE);
  };
  if (inBackground)
    closing_ = std::thread(close);
  else
    close();
}

// Zeroes only the stored washout output. The model stays enabled, and the next SetWashout steps it
// again.
void MotionObject::StopWashout() {
  setLastError(KM_SUCCESS);
  {
    std::lock_guard lock(mutex_);
    washoutPosition_ = {};
    washoutOrientation_ = {};
  }
  send(SendSource::Reset);
}

void MotionObject::GetRange(int32_t dof, float* range) {
  finishClosing();
  const float r = float(driver_.getMotionRange(dof));  // 0.0 when no driver is bound
  if (range) *range = r;
}

MotionObjectStatus MotionObject::ServiceGetStatus() {
  finishClosing();
  MotionObjectStatus s;
  s.attached = !players_.empty();
  s.appName = appName_;
  s.washoutOn = washoutOn_;
  s.driverFile = driver_.path();
  s.effects = int32_t(effects_.size());
  for (auto& p : players_) s.effectPlaying = s.effectPlaying || p->playing();
  std::lock_guard lock(mutex_);
  s.driverOpen = driverOpen_;
  return s;
}

MotionCommandSnapshot MotionObject::ServiceGetCommand() {
  MotionCommandSnapshot c;
  std::lock_guard lock(mutex_);
  for (int i = 0; i < 3; ++i) {
    c.command[size_t(i)] = commandPosition_[size_t(i)];
    c.command[size_t(i) + 3] = commandOrientation_[size_t(i)];
  }
  c.reach = reach_;
  c.sends = sends_;
  return c;
}

int32_t MotionObject::ServiceGetFeedback(double out[6]) {
  bool open;
  {
    std::lock_guard lock(mutex_);
    open = driverOpen_;
  }
  // The flag is copied and the lock released first, so a slow driver read does not hold up a send.
  // When not open, out is left untouched.
  return open ? driver_.feedbackActuators(out) : KM_ERROR_DEVICE_OPEN;
}

void MotionObject::send(SendSource source) {
  const uint32_t now = clock_.tickMs();
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < 3; ++i) {
    commandPosition_[i] = position_[i] + washoutPosition_[i];
    commandOrientation_[i] = position_[i + 3] + washoutOrientation_[i];
  }
  // The shortest update interval of the playing effects.
  uint32_t interval = 0;
  bool playing = false;
  for (const auto& player : players_) {
    const EffectPlayer::Current p = player->current();
    if (!p.playing) continue;
    playing = true;
    for (size_t i = 0; i < 3; ++i) {
      commandPosition_[i] += p.frame[i];
      commandOrientation_[i] += p.frame[i + 3];
    }
    if (p.interval > 0 && (uint32_t(p.interval) < interval || interval == 0)) interval = uint32_t(p.interval);
  }
  // A call is held back only while both callers' tick times are set and the other
  // source was not heard within 3 ms; each call forgets the other source when it has
  // been silent for more than 1.5 of this caller's interval.
  bool sendNow = true;
  auto follow = [&](uint32_t& own, uint32_t& other) {
    if (own != 0) interval = now - own;
    own = now;
    const uint32_t c = now - other;
    if (uint64_t(c) > uint64_t(interval) * 3 / 2) other = 0;
    if (other != 0 && c > 3) sendNow = false;
  };
  // The last playing effect has ended: the callers start afresh as after a reset, or two
  // callers a few ms apart keep each other's tick time alive and hold each other back.
  if (effectsPlaying_ && !playing) lastPositionTick_ = lastWashoutTick_ = 0;
  effectsPlaying_ = playing;
  switch (source) {
    case SendSource::Reset:
      lastPositionTick_ = lastWashoutTick_ = washoutStepTick_ = 0;
      break;
    case SendSource::Position:
      follow(lastPositionTick_, lastWashoutTick_);
      break;
    case SendSource::Washout:
      follow(lastWashoutTick_, lastPositionTick_);
      break;
    case SendSource::Effect:
      break;
  }
  // At most one send per half interval.
  if (now - lastSendTick_ < interval / 2) sendNow = false;
  if (!sendNow) return;
  if (driverOpen_) {
    driver_.updateMotion(commandPosition_.data(), commandOrientation_.data(), reach_.data());  // result unused
    ++sends_;
  }
  lastSendTick_ = now;
}

}  // namespace krv::motion
