/* KrvInputApi: the game's side of the cabinet's input server (credits, controls,
   watchdog, volume). Plain C functions, 32-bit integers; link with -lKrvInputApi
   (pkg-config krv-input-api).

   One connection per process, made by KrvInputAttach and dropped by KrvInputDetach or
   when the library is unloaded. While there is none, every function returns -1.

   A call that fails on the way to the server or back (the server refused an axis index,
   could not be reached, or died during the call) returns KRV_INPUT_CALL_FAILED; the
   failure code is kept for KrvInputLastCallError. A call waits for its reply at most
   2000 ms, or the milliseconds in the environment variable KRV_CALL_TIMEOUT_MS when the
   connection is made (the connecting call, which may start the server, waits up to
   10 s); a reply that does not come in time fails the call with KRV_INPUT_E_TIMEOUT.
   The request was sent once: the server may still carry it out. A signal the game
   receives during a call never fails it and never sends the request again. krv_input_api.hpp turns these failures into C++ exceptions.

   Calls are meant to come from one thread (the one that attached); calls from several
   threads are serialised. */
#ifndef KORVANE_KRV_INPUT_API_H
#define KORVANE_KRV_INPUT_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KRV_INPUT_API __attribute__((visibility("default")))

/* Result of a function while there is no connection. */
#define KRV_INPUT_NOT_CONNECTED (-1)
/* Result of a call that failed between the game and the server. */
#define KRV_INPUT_CALL_FAILED (-2)

/* Codes KrvInputLastCallError gives. */
#define KRV_INPUT_E_FAIL ((int32_t)0x80004005)        /* the server refused: axis index outside 0..2 */
#define KRV_INPUT_E_UNREACHABLE ((int32_t)0x800706BA) /* no bus, the server cannot be started, or it died */
#define KRV_INPUT_E_OUTOFMEMORY ((int32_t)0x8007000E)
#define KRV_INPUT_E_TIMEOUT ((int32_t)0x800705B4)     /* no reply within the call timeout */

/* Bit numbers in the button word (the server's enumerations). */
enum KrvJoyButtons { KRVJOY_TRIG = 0, KRVJOY_SW1 = 1, KRVJOY_SW2 = 2, KRVJOY_SW3 = 3, KRVJOY_THMB = 4, KRVJOY_NUM = 5 };
enum KrvDriveButtons {
  KRVDRIVE_WHEEL = 0, KRVDRIVE_ABORT = 1, KRVDRIVE_MUSIC = 2, KRVDRIVE_VIEW1 = 3,
  KRVDRIVE_VIEW2 = 4, KRVDRIVE_VIEW3 = 5, KRVDRIVE_NUM = 6
};
enum KrvJoyAxis { KRVJOY_X = 0, KRVJOY_Y = 1, KRVJOY_THROTTLE = 2, KRVJOY_NUMAXIS = 3 };
enum KrvCoinMode { KRVCOIN_NORMAL = 0, KRVCOIN_CONTINUE = 1 };
enum KrvCoinType { KRVCOIN_COIN = 0, KRVCOIN_CARD = 1, KRVCOIN_CREDIT = 2 };
enum KrvVolumeMode { KRVVOL_ATTRACT = 0, KRVVOL_GAME = 1 };
enum KrvExitCode { KRVEXIT_START_GAME = 256 };

/* KrvInputLastError codes. */
#define KRV_INPUT_ERROR_NO_DRIVER 77
#define KRV_INPUT_ERROR_POLL_TIMER 80
#define KRV_INPUT_ERROR_WATCHDOG 81
#define KRV_INPUT_ERROR_DEDUCT_PLAY 101

/* The joystick block KrvInputGetJoyInfo fills: 80 bytes. */
typedef struct KrvInputJoyBlock {
  int32_t x;              /* bytes 0-3 */
  int32_t y;              /* bytes 4-7 */
  int32_t throttle;       /* bytes 8-11 */
  int32_t reserved1[5];   /* bytes 12-31, zero */
  uint32_t pov;           /* bytes 32-35: hundredths of a degree, 0xFFFFFFFF centred */
  uint32_t reserved2[3];  /* bytes 36-47, zero */
  uint8_t buttons[32];    /* bytes 48-79: 0x80 pressed; only buttons 0..14 are reported */
} KrvInputJoyBlock;

#ifdef __cplusplus
static_assert(sizeof(KrvInputJoyBlock) == 80, "the joystick block is 80 bytes");
#else
_Static_assert(sizeof(KrvInputJoyBlock) == 80, "the joystick block is 80 bytes");
#endif

/* Connects (the server is started when it is not running), then announces the game with
   its game key. appName NULL or "" only connects (tools, the console). handle and flags
   are passed on; the server ignores them. 0, or -1 when the connection cannot be made
   (KrvInputLastCallError tells why); KRV_INPUT_CALL_FAILED when the Attach call fails. */
KRV_INPUT_API int32_t KrvInputAttach(const char* appName, int32_t handle, int32_t flags);
/* Detaches the game and drops the connection: 0 (KRV_INPUT_CALL_FAILED when the Detach
   call fails; the connection is dropped all the same). */
KRV_INPUT_API int32_t KrvInputDetach(void);
/* The server's last error code (77, 80, 81, 101 or 0); reading it clears it. */
KRV_INPUT_API int32_t KrvInputLastError(void);

/* Credits. */
KRV_INPUT_API int32_t KrvInputNumCoins(void);         /* credit count */
KRV_INPUT_API int32_t KrvInputCoinsPerPlay(void);     /* play price */
KRV_INPUT_API int32_t KrvInputSufficientCredit(void); /* 1 when a play can be paid, else 0 */
/* Takes the play price and moves the game state to GAME; 0. A refusal (not attached, too
   little credit) shows as KrvInputLastError 101. */
KRV_INPUT_API int32_t KrvInputDeductPlay(void);
KRV_INPUT_API int32_t KrvInputGetCoinMode(void);
KRV_INPUT_API int32_t KrvInputSetCoinMode(int32_t mode);
KRV_INPUT_API int32_t KrvInputGetCoinType(void);

/* Game state and audits. */
KRV_INPUT_API int32_t KrvInputStartPlay(void);
KRV_INPUT_API int32_t KrvInputEndPlay(void);

/* Watchdog: once enabled, pulse it more often than its timeout (default 3000 ms). */
KRV_INPUT_API int32_t KrvInputEnableWatchdog(void);
KRV_INPUT_API int32_t KrvInputDisableWatchdog(void);
KRV_INPUT_API int32_t KrvInputPulseWatchdog(void);
KRV_INPUT_API int32_t KrvInputSetWatchdogTimerTimeout(int32_t millis);

/* Controls. */
KRV_INPUT_API int32_t KrvInputGetMotionEnabled(void); /* 0 while the emergency stop is active */
/* Fills the 80-byte block; -1 also for a NULL block. */
KRV_INPUT_API int32_t KrvInputGetJoyInfo(KrvInputJoyBlock* block);
/* Output range of an axis (KRVJOY_X, KRVJOY_Y, KRVJOY_THROTTLE); another index gives
   KRV_INPUT_CALL_FAILED with code KRV_INPUT_E_FAIL. */
KRV_INPUT_API int32_t KrvInputSetJoyRange(int32_t axis, int32_t min, int32_t max);

/* Volume. */
KRV_INPUT_API int32_t KrvInputGetVolumeMode(void);
KRV_INPUT_API int32_t KrvInputSetVolumeMode(int32_t mode);
KRV_INPUT_API int32_t KrvInputGetVolume(void); /* 0..100 */

/* Lamps and outputs of the input board (the coin meter bit stays the server's). */
KRV_INPUT_API int32_t KrvInputSetStatParam(uint32_t bits);

/* Stand-ins for the cabinet's hardware, for development. */
KRV_INPUT_API int32_t KrvInputSimulateCoin(void);
KRV_INPUT_API int32_t KrvInputSimulateMotionSwitch(int32_t state);
KRV_INPUT_API int32_t KrvInputSimulateOperatorSwitch(void);

/* The two motion tutorial texts, each cut to fit size bytes including the terminator
   (never inside a UTF-8 character). -1 when not connected, a buffer is NULL or size is
   not positive; on a failed call both texts are empty. */
KRV_INPUT_API int32_t KrvInputMotionTutorial(char* bmpEnable, char* bmpDisable, int32_t size);

/* The code of the last call that returned KRV_INPUT_CALL_FAILED (or of the last failed
   connection attempt), 0 when none; reading it clears it. Works while unconnected. */
KRV_INPUT_API int32_t KrvInputLastCallError(void);

#ifdef __cplusplus
}
#endif

#endif
