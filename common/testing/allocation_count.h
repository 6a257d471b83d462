// Counts the allocations one thread makes while counting is on. The source file
// replaces the global operator new, so a test program that counts has it among its
// sources (its own program: the replacement holds for everything linked into it).
#pragma once

namespace krv::testing {

// Starts counting this thread's allocations from zero.
void startCountingAllocations();

// Stops counting and gives the number of allocations made since the start.
long stopCountingAllocations();

}  // namespace krv::testing
