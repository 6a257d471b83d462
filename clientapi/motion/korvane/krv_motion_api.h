/**
 * @file krv_motion_api.h
 * @brief KrvMotionApi: the game's side of the cabinet's motion server.
 *
 * Plain C functions, 32-bit ints and floats; link with -lKrvMotionApi (pkg-config
 * krv-motion-api, or the CMake target Korvane::MotionApi).
 *
 * KrvMotionInit() makes the one connection of the process (the server is started when it
 * is not running); KrvMotionClose() drops it. While there is none, the functions return
 * #KRV_MOTION_NOT_CONNECTED (KrvMotionInit() and KrvMotionClose(): 0). The server's own
 * results (washout not enabled, bad effect handle, ...) are read with
 * KrvMotionGetLastError().
 *
 * A call that fails on the way to the server or back (the server cannot be reached, did
 * not answer in time, or died during the call) returns #KRV_MOTION_CALL_FAILED; the
 * failure code is kept for KrvMotionLastCallError(). krv_motion_api.hpp turns these
 * failures into C++ exceptions.
 *
 * A call waits for its reply at most 2000 ms, or the milliseconds in the environment
 * variable KRV_CALL_TIMEOUT_MS (1 to 600000) when the connection is made; the connecting
 * call, which may start the server, waits up to 10 s. A reply that does not come in time
 * fails the call with #KRV_MOTION_E_TIMEOUT. The request was sent once: the server may
 * still carry it out. A signal the game receives during a call never fails it and never
 * sends the request again.
 *
 * The motion object must be attached for the game: the cabinet's start-up procedure does
 * it when it starts the game (by hand: `krvctl motion attach KEY`). Until then nothing
 * moves, KrvMotionInit() says so on standard error, and the calls that move the platform
 * (KrvMotionSetWashoutParams(), KrvMotionSetPositionParams(), KrvMotionPlayEffect())
 * return #KRV_MOTION_CALL_FAILED with #KRV_MOTION_E_NOT_ATTACHED.
 *
 * Poses: position x (surge, forward), y (sway), z (heave, up) in metres; orientation
 * roll, pitch, yaw in radians. The platform's travel is small (a six-crank platform: about
 * 28 mm surge, 26 mm sway, 39 mm heave, 11 degrees roll, 10 degrees pitch, 7 degrees yaw);
 * the driver limits speed and acceleration and clips at the travel.
 *
 * The functions are listed in the alphabetical order of their names, the order in which
 * the cabinet's platform numbered them; KrvMotionLastCallError() comes after them. Calls
 * are meant to come from one thread; calls from several threads are serialised.
 */
#ifndef KORVANE_KRV_MOTION_API_H
#define KORVANE_KRV_MOTION_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** @cond INTERNAL */
#define KRV_MOTION_API __attribute__((visibility("default")))
/** @endcond */

/** Result of a function while there is no connection. */
#define KRV_MOTION_NOT_CONNECTED (-1)
/** Result of a call that failed between the game and the server. */
#define KRV_MOTION_CALL_FAILED (-2)

/** KrvMotionLastCallError(): the server refused the call (a name that is not UTF-8). */
#define KRV_MOTION_E_FAIL ((int32_t)0x80004005)
/** KrvMotionLastCallError(): no bus, the server cannot be started, or it died. */
#define KRV_MOTION_E_UNREACHABLE ((int32_t)0x800706BA)
/** KrvMotionLastCallError(): memory ran out in the library. */
#define KRV_MOTION_E_OUTOFMEMORY ((int32_t)0x8007000E)
/** KrvMotionLastCallError(): no reply within the call's time limit. */
#define KRV_MOTION_E_TIMEOUT ((int32_t)0x800705B4)
/** KrvMotionLastCallError(): the motion object is not attached for the game, so the
    platform did not move. */
#define KRV_MOTION_E_NOT_ATTACHED ((int32_t)0x8004D001)

/** The server's result codes, read with KrvMotionGetLastError(). */
enum KM_ERRORS {
  KM_SUCCESS = 0,                /**< the last operation succeeded */
  KM_ERROR = -1,                 /**< what Init and Close leave (read it once after KrvMotionInit()) */
  KM_ERROR_DEVICE_OPEN = -1001,  /**< attach: the motion driver is missing, incomplete, or did not open */
  KM_ERROR_DEVICE_INIT = -1002,  /**< attach: the motion driver reported a start failure */
  KM_ERROR_DEVICE_CLOSE = -1003, /**< detach: the motion driver's close failed */
  KM_ERROR_DEVICE_UPDATE = -1004,/**< not given by this server */
  KM_MOTION_NOT_ENABLED = -997,  /**< not given by this server */
  KM_TIMER_CREATE_FAILED = -996, /**< not given by this server */
  KM_FILE_NOT_FOUND = -995,      /**< not given by this server (a missing file is KM_INVALID_EFFECT_DATA) */
  KM_INVALID_EFFECT_DATA = -994, /**< the effect file holds no valid frame */
  KM_INVALID_EFFECT_HANDLE = -993, /**< no loaded effect has this handle */
  KM_INVALID_WASHOUT_PARAM = -992, /**< not given by this server */
  KM_WASHOUT_NOT_ENABLED = -991, /**< the washout model does not run (the motion object is not attached) */
  KM_WASHOUT_INVALID_PARAM = -990, /**< SetWashout: the washout step failed */
  KM_WASHOUT_BAD_INTERVAL = -989 /**< SetWashout: the washout step rejected the time since the last call */
};

/** Drops the connection after telling the server.
    @return 1; 0 when not connected; #KRV_MOTION_CALL_FAILED when that last call fails (the
    connection is dropped anyway) */
KRV_MOTION_API int32_t KrvMotionClose(void);
/** Kept for older games: does nothing. @return 0 */
KRV_MOTION_API int32_t KrvMotionDisableTimer(void);
/** Kept for older games: does nothing. @param intervalMs ignored @return 0 */
KRV_MOTION_API int32_t KrvMotionEnableTimer(int32_t intervalMs);
/** Kept for older games: does nothing (writes nothing). @param intervalMs ignored @return 0 */
KRV_MOTION_API int32_t KrvMotionGetInterval(int32_t* intervalMs);
/** The server's last result code; reading it clears it.
    @return a KM_ERRORS code; -1 when not connected or when the call fails
    (KrvMotionLastCallError() then has the code) */
KRV_MOTION_API int32_t KrvMotionGetLastError(void);
/** Kept for older games: does nothing (writes nothing). @param limits ignored @return 0 */
KRV_MOTION_API int32_t KrvMotionGetLimits(float* limits);
/** The platform command as last sent to the driver: position x, y, z (m) and orientation
    roll, pitch, yaw (rad), all 0 at rest.
    @return 0; -1 when not connected or a pointer is NULL; #KRV_MOTION_CALL_FAILED */
KRV_MOTION_API int32_t KrvMotionGetPosition(float* x, float* y, float* z, float* roll, float* pitch, float* yaw);
/** Connects (when not yet connected) and tells the server; says on standard error when
    the motion object is not attached for the game.
    @return 1 when connected; 0 when the server cannot be reached (KrvMotionLastCallError()
    tells why) */
KRV_MOTION_API int32_t KrvMotionInit(void);
/** Loads a motion effect file (text lines "frame, x, y, z (inches), roll, pitch, yaw
    (degrees)", played at 30 frames a second). The server opens it: give a full path, or a
    name relative to the game's folder (the server works there while the game is attached).
    @param fileName the file, UTF-8
    @return the handle (0 and up); -1 for a file without valid frames (KrvMotionGetLastError():
    KM_INVALID_EFFECT_DATA), when not connected or fileName is NULL;
    #KRV_MOTION_CALL_FAILED */
KRV_MOTION_API int32_t KrvMotionLoadEffect(const char* fileName);
/** Plays a loaded effect once, on top of the washout motion.
    @param handle from KrvMotionLoadEffect() (another value: KrvMotionGetLastError() gives
    KM_INVALID_EFFECT_HANDLE)
    @param azimuth, elevation where the effect comes from, in degrees (0, 0: straight ahead)
    @return 0; -1 when not connected; #KRV_MOTION_CALL_FAILED (also while the motion object
    is not attached) */
KRV_MOTION_API int32_t KrvMotionPlayEffect(int32_t handle, float azimuth, float elevation);
/** Kept for older games: does nothing. @param intervalMs ignored @return 0 */
KRV_MOTION_API int32_t KrvMotionSetInterval(int32_t intervalMs);
/** A direct platform pose, added to the washout output until the next call.
    @param position x, y, z in metres
    @param orientation roll, pitch, yaw in radians
    @return 0; -1 when not connected or an array is NULL; #KRV_MOTION_CALL_FAILED (also while
    the motion object is not attached) */
KRV_MOTION_API int32_t KrvMotionSetPositionParams(const float position[3], const float orientation[3]);
/** The vehicle's motion, once per frame: the washout model turns it into platform motion
    (stepped by the time since the last call, at most 0.033 s).
    @param angles roll, pitch, yaw of the vehicle in radians
    @param rates roll, pitch, yaw rates in rad/s
    @param accelerations x (forward), y, z accelerations in m/s^2 in the vehicle's frame
    @return 0 (KrvMotionGetLastError() tells the server's result); -1 when not connected or
    an array is NULL; #KRV_MOTION_CALL_FAILED (also while the motion object is not attached) */
KRV_MOTION_API int32_t KrvMotionSetWashoutParams(const float angles[3], const float rates[3], const float accelerations[3]);
/** Brings the platform to rest: washout output and effects stop, the driver settles.
    @return 0; -1 when not connected; #KRV_MOTION_CALL_FAILED */
KRV_MOTION_API int32_t KrvMotionSettle(void);
/** Kept for older games: does nothing. @return 0 */
KRV_MOTION_API int32_t KrvMotionUpdate(void);
/** Kept for older games: does nothing. @return 0 */
KRV_MOTION_API int32_t _KrvMotionUpdateActuators(void);

/** The code of the last call that returned #KRV_MOTION_CALL_FAILED (or failed in
    KrvMotionInit() or KrvMotionGetLastError()); reading it clears it.
    @return 0 when none, else a code such as #KRV_MOTION_E_UNREACHABLE */
KRV_MOTION_API int32_t KrvMotionLastCallError(void);

#ifdef __cplusplus
}
#endif

#endif
