// The one motion object of the server: binds the motion driver, runs the washout model,
// plays effects, sums direct position, washout and effect frames into one platform
// command and sends it to the driver at a rate bounded by the callers' own update rates.
// Every operation of the interface is a method here under the operation's name; each
// answers success to its caller and leaves its code for LastError. The bus adaptor is a
// thin layer on top; tests drive this class directly with a ManualClock.
//
// Detached (after construction or Detach) -> Attach -> attached (washout and driver each
// running or not) -> Detach or a new Attach -> detached. Init and Close change only the
// connection mark.
//
// Detach answers at once: the driver settles and closes on a thread of its own, so the
// console can start while the platform comes to rest (it binds the driver when this
// process has released the platform lock). A call that needs the driver (Attach,
// Settle, GetRange, LastError, the service status) first waits for that close.
//
// Locks: the object lock guards position, washout output, tick times, command, reach and
// the driver update; each player's own lock guards its frame. Order: object lock, then a
// player's lock (the send reads every player's frame under its lock). Players are
// stopped and destroyed only without the object lock held, since a player's tick takes
// it. The lists of effects and players change only on the callers' thread, under the
// object lock, so a tick's send may walk the players.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "motion/client/motion_interface.h"
#include "motion/server/effect_file.h"
#include "motion/server/effect_player.h"
#include "motion/server/motion_driver_binding.h"
#include "platform/clock.h"

namespace krv::motion {

// The driver's loop period the server asks for at attach (ms).
inline constexpr int32_t kDriverPeriodMs = 10;
// Largest washout step a caller's frame interval gives (s).
inline constexpr float kWashoutMaxInterval = 0.033f;
// Degrees to radians for PlayEffect's direction.
inline constexpr double kDegreeToRadian = 0.017453292519943295;
// appName is kept as at most this many bytes.
inline constexpr size_t kAppNameMax = 255;

// The source of a send.
enum class SendSource { Reset, Position, Washout, Effect };

struct MotionObjectStatus {
  bool attached = false;
  std::string appName;
  bool driverOpen = false;
  bool washoutOn = false;
  std::string driverFile;
  int32_t effects = 0;
  bool effectPlaying = false;
};

struct MotionCommandSnapshot {
  std::array<double, 6> command{};  // position x, y, z then roll, pitch, yaw
  std::array<int32_t, 6> reach{};
  uint32_t sends = 0;               // updateMotion calls so far
};

// The first effect handle of a server process: a generation number above the 16 bits of
// an effect's index, one more than the last start's (kept as EffectHandleGeneration under
// Software\Korvane, 1 to 32767 and round again). A game's handle from a server that has
// since been restarted then names no effect (KM_INVALID_EFFECT_HANDLE) instead of
// another game's effect at the same index.
int32_t nextEffectHandleBase();
inline constexpr int32_t kMaxEffects = 0x10000;

class MotionObject {
 public:
  // Writes the process id as MotionProcID under Software\Korvane. Effect handles are
  // effectHandleBase + the effect's index in load order.
  explicit MotionObject(platform::Clock& clock, int32_t effectHandleBase = 0);
  // Tears down (players, effects, washout, driver) and writes MotionProcID 0.
  ~MotionObject();
  MotionObject(const MotionObject&) = delete;
  MotionObject& operator=(const MotionObject&) = delete;

  // --- IKrvMotion, in interface order ---
  void Init();
  void Close();
  int32_t LastError();  // reads and resets to KM_SUCCESS
  void Settle();
  // A NaN or infinite value refuses the whole call (KM_ERROR): nothing is stored or sent.
  void SetPosition(float x, float y, float z, float roll, float pitch, float yaw);
  // Steps the washout model by the time since its previous accepted step (at most
  // kWashoutMaxInterval); a rejected step (KM_WASHOUT_BAD_INTERVAL, KM_WASHOUT_INVALID_PARAM)
  // keeps the last good output and sends nothing.
  void SetWashout(float posRoll, float posPitch, float posYaw, float rateRoll, float ratePitch, float rateYaw,
                  float accX, float accY, float accZ);
  // Writes nothing when any output is missing.
  void GetPosition(float* x, float* y, float* z, float* roll, float* pitch, float* yaw);
  void LoadEffect(const std::string& fileName, int32_t* handle);  // handle may be null
  void PlayEffect(int32_t handle, float azimuth, float elevation);  // degrees
  void StopEffect(int32_t handle);
  void ScaleEffects(float scale);
  void StopAllEffects();
  void Attach(const std::string& appName, int32_t handle, int32_t flags);
  void Detach();
  void StopWashout();
  void GetRange(int32_t dof, float* range);  // range may be null; last error unchanged

  // --- service, for tools; they leave the last error alone ---
  MotionObjectStatus ServiceGetStatus();
  int32_t ServicePeekLastError();  // LastError without resetting it
  MotionCommandSnapshot ServiceGetCommand();
  // The driver's feedbackActuators: the actuator count or a negative code.
  int32_t ServiceGetFeedback(double out[6]);

  // The combination and send rule (the players' tick handler sends with Effect).
  void send(SendSource source);

  // Number of loaded effects and players (tests).
  size_t effectCount() const { return effects_.size(); }
  size_t playerCount() const { return players_.size(); }

 private:
  void setLastError(int32_t code);
  // Stops players, effects and washout; closes and releases the driver, on the closing
  // thread when `inBackground`.
  void teardown(bool inBackground = false);
  // Waits for a close begun by Detach.
  void finishClosing();
  void stopPlayers();

  platform::Clock& clock_;
  MotionDriverBinding driver_;
  std::thread closing_;  // closes the driver after Detach

  // Changed only on the callers' thread.
  bool initialised_ = false;
  std::string appName_;
  bool washoutOn_ = false;
  std::vector<std::unique_ptr<Effect>> effects_;
  const int32_t effectHandleBase_;
  std::vector<std::unique_ptr<EffectPlayer>> players_;

  std::atomic<int32_t> lastError_{KM_SUCCESS};

  // The object lock and what it guards.
  mutable std::mutex mutex_;
  bool driverOpen_ = false;
  uint32_t lastPositionTick_ = 0, lastWashoutTick_ = 0, lastSendTick_ = 0;
  // When the last accepted washout step ran (its dt); cleared only by Attach and resets.
  uint32_t washoutStepTick_ = 0;
  bool effectsPlaying_ = false;  // at the previous send
  std::array<float, 6> position_{};
  std::array<float, 3> washoutPosition_{}, washoutOrientation_{};
  std::array<double, 3> commandPosition_{}, commandOrientation_{};
  std::array<int32_t, 6> reach_{};
  uint32_t sends_ = 0;
};

}  // namespace krv::motion
