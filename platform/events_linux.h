// Internals of the Linux named-event table, shared by the table code and its tests.
#pragma once

#include <cstddef>

namespace krv::platform::events_linux {

inline constexpr int kMaxEvents = 64;         // events in one table
inline constexpr size_t kMaxNameLength = 63;  // characters of an event name
inline constexpr int kMaxHolders = 32;        // processes holding one event open
inline constexpr int kMaxWaiters = 256;       // threads waiting at the same time

// Test hook: takes the table's lock and ends the process without releasing it, as a
// process that crashes inside the lock would.
[[noreturn]] void lockTableAndDie();

// The table's layout, for tests that damage one on purpose: its size in bytes, and where
// the event slots start (after the header: set-up state, magic, version, size, lock).
size_t tableSize();
size_t slotAreaOffset();

}  // namespace krv::platform::events_linux
