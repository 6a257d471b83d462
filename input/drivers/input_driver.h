// The input driver contract: every input board is served by one plug-in library that
// exports the four functions below (C linkage) and fills one InputState record.
//
// Calling order and the state each call leaves:
//   closed --InitInput ok--> open --PollInput/SetOutput*--> open --CloseInput--> closed
//   closed --InitInput fails--> failed (no thread left running); only CloseInput may follow.
// The input server never calls two driver functions at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace krv::input {

// The record every driver fills: 51 little-endian 32-bit signed integers, 204 bytes.
// Drivers copy it as a whole, so the byte offsets are part of the contract.
struct InputState {
  int32_t valid;              // in: > 0 before InitInput (the server sets 1); out: 1
  int32_t numAxes;            // meaningful axes, at most 4
  int32_t axis[4];            // raw X, Y, throttle, reserved
  int32_t axisMin[4];
  int32_t axisMax[4];
  int32_t pov;                // hundredths of a degree clockwise from up, -1 centred/absent
  int32_t numButtons;         // meaningful entries of button, at most 16
  int32_t button[16];         // 1 = pressed; index 0 is the trigger
  int32_t numMotionSwitches;  // motion-related switches of the board, 0 = none
  int32_t emo;                // emergency stop circuit: 1 normal, 0 stop active
  int32_t aux[3];             // AUX1 (motion switch, 1 = motion off), AUX2, AUX3
  int32_t numOpSwitches;      // operator switches (4 where present)
  int32_t opSwitch[8];        // TEST, SERV, VOLUP, VOLDOWN, four reserved; 1 = pressed
  int32_t numCoinMechs;       // coin mechanisms, at most 4
  int32_t coinCount[4];       // cumulative pulses per mechanism since InitInput; only grows
};

static_assert(sizeof(InputState) == 204, "InputState is 204 bytes");
static_assert(offsetof(InputState, valid) == 0);
static_assert(offsetof(InputState, numAxes) == 4);
static_assert(offsetof(InputState, axis) == 8);
static_assert(offsetof(InputState, axisMin) == 24);
static_assert(offsetof(InputState, axisMax) == 40);
static_assert(offsetof(InputState, pov) == 56);
static_assert(offsetof(InputState, numButtons) == 60);
static_assert(offsetof(InputState, button) == 64);
static_assert(offsetof(InputState, numMotionSwitches) == 128);
static_assert(offsetof(InputState, emo) == 132);
static_assert(offsetof(InputState, aux) == 136);
static_assert(offsetof(InputState, numOpSwitches) == 148);
static_assert(offsetof(InputState, opSwitch) == 152);
static_assert(offsetof(InputState, numCoinMechs) == 184);
static_assert(offsetof(InputState, coinCount) == 188);
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "InputState is little-endian");

// The record as its 51 integers, in byte order (how tools pass it on).
inline constexpr int kInputStateWords = 51;
static_assert(sizeof(InputState) == kInputStateWords * sizeof(int32_t));

inline constexpr int kMaxAxes = 4;
inline constexpr int kMaxButtons = 16;
inline constexpr int kMaxCoinMechs = 4;

// Indexes into opSwitch.
inline constexpr int kOpSwitchTest = 0;
inline constexpr int kOpSwitchServ = 1;
inline constexpr int kOpSwitchVolUp = 2;
inline constexpr int kOpSwitchVolDown = 3;

// Results of every driver function.
inline constexpr int kDriverOk = 0;
inline constexpr int kDriverFailed = -1;

// Output word: the low 16 bits reach the hardware. The server owns the coin meter bit.
inline constexpr uint32_t kCoinMeterBit = 0x8000;
inline constexpr uint32_t kCoinMeterBitControlType2 = 0x0002;  // when ControlType is 2

// Exported names, resolved with dlsym.
inline constexpr const char* kInitInputName = "InitInput";
inline constexpr const char* kPollInputName = "PollInput";
inline constexpr const char* kSetOutputName = "SetOutput";
inline constexpr const char* kCloseInputName = "CloseInput";

// InitInput(moduleHandle, state): state->valid must be > 0. Opens the hardware, starts
// the reader threads, fills the driver's own record with its defaults and copies it into
// state. 0 on success; -1 on any failure (null state, valid not positive, already open,
// hardware absent), leaving no thread running. moduleHandle is only for drivers that
// need the server's identity; others ignore it.
using InitInputFn = int (*)(void* moduleHandle, InputState* state);
// PollInput(state): copies the driver's current record into state. 0, or -1 when not
// open or state is null (state then untouched).
using PollInputFn = int (*)(InputState* state);
// SetOutput(bits): drives the outputs from the low 16 bits. 0, or -1 when not open or the
// write fails. Optional export: without it the server skips all output.
using SetOutputFn = int (*)(uint32_t bits);
// CloseInput(): stops the reader threads and closes the hardware. 0 (some drivers -1
// when not open). Leaves the driver closed; InitInput may follow.
using CloseInputFn = int (*)();

}  // namespace krv::input

// Declarations a driver library implements (C linkage, default visibility).
extern "C" {
int InitInput(void* moduleHandle, krv::input::InputState* state);
int PollInput(krv::input::InputState* state);
int SetOutput(uint32_t bits);
int CloseInput();
}
