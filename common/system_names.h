// Names every process of the cabinet agrees on: the system-wide messages and the
// named events.
#pragma once

namespace krv {

// Messages broadcast to every process (wParam, lParam as documented with each sender).
inline constexpr const char* KRV_COIN_MSG = "KRV_COIN_MSG";
inline constexpr const char* KRV_ENDPLAY_MSG = "KRV_ENDPLAY_MSG";
inline constexpr const char* KRV_VOLUME_MSG = "KRV_VOLUME_MSG";
inline constexpr const char* KRV_OPCONS_MSG = "KRV_OPCONS_MSG";
inline constexpr const char* KRV_MESSAGE = "KRV_MESSAGE";

// Named events: all auto-reset and created unsignalled, except KRV_SHUTDOWN (manual).
inline constexpr const char* KRV_NET_EVENT = "KRV_NET_EVENT";
inline constexpr const char* KRV_MOTION_ENABLE = "KRV_MOTION_ENABLE";
inline constexpr const char* KRV_MOTION_DISABLE = "KRV_MOTION_DISABLE";
inline constexpr const char* KRV_MOTION_REFRESH = "KRV_MOTION_REFRESH";
inline constexpr const char* KRV_WATCHDOG_RESET = "KRV_WATCHDOG_RESET";
inline constexpr const char* KRV_WATCHDOG_PROCESSED = "KRV_WATCHDOG_PROCESSED";
inline constexpr const char* KRV_SHUTDOWN = "KRV_SHUTDOWN";

}  // namespace krv
