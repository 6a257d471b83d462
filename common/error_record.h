// The cabinet's error record: LastErrorCode and LastErrorMessage under Software\Korvane.
// The console shows it the next time it opens; flag bits tell how.
#pragma once

#include <cstdint>
#include <string>

namespace krv {

inline constexpr uint32_t kErrorFlagError = 0x1000000;
inline constexpr uint32_t kErrorFlagWarning = 0x2000000;
inline constexpr uint32_t kErrorFlagNotice = 0x4000000;

// Code nonzero: writes the code, and the message when one is given (else deletes it).
// Code 0: deletes both values.
void setError(uint32_t code, const char* message);
// Returns the code (0 when absent); with a nonzero code the message goes to `message`
// when it is not null.
uint32_t getError(std::string* message);

}  // namespace krv
