// KrvInputResultText: the names of the library's results and of the codes a game reads
// from KrvInputLastError and KrvInputLastCallError, in one table.
#include "korvane/krv_input_api.h"

namespace {

// Each text points to a string literal, so it stays valid while the library is loaded and the
// caller must not free it.
struct Text {
  int32_t code;
  const char* text;
};

// A new code needs only a row here. Rows can stand in any order as long as their codes differ; of
// two rows with one code, only the first is ever found.
constexpr Text kTexts[] = {
    {KRV_SUCCESS, "success"},
    {KRV_INPUT_NOT_CONNECTED, "not connected to the input server (KrvInputAttach first), or a bad argument"},
    {KRV_INPUT_CALL_FAILED, "the call to the input server failed (KrvInputLastCallError tells why)"},
    {KRV_INPUT_ERROR_NOT_SET_UP, "the game key has no game record (not set up)"},
    {KRV_INPUT_ERROR_NO_DRIVER, "no input driver"},
    {KRV_INPUT_ERROR_POLL_TIMER, "the input server's poll timer did not start"},
    {KRV_INPUT_ERROR_WATCHDOG, "watchdog timeout below 10 ms, or its timer did not start"},
    {KRV_INPUT_ERROR_DEDUCT_PLAY, "play not deducted (not attached, or too little credit)"},
    {KRV_INPUT_E_FAIL, "the input server refused the call (axis index outside 0..2)"},
    {KRV_INPUT_E_UNREACHABLE, "the input server cannot be reached (no bus, not started, or it died)"},
    {KRV_INPUT_E_OUTOFMEMORY, "out of memory"},
};

}  // namespace

// Reads constant data only, so it needs no connection or lock and leaves the code kept for
// KrvInputLastCallError untouched.
extern "C" const char* KrvInputResultText(int32_t code) {
  for (const Text& t : kTexts)
    if (t.code == code) return t.text;
  // A code without a row still gets a text, never null, so a game can print the result unchecked.
  return "unknown code";
}
