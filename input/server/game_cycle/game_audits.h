// Play audits: while a game runs, the times of its selection start, its paid plays and
// its end are sampled; at the end running averages are stored as text ("%f") under the
// game's Log key. All arithmetic of the averages is single precision.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace krv::input {

inline constexpr size_t kMaxPaidPlays = 1024;
inline constexpr float kSelectCountedAboveSeconds = 5.0f;

// The audit values under a game's Log key, in the order they are deleted.
inline constexpr const char* kAuditValueNames[] = {
    "AuditSamples", "AuditAverageSelect", "AuditAverageGame", "AuditAverageFirstCredit",
    "AuditContinueSamples", "AuditAverageContinues", "AuditContinues",
};

struct AuditSamples {
  bool selectionSet = false;
  uint32_t selectionStart = 0;    // seconds since 1970
  std::vector<uint32_t> paidPlays;
  bool endSet = false;
  uint32_t end = 0;
};

// What one play contributes to the averages.
struct PlayFigures {
  float selectSeconds = 0;
  float gameSeconds = 0;
  float firstCreditSeconds = 0;
  int32_t continues = 0;
};

// The figures of a finished play; nullopt when no play was paid or no end is set.
std::optional<PlayFigures> playFigures(const AuditSamples& samples);

// Folds one play into the averages under logKey (a missing AuditSamples restarts them all).
void storePlayFigures(const std::string& logKey, const PlayFigures& figures);

// The one sample set of the server.
class AuditSampler {
 public:
  void selectionStarted(uint32_t now);  // StartPlay
  void paidPlay(uint32_t now);          // a successful DeductPlay
  // EndPlay: stores the averages under logKey when a play was paid and a game is
  // attached (logKey not empty), then stops sampling.
  void playEnded(uint32_t now, const std::string& logKey);
  void stop();  // Attach, and leaving a play for UNDEFINED: nothing is stored
  bool active() const { return active_; }
  const AuditSamples& samples() const { return samples_; }

 private:
  void startIfInactive();
  bool active_ = false;
  AuditSamples samples_;
};

}  // namespace krv::input
