// Control of the test builds of the HID board plug-ins (in_usbio_scripted,
// in_usbio_pre_scripted, in_hidcard_scripted): the same driver as the installed plug-in,
// on a scripted HID transport. A test in the same process loads the plug-in, sets up the
// board through these exports, then lets the input server bind the plug-in by its path.
// Ids are those of ScriptedHidTransport.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
// Forgets every interface (call while the driver is closed).
void ScriptedHidReset();
int ScriptedHidAddInterface(uint16_t vendorId, uint16_t productId, uint16_t usagePage, uint16_t usage,
                            uint16_t inputLength, uint16_t outputLength, uint16_t featureLength);
void ScriptedHidPushInput(int id, const uint8_t* report, size_t size);
void ScriptedHidReplyOnWrite(int id, const uint8_t* report, size_t size);
void ScriptedHidSetFeature(int id, const uint8_t* report, size_t size);
void ScriptedHidSetImmediateTimeouts(int id, int immediate);
void ScriptedHidUnplug(int id);
void ScriptedHidPlug(int id);
int ScriptedHidWriteCount(int id);
// Copies the last output report written to `id`; its size (0 when none).
size_t ScriptedHidLastWrite(int id, uint8_t* buffer, size_t capacity);
// 1 once every queued report of `id` was read and handled, 0 on time-out.
int ScriptedHidWaitUntilRead(int id, int timeoutMs);
// The clock the driver reads (a krv::platform::Clock* that outlives its use); nullptr
// for the system clock.
void ScriptedHidUseClock(void* clock);
}

using ScriptedHidResetFn = void (*)();
using ScriptedHidAddInterfaceFn = int (*)(uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t);
using ScriptedHidReportFn = void (*)(int, const uint8_t*, size_t);
using ScriptedHidSetImmediateTimeoutsFn = void (*)(int, int);
using ScriptedHidIdFn = void (*)(int);
using ScriptedHidWriteCountFn = int (*)(int);
using ScriptedHidLastWriteFn = size_t (*)(int, uint8_t*, size_t);
using ScriptedHidWaitUntilReadFn = int (*)(int, int);
using ScriptedHidUseClockFn = void (*)(void*);
