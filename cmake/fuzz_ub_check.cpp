// A fuzz target with undefined behaviour on every non-empty input: the fuzz build must
// stop at it with a reproducer rather than report it and go on.
#include <climits>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  volatile int big = INT_MAX;
  volatile int sum = big + int(data[0] | 1);  // signed overflow
  (void)sum;
  return 0;
}
