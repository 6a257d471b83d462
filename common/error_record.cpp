/*
 * Keeps the last error in the settings store as two separate values, a code and a text, with code
 * 0 meaning that no error is recorded.
 */
#include "common/error_record.h"

#include "common/settings.h"

namespace krv {

namespace {
constexpr const char* kCodeName = "LastErrorCode";
constexpr const char* kMessageName = "LastErrorMessage";
}  // namespace

void setError(uint32_t code, const char* message) {
  if (code != 0)
    writeDword(kRootKey, kCodeName, code);
  else
    deleteSetting(kRootKey, kCodeName);
  // Deleting the old text keeps it from standing beside a newer code.
  if (code != 0 && message)
    writeText(kRootKey, kMessageName, message);
  else
    deleteSetting(kRootKey, kMessageName);
}

uint32_t getError(std::string* message) {
  const uint32_t code = readDword(kRootKey, kCodeName, 0);
  if (code != 0 && message) *message = readText(kRootKey, kMessageName, "");
  return code;
}

}  // namespace krv
