// The input server's interface as the server, its clients and krvctl share it: bus
// names, the interface enumerations, result and last-error codes.
#pragma once

#include <cstdint>

namespace krv::input {

// The bus service (one object; each operation is a method, properties are Get/Set + name).
inline constexpr const char* kInputBusName = "com.korvane.Input";
inline constexpr const char* kInputObjectPath = "/com/korvane/Input";
inline constexpr const char* kInputInterface = "com.korvane.Input1";

// Result of an operation: success, or the generic failure code (an axis index outside
// 0..2 is the only failure the server reports this way).
inline constexpr int32_t kResultOk = 0;
inline constexpr int32_t kResultFail = static_cast<int32_t>(0x80004005u);
// D-Bus error name for a failure code; the message starts with the code in hex.
inline constexpr const char* kFailureErrorName = "com.korvane.Input1.Error.Failed";

// KRVRESULT
inline constexpr int32_t KRV_ERROR = -1;
inline constexpr int32_t KRV_SUCCESS = 0;

// KRVJOYBUTTONS
enum KrvJoyButtons : int32_t { KRVJOY_TRIG = 0, KRVJOY_SW1 = 1, KRVJOY_SW2 = 2, KRVJOY_SW3 = 3, KRVJOY_THMB = 4, KRVJOY_NUM = 5 };
// KRVDRIVEBUTTONS
enum KrvDriveButtons : int32_t {
  KRVDRIVE_WHEEL = 0, KRVDRIVE_ABORT = 1, KRVDRIVE_MUSIC = 2, KRVDRIVE_VIEW1 = 3,
  KRVDRIVE_VIEW2 = 4, KRVDRIVE_VIEW3 = 5, KRVDRIVE_NUM = 6
};
// _KRVOPBUTTONS: bit numbers in the button word
enum KrvOpButtons : int32_t {
  KRVOP_EMO = 16, KRVOP_AUX1 = 17, KRVOP_AUX2 = 18, KRVOP_AUX3 = 19,
  KRVOP_TEST = 20, KRVOP_SERV = 21, KRVOP_VOLUP = 22, KRVOP_VOLDOWN = 23
};
// KRVJOYAXIS
enum KrvJoyAxis : int32_t { KRVJOY_X = 0, KRVJOY_Y = 1, KRVJOY_THROTTLE = 2, KRVJOY_NUMAXIS = 3 };
// KRVCOINMODE
enum KrvCoinMode : int32_t { KRVCOIN_NORMAL = 0, KRVCOIN_CONTINUE = 1 };
// KRVCOINTYPE
enum KrvCoinType : int32_t { KRVCOIN_COIN = 0, KRVCOIN_CARD = 1, KRVCOIN_CREDIT = 2 };
// KRVVOLUMEMODE
enum KrvVolumeMode : int32_t { KRVVOL_ATTRACT = 0, KRVVOL_GAME = 1 };
// KRVEXITCODE
inline constexpr int32_t KRVEXIT_START_GAME = 256;

// Last error codes.
inline constexpr int32_t kErrorNoDriver = 77;
inline constexpr int32_t kErrorPollTimer = 80;
inline constexpr int32_t kErrorWatchdog = 81;
inline constexpr int32_t kErrorDeductPlay = 101;
// Error record code for a game that is not set up.
inline constexpr uint32_t kErrorRecordSetup = 35;
// Attach's failure for such a game: the same number, carried in the error reply.
inline constexpr int32_t kAttachNotSetUp = 35;

// The coin and price settings (values of Software\Korvane) a running server keeps: the
// prices are read when the coin mode is set (a game's Attach), the others when the server
// starts or leaves raw mode (the operator console closes). A tool that changes one of
// them beside the console says that the running server does not have it yet.
inline constexpr const char* kCoinSettings[] = {"CoinsPerPlay",   "CoinsPerContinue", "CoinType",      "CoinsPerPulse1",
                                                "CoinsPerPulse2", "CoinsPerPulse3",   "CoinsPerPulse4"};

// Names of the switches of the button word, bit 16 upwards (for tools).
inline constexpr const char* kOpButtonNames[] = {"EMO", "AUX1", "AUX2", "AUX3", "TEST", "SERV", "VOLUP", "VOLDOWN"};

}  // namespace krv::input
