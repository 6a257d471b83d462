// What one scrape reports of a cabinet, gathered by readers that only read: the audits
// under Software\Korvane\Log and the error record from the settings store, the servers'
// live figures over the bus, the link as heard on the LAN. Nothing here writes the store,
// clears a last error or starts a server.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace krv::exporter {

// A running average kept by the input server, as a count and the sum it stands for.
struct AuditAverage {
  uint64_t samples = 0;
  double sum = 0;  // average x samples
};

struct GameAudits {
  std::string key;  // the game key (its subkey of Software\Korvane\Log)
  uint32_t plays = 0, continues = 0, coins = 0, resets = 0;
  AuditAverage playSeconds, firstCreditSeconds, selectSeconds, continuesBought;
};

struct StoredFigures {
  bool storeReadable = false;
  std::array<uint32_t, 4> coins{};  // numCoin1..numCoin4
  uint32_t serviceCredits = 0;
  uint32_t resets = 0, safeModeResets = 0;
  std::vector<GameAudits> games;
  uint32_t errorCode = 0;  // LastErrorCode, 0 = none pending
  std::string version;      // the installed software's version text
  uint32_t bootupTime = 0;  // BootupTime, seconds since 1970 (0: not set)
};

struct InputFigures {
  bool up = false;  // the input server is on the bus and answered
  int32_t credits = 0, price = 0, gameState = 0;
  bool consoleOpen = false, motionEnabled = false;
  bool driverLoaded = false;
  std::optional<bool> emergencyStop;  // known while a driver is loaded
};

struct MotionFigures {
  bool up = false;
  bool attached = false, driverOpen = false, washoutOn = false;
};

struct LinkFigures {
  bool listening = false;       // the link's interface is watched
  uint32_t cabinetsSeen = 0;    // other cabinets heard in the last 5 s
  bool localHeard = false;      // this cabinet's own link object was heard lately
  uint32_t linkState = 0;       // its link state (4 = linked)
  uint32_t members = 0;         // cabinets in its link group
  bool idConflict = false;      // another cabinet uses this cabinet's ID
};

struct CabinetFigures {
  uint32_t cabinetId = 1;
  std::string name;
  StoredFigures stored;
  InputFigures input;
  MotionFigures motion;
  LinkFigures link;
};

// The store's part: one read per value, never a write.
StoredFigures readStoredFigures();

// The servers' part over the bus. A server that is not on the bus is reported down and
// is not started; only calls that change nothing are made (no LastError, which clears).
class LiveReader {
 public:
  LiveReader();
  ~LiveReader();
  LiveReader(const LiveReader&) = delete;
  LiveReader& operator=(const LiveReader&) = delete;
  void read(InputFigures& input, MotionFigures& motion);

 private:
  struct Bus;
  std::unique_ptr<Bus> bus_;
};

}  // namespace krv::exporter
