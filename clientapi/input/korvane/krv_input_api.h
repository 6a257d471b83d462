/**
 * @file krv_input_api.h
 * @brief KrvInputApi: the game's side of the cabinet's input server (credits, controls,
 * watchdog, volume, system messages).
 *
 * Plain C functions on 32-bit integers; link with -lKrvInputApi (pkg-config
 * krv-input-api, or the CMake target Korvane::InputApi).
 *
 * @par Connection
 * One connection per process, made by KrvInputAttach() and dropped by KrvInputDetach()
 * or when the library is unloaded. While there is none, every function that talks to the
 * server returns #KRV_INPUT_NOT_CONNECTED (-1, the same value as KRV_ERROR), except
 * the truth-value getters KrvInputSufficientCredit() and KrvInputGetMotionEnabled(),
 * which return their safe value 0. The system-message and watchdog-warning functions
 * (KrvInputOpenMessages() and the rest of that group) need no connection.
 *
 * @par Failed calls
 * A call that fails on the way to the server or back (the server refused an axis
 * index, could not be reached, did not answer in time, or died during the call)
 * returns #KRV_INPUT_CALL_FAILED (-2) and keeps the failure code for
 * KrvInputLastCallError(); KrvInputResultText() names any result or code. The server's
 * own outcomes (a refused DeductPlay, a missing driver) are read with
 * KrvInputLastError(). krv_input_api.hpp turns failed calls into C++ exceptions.
 *
 * @par Time limit and signals
 * A call waits for its reply at most 2000 ms, or the milliseconds in the environment
 * variable KRV_CALL_TIMEOUT_MS (1 to 600000) when the connection is made; the connecting
 * call, which may start the server, waits up to 10 s. A reply that does not come in time
 * fails the call with #KRV_INPUT_E_TIMEOUT. The request was sent once: the server may
 * still carry it out. A signal the game receives during a call never fails it and never
 * sends the request again.
 *
 * @par A server started again
 * Once attached, the calls go to the server that took the attach. When that server has
 * gone (it crashed, was killed, or KrvKill ended it) and the bus starts another, the
 * library attaches the game to the new one before any call of the game reaches it, with
 * the game key, handle and flags it attached with, and gives it what the game had set
 * since: the axis ranges (KrvInputSetJoyRange()), the volume mode, the coin mode, the
 * watchdog's timeout and whether it is armed, and the output word
 * (KrvInputSetStatParam()). The credits and prices are the server's own; plays
 * (KrvInputStartPlay(), KrvInputDeductPlay(), KrvInputEndPlay()) are never sent again.
 * A line on standard error says so. A call made while the server died may fail
 * (#KRV_INPUT_E_UNREACHABLE); a call the bus refused because its server had gone
 * reached no server and is made once on the new one.
 *
 * @par Threads
 * Calls are meant to come from one thread (the one that attached); calls from several
 * threads are serialised. KrvInputWaitWatchdogReset() is meant for a thread of its own.
 *
 * @par The close request
 * The cabinet asks a game to end by sending SIGTERM to the game's process: when the
 * operator presses TEST (the operator console is requested), when the watchdog expired,
 * at the daily reset, and when the cabinet itself stops. #KRV_OPCONS_MSG is broadcast
 * just before the signal for the first three. On SIGTERM a game should stop its play
 * (KrvInputEndPlay() when a play runs, KrvMotionSettle(), KrvMotionClose()), call
 * KrvInputDetach() and exit with status 0, within 5 seconds: when the cabinet itself
 * stops, the start-up procedure sends SIGKILL to a game still running 5 s after the
 * request; after a watchdog expiry a cabinet restarts 10 s later whatever the game does;
 * and the operator console opens only once the game has ended. Keep the signal handler
 * to setting a flag that the game loop reads (the library's functions are not
 * async-signal-safe).
 */
#ifndef KORVANE_KRV_INPUT_API_H
#define KORVANE_KRV_INPUT_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** @cond INTERNAL */
#define KRV_INPUT_API __attribute__((visibility("default")))
/** @endcond */

/** @name Results */
/** @{ */
/** The server's result codes (KRVRESULT): success and the generic failure. */
enum KrvResult { KRV_ERROR = -1, KRV_SUCCESS = 0 };
/** Result of a function while there is no connection (equal to KRV_ERROR). */
#define KRV_INPUT_NOT_CONNECTED (-1)
/** Result of a call that failed between the game and the server. */
#define KRV_INPUT_CALL_FAILED (-2)

/** KrvInputLastCallError(): the server refused the call (an axis index outside 0..2). */
#define KRV_INPUT_E_FAIL ((int32_t)0x80004005)
/** KrvInputLastCallError(): no bus, the server cannot be started, or it died. */
#define KRV_INPUT_E_UNREACHABLE ((int32_t)0x800706BA)
/** KrvInputLastCallError(): memory ran out in the library. */
#define KRV_INPUT_E_OUTOFMEMORY ((int32_t)0x8007000E)
/** KrvInputLastCallError(): no reply within the call's time limit. */
#define KRV_INPUT_E_TIMEOUT ((int32_t)0x800705B4)

/** KrvInputLastError(): the game's key has no game record (set up wrongly); the server
    closes the game. */
#define KRV_INPUT_ERROR_NOT_SET_UP 35
/** KrvInputLastError(): no input driver (it failed to load or to start). */
#define KRV_INPUT_ERROR_NO_DRIVER 77
/** KrvInputLastError(): the server's poll timer did not start. */
#define KRV_INPUT_ERROR_POLL_TIMER 80
/** KrvInputLastError(): watchdog timeout below 10 ms, or its timer did not start. */
#define KRV_INPUT_ERROR_WATCHDOG 81
/** KrvInputLastError(): KrvInputDeductPlay() refused (not attached, or too little credit). */
#define KRV_INPUT_ERROR_DEDUCT_PLAY 101
/** @} */

/** @name Controls */
/** @{ */
/** Bit numbers of a joystick cabinet's player buttons in the button word. */
enum KrvJoyButtons { KRVJOY_TRIG = 0, KRVJOY_SW1 = 1, KRVJOY_SW2 = 2, KRVJOY_SW3 = 3, KRVJOY_THMB = 4, KRVJOY_NUM = 5 };
/** Bit numbers of a driving cabinet's buttons in the button word. */
enum KrvDriveButtons {
  KRVDRIVE_WHEEL = 0, KRVDRIVE_ABORT = 1, KRVDRIVE_MUSIC = 2, KRVDRIVE_VIEW1 = 3,
  KRVDRIVE_VIEW2 = 4, KRVDRIVE_VIEW3 = 5, KRVDRIVE_NUM = 6
};
/** Bit numbers of the operator switches in the server's button word (bits 16..23).
    KrvInputGetJoyInfo() reports buttons 0..14 only: the operator switches are the
    cabinet's, and games learn of them through the system messages. */
enum KrvOpButtons {
  KRVOP_EMO = 16,    /**< emergency stop: 1 = normal, 0 = pressed */
  KRVOP_AUX1 = 17,   /**< motion switch: 1 = motion off */
  KRVOP_AUX2 = 18,
  KRVOP_AUX3 = 19,
  KRVOP_TEST = 20,
  KRVOP_SERV = 21,
  KRVOP_VOLUP = 22,
  KRVOP_VOLDOWN = 23
};
/** Axis indexes for KrvInputSetJoyRange(). */
enum KrvJoyAxis { KRVJOY_X = 0, KRVJOY_Y = 1, KRVJOY_THROTTLE = 2, KRVJOY_NUMAXIS = 3 };
/** @} */

/** @name Credits and volume */
/** @{ */
/** Coin mode: the price of a new play, or of a continue. */
enum KrvCoinMode { KRVCOIN_NORMAL = 0, KRVCOIN_CONTINUE = 1 };
/** How the cabinet takes payment (the operator's setting). */
enum KrvCoinType { KRVCOIN_COIN = 0, KRVCOIN_CARD = 1, KRVCOIN_CREDIT = 2 };
/** Volume mode: the attract level (the master level times the attract factor) or the
    game's level (the master level). */
enum KrvVolumeMode { KRVVOL_ATTRACT = 0, KRVVOL_GAME = 1 };
/** Exit code of a front end that asks the cabinet to start the chosen game. */
enum KrvExitCode { KRVEXIT_START_GAME = 256 };
/** @} */

/** The joystick block KrvInputGetJoyInfo() fills: 80 bytes. */
typedef struct KrvInputJoyBlock {
  int32_t x;              /**< bytes 0-3: X, scaled onto its output range */
  int32_t y;              /**< bytes 4-7: Y, scaled onto its output range */
  int32_t throttle;       /**< bytes 8-11: throttle, scaled onto its output range */
  int32_t reserved1[5];   /**< bytes 12-31, zero */
  uint32_t pov;           /**< bytes 32-35: hat in hundredths of a degree, 0xFFFFFFFF centred */
  uint32_t reserved2[3];  /**< bytes 36-47, zero */
  uint8_t buttons[32];    /**< bytes 48-79: 0x80 pressed, 0 released; only buttons 0..14 */
} KrvInputJoyBlock;

/** @cond INTERNAL */
#ifdef __cplusplus
static_assert(sizeof(KrvInputJoyBlock) == 80, "the joystick block is 80 bytes");
#else
_Static_assert(sizeof(KrvInputJoyBlock) == 80, "the joystick block is 80 bytes");
#endif
/** @endcond */

/** @name Connection */
/** @{ */
/**
 * Connects (the server is started when it is not running), then announces the game
 * with its game key, the name of its record under Software\\Korvane\\Apps. This resets
 * for the game: output ranges, volume mode GAME, coin mode NORMAL, watchdog off with
 * 3000 ms.
 * @param appName the game key; NULL or "" only connects (tools, front ends)
 * @param handle, flags passed on; the server ignores them
 * @return 0; -1 when the connection cannot be made (KrvInputLastCallError() tells
 *   why); #KRV_INPUT_CALL_FAILED when the Attach call fails. A key without a game
 *   record gives #KRV_INPUT_ERROR_NOT_SET_UP: the attach is refused, a line on standard
 *   error names the key, the operator sees an error, and the game is closed.
 */
KRV_INPUT_API int32_t KrvInputAttach(const char* appName, int32_t handle, int32_t flags);
/**
 * Detaches the game (its watchdog is turned off) and drops the connection.
 * @return 0; -1 when not connected; #KRV_INPUT_CALL_FAILED when the Detach call fails
 *   (the connection is dropped all the same)
 */
KRV_INPUT_API int32_t KrvInputDetach(void);
/**
 * The server's last error code; reading it clears it.
 * @return 0 (none), #KRV_INPUT_ERROR_NO_DRIVER, #KRV_INPUT_ERROR_POLL_TIMER,
 *   #KRV_INPUT_ERROR_WATCHDOG or #KRV_INPUT_ERROR_DEDUCT_PLAY; -1 when not connected;
 *   #KRV_INPUT_CALL_FAILED
 */
KRV_INPUT_API int32_t KrvInputLastError(void);
/**
 * The failure code of the last call that returned #KRV_INPUT_CALL_FAILED (or of the last
 * failed connection attempt); reading it clears it. Works while unconnected.
 * @return 0 when none, else a code such as #KRV_INPUT_E_FAIL or #KRV_INPUT_E_UNREACHABLE
 */
KRV_INPUT_API int32_t KrvInputLastCallError(void);
/**
 * A short English text for a result of this library or a code of KrvInputLastError()
 * or KrvInputLastCallError(), for logs. Works while unconnected.
 * @return a static text, never NULL ("unknown code" for codes it does not know)
 */
KRV_INPUT_API const char* KrvInputResultText(int32_t code);
/** @} */

/** @name Credits
 * Credits are counted in coins: the credit count is the number of coins held (0..420),
 * the play price the number one play or continue costs (0 = free play). */
/** @{ */
/** @return the credit count; -1 when not connected; #KRV_INPUT_CALL_FAILED */
KRV_INPUT_API int32_t KrvInputNumCoins(void);
/** @return the play price in the current coin mode; -1 when not connected; #KRV_INPUT_CALL_FAILED */
KRV_INPUT_API int32_t KrvInputCoinsPerPlay(void);
/**
 * Whether a play can be paid: credit count at least the play price.
 * @return 1 or 0; also 0 when not connected or the call failed (the safe value, so
 *   `if (KrvInputSufficientCredit())` never starts an unpaid play; the failure's code is
 *   kept for KrvInputLastCallError())
 */
KRV_INPUT_API int32_t KrvInputSufficientCredit(void);
/**
 * Takes the play price and moves the game state to GAME (a play or, in
 * KRVCOIN_CONTINUE mode, a continue is counted in the audits).
 * @return 0 (also when refused: check KrvInputSufficientCredit() first; a refusal, not
 *   attached or too little credit, shows as KrvInputLastError() 101); -1 when not
 *   connected; #KRV_INPUT_CALL_FAILED
 */
KRV_INPUT_API int32_t KrvInputDeductPlay(void);
/** @return the coin mode (KRVCOIN_NORMAL or KRVCOIN_CONTINUE); -1 when not connected; #KRV_INPUT_CALL_FAILED */
KRV_INPUT_API int32_t KrvInputGetCoinMode(void);
/**
 * Sets the coin mode; KRVCOIN_CONTINUE also moves the game state to CONTINUE (the
 * player may continue). Attach sets KRVCOIN_NORMAL.
 * @return 0; -1 when not connected; #KRV_INPUT_CALL_FAILED
 */
KRV_INPUT_API int32_t KrvInputSetCoinMode(int32_t mode);
/** @return the cabinet's coin type (KRVCOIN_COIN, KRVCOIN_CARD, KRVCOIN_CREDIT); -1 when not connected; #KRV_INPUT_CALL_FAILED */
KRV_INPUT_API int32_t KrvInputGetCoinType(void);
/** @} */

/** @name Game state and audits
 * The server follows the game: ATTRACT (KrvInputEndPlay(), or volume mode ATTRACT),
 * SELECT (KrvInputStartPlay()), GAME (KrvInputDeductPlay()), CONTINUE (coin mode
 * CONTINUE). The audits time selection, first credit and whole play from these calls;
 * the on-screen notices (#KRV_MESSAGE) are given only in GAME. */
/** @{ */
/**
 * The player starts choosing (state SELECT, unless a play already runs).
 * @return 0; -1 when not connected; #KRV_INPUT_CALL_FAILED
 */
KRV_INPUT_API int32_t KrvInputStartPlay(void);
/**
 * The play ended: its times go into the audits, the state becomes ATTRACT and
 * #KRV_ENDPLAY_MSG is broadcast.
 * @return 0; -1 when not connected; #KRV_INPUT_CALL_FAILED
 */
KRV_INPUT_API int32_t KrvInputEndPlay(void);
/** @} */

/** @name Watchdog
 * Once armed, the watchdog must be pulsed at least once in every timeout period. When
 * a period passes without a pulse the game is warned (KrvInputWaitWatchdogReset()) and
 * has 500 ms to answer with KrvInputWatchdogProcessed(); otherwise the credit count is
 * saved, the game is closed (SIGTERM) and a cabinet restarts. Attach and Detach disarm
 * it and restore 3000 ms. */
/** @{ */
/** Arms the watchdog with the current timeout. @return 0; -1 when not connected; #KRV_INPUT_CALL_FAILED */
KRV_INPUT_API int32_t KrvInputEnableWatchdog(void);
/** Disarms the watchdog. @return 0; -1 when not connected; #KRV_INPUT_CALL_FAILED */
KRV_INPUT_API int32_t KrvInputDisableWatchdog(void);
/** Counts as the pulse of the current period. @return 0; -1 when not connected; #KRV_INPUT_CALL_FAILED */
KRV_INPUT_API int32_t KrvInputPulseWatchdog(void);
/**
 * Sets the timeout and arms the watchdog (the current period counts as pulsed).
 * @param millis the period, 10 ms or more (default 3000); below 10 nothing changes and
 *   KrvInputLastError() gives #KRV_INPUT_ERROR_WATCHDOG
 * @return 0; -1 when not connected; #KRV_INPUT_CALL_FAILED
 */
KRV_INPUT_API int32_t KrvInputSetWatchdogTimerTimeout(int32_t millis);
/** Waits for this without a timeout in KrvInputWaitWatchdogReset(). */
#define KRV_INPUT_WAIT_FOREVER (-1)
/**
 * Waits for the watchdog warning (KRV_WATCHDOG_RESET): the watchdog expired and the
 * game is about to be closed. The warning reaches only a caller already waiting, so
 * call this in a loop on a thread of its own; answer within 500 ms with
 * KrvInputWatchdogProcessed() to keep running (then pulse and re-arm the watchdog).
 * Needs no connection.
 * @param timeoutMs how long to wait in ms, or #KRV_INPUT_WAIT_FOREVER
 * @return 1 when warned, 0 when the time ran out, -1 when the cabinet's event table
 *   cannot be used (a line on standard error says why)
 */
KRV_INPUT_API int32_t KrvInputWaitWatchdogReset(int32_t timeoutMs);
/**
 * Answers the watchdog warning (KRV_WATCHDOG_PROCESSED): the game handled the hang
 * itself, so it is not closed and the cabinet does not restart. The server counts the
 * reset in the game's audits and leaves the watchdog disarmed. Needs no connection.
 * @return 0; -1 when the cabinet's event table cannot be used
 */
KRV_INPUT_API int32_t KrvInputWatchdogProcessed(void);
/** @} */

/** @name Controls */
/** @{ */
/**
 * Whether the platform may move: 0 while the emergency stop is pressed.
 * @return 1 or 0; also 0 when not connected or the call failed (the safe value: motion
 *   not enabled; the failure's code is kept for KrvInputLastCallError())
 */
KRV_INPUT_API int32_t KrvInputGetMotionEnabled(void);
/**
 * Reads the controls into the 80-byte block (at most one board poll per 16 ms).
 * Each axis is scaled from its calibration onto its output range (KrvInputSetJoyRange();
 * by default the board's raw range, typically 0..255). X and Y have a dead zone around
 * their centre, which reads as min + (max - min) / 2 rounded down (127 on 0..255), and a
 * saturation zone at each end; the throttle (and on a driving cabinet Y) runs from min,
 * released, to max. Before any axis has moved the centres are reported. Without an input
 * driver the axes read centred (throttle 127), the hat 0xFFFFFFFF, no buttons, and
 * KrvInputLastError() gives #KRV_INPUT_ERROR_NO_DRIVER.
 * @return 0; -1 when not connected or block is NULL; #KRV_INPUT_CALL_FAILED
 */
KRV_INPUT_API int32_t KrvInputGetJoyInfo(KrvInputJoyBlock* block);
/**
 * Sets the output range an axis is scaled onto (until the next Attach).
 * @param axis KRVJOY_X, KRVJOY_Y or KRVJOY_THROTTLE; another index gives
 *   #KRV_INPUT_CALL_FAILED with code #KRV_INPUT_E_FAIL
 * @param min, max the values the axis reads at its ends (min may exceed max to invert it)
 * @return 0; -1 when not connected; #KRV_INPUT_CALL_FAILED
 */
KRV_INPUT_API int32_t KrvInputSetJoyRange(int32_t axis, int32_t min, int32_t max);
/** @} */

/** @name Volume */
/** @{ */
/** @return the volume mode (KRVVOL_ATTRACT or KRVVOL_GAME); -1 when not connected; #KRV_INPUT_CALL_FAILED */
KRV_INPUT_API int32_t KrvInputGetVolumeMode(void);
/**
 * Switches between the attract level and the game's level and applies it to the mixer;
 * KRVVOL_ATTRACT also moves the game state to ATTRACT. Attach sets KRVVOL_GAME; set
 * KRVVOL_ATTRACT while the attract loop shows.
 * @return 0; -1 when not connected; #KRV_INPUT_CALL_FAILED
 */
KRV_INPUT_API int32_t KrvInputSetVolumeMode(int32_t mode);
/**
 * The level of the current mode in percent: the master level in KRVVOL_GAME, the
 * attract factor in KRVVOL_ATTRACT. The operator changes it with the volume buttons;
 * each step broadcasts #KRV_VOLUME_MSG, on which a game re-reads it.
 * @return 0..100; -1 when not connected; #KRV_INPUT_CALL_FAILED
 */
KRV_INPUT_API int32_t KrvInputGetVolume(void);
/** @} */

/** @name Lamps and outputs */
/** @{ */
/**
 * Drives the input board's outputs (lamps) from the low 16 bits; what each bit lights
 * depends on the board. The coin meter bit (bit 15, 0x8000, or bit 1, 0x0002, when the
 * cabinet's ControlType is 2) stays the server's and is kept as it is.
 * @return 0; -1 when not connected; #KRV_INPUT_CALL_FAILED
 */
KRV_INPUT_API int32_t KrvInputSetStatParam(uint32_t bits);
/** @} */

/** @name Stand-ins for the cabinet's hardware (development) */
/** @{ */
/** One pulse of coin mechanism 1. @return 0; -1 when not connected; #KRV_INPUT_CALL_FAILED */
KRV_INPUT_API int32_t KrvInputSimulateCoin(void);
/**
 * The motion switch, on a board without one: nonzero = motion on, 0 = off (the platform
 * settles; in GAME the notice 1 is shown). Ignored when the board has motion switches.
 * @return 0; -1 when not connected; #KRV_INPUT_CALL_FAILED
 */
KRV_INPUT_API int32_t KrvInputSimulateMotionSwitch(int32_t state);
/** A TEST press: the operator console is requested and the game closed. @return 0; -1 when not connected; #KRV_INPUT_CALL_FAILED */
KRV_INPUT_API int32_t KrvInputSimulateOperatorSwitch(void);
/**
 * The two motion tutorial texts, each cut to fit size bytes including the terminator
 * (never inside a UTF-8 character); both are empty on this cabinet.
 * @return 0; -1 when not connected, a buffer is NULL or size is not positive;
 *   #KRV_INPUT_CALL_FAILED (both texts are then empty)
 */
KRV_INPUT_API int32_t KrvInputMotionTutorial(char* bmpEnable, char* bmpDisable, int32_t size);
/** @} */

/** @name System messages
 * What the cabinet broadcasts to every process. Only messages from root, from members of
 * group korvane and from the game's own user are passed on; others are dropped (and
 * counted on standard error), so another local account can neither end the game nor
 * fake a coin. Open the messages before KrvInputAttach() so that none is missed. */
/** @{ */
/** The message numbers of KrvInputMessage::message. */
enum KrvInputMessages {
  KRV_COIN_MSG = 1,    /**< a coin or credit: wParam 0 = service credit, 1..4 = mechanism; lParam = pulses */
  KRV_ENDPLAY_MSG = 2, /**< a play ended (KrvInputEndPlay()); 0, 0 */
  KRV_VOLUME_MSG = 3,  /**< the operator changed the volume: re-read KrvInputGetVolume(); 0, 0 */
  KRV_OPCONS_MSG = 4,  /**< the operator console was requested; the close request (SIGTERM) follows; 0, 0 */
  KRV_MESSAGE = 5      /**< a notice to show: wParam = KrvInputNotice, lParam 1 = show, 0 = hide */
};
/** The notices of #KRV_MESSAGE; the texts are the game's. */
enum KrvInputNotice {
  KRV_NOTICE_EMERGENCY_STOP = 1, /**< the emergency stop is pressed during a game */
  KRV_NOTICE_MOTION_OFF = 2      /**< the motion switch is off during a game */
};
/** One system message. */
typedef struct KrvInputMessage {
  int32_t message; /**< a KrvInputMessages number */
  uint32_t wParam; /**< the message's first argument, as documented with each message */
  int32_t lParam;  /**< the message's second argument */
} KrvInputMessage;
/**
 * Starts receiving the system messages (a bus connection of its own; no input server
 * connection needed). Messages wait in a queue of 1024 (beyond it the oldest go).
 * @return 0 (also when already open); -1 when the bus cannot be reached (logged)
 */
KRV_INPUT_API int32_t KrvInputOpenMessages(void);
/** Stops receiving and drops what waits. @return 0; -1 when not open */
KRV_INPUT_API int32_t KrvInputCloseMessages(void);
/**
 * Takes the next waiting message; never blocks (call it every frame, or when
 * KrvInputMessageFd() is readable, until it returns 0).
 * @return 1 with *message filled, 0 when none waits, -1 when not open or message is NULL
 */
KRV_INPUT_API int32_t KrvInputPollMessage(KrvInputMessage* message);
/**
 * A descriptor for the game's own poll()/select(): readable (POLLIN) while a message
 * waits. Only watch it; never read, write or close it. Valid until KrvInputCloseMessages().
 * @return the descriptor; -1 when not open
 */
KRV_INPUT_API int32_t KrvInputMessageFd(void);
/** @return the message's name ("KRV_COIN_MSG", ...), "unknown message" for another number */
KRV_INPUT_API const char* KrvInputMessageName(int32_t message);
/** @} */

#ifdef __cplusplus
}
#endif

#endif
