// The exports of KrvInputApi: each checks the connection and its arguments, makes one
// call through the input proxy and turns the outcome into the C result.
#include "korvane/krv_input_api.h"

#include <string>

#include "clientapi/call_guard.h"
#include "clientapi/input/game_attachment.h"
#include "clientapi/input/joy_block.h"
#include "input/client/input_client.h"
#include "platform/bus.h"
#include "platform/debug_out.h"

namespace {

using krv::clientapi::gameAttachment;
using krv::clientapi::kCallFailed;
using krv::clientapi::kNotConnected;
using krv::input::InputClient;
using Connection = krv::clientapi::Connection<InputClient, krv::input::CallError>;

// Process-wide and never destroyed, so a call made while the process ends finds it
// unconnected rather than destroyed.
Connection& connection() {
  // Built on first use, which the language makes thread-safe, so no call depends on the order in
  // which globals are initialised.
  static Connection* c = new Connection;
  return *c;
}

// The unload of the library releases the connection.
__attribute__((destructor)) void releaseAtUnload() { connection().drop(); }

bool serverGone(const krv::input::CallError& e) { return e.errorName() == krv::platform::kServerGoneError; }

// Once attached, the calls go to the server the game attached to (InputClient::holdServer).
// When that server has gone and the bus starts another, the game is attached there
// again, with what it had set (game_attachment.h), before the call is made; a call the
// bus refused because its server had gone reached no server, so it is made once more.
void attachAgain(InputClient& c) {
  static bool toldLoss = false;  // once per loss, not at every call while no server answers
  const std::string game = gameAttachment().appName();
  if (!toldLoss)
    krv::platform::debugOut("KrvInputApi: the input server \"%s\" attached to has gone; attaching it to the next one",
                            game.c_str());
  toldLoss = true;
  const bool attached = gameAttachment().attachAgain(c);  // throws while no server answers
  toldLoss = false;
  if (attached)
    krv::platform::debugOut("KrvInputApi: \"%s\" attached to the input server %s with what it had set", game.c_str(),
                            c.heldServer().c_str());
  else
    krv::platform::debugOut("KrvInputApi: the input server refused \"%s\" (not set up)", game.c_str());
}

template <class F>
auto onGameServer(InputClient& c, F&& f) {
  for (int attempt = 0;; ++attempt) {
    if (gameAttachment().active() && c.heldServer().empty()) attachAgain(c);
    try {
      return f(c);
    } catch (const krv::input::CallError& e) {
      if (!serverGone(e) || attempt > 0) throw;
    }
  }
}

template <class F>
int32_t call(F&& f) {
  return connection().call([&](InputClient& c) { return onGameServer(c, f); });
}

// For operations whose result is only success.
template <class F>
int32_t callOk(F&& f) {
  return call([&](InputClient& c) {
    f(c);
    return 0;
  });
}

// A game key without a game record is the game's own fault, not a failed call: it is
// the result, with a log line, while the server closes the game.
int32_t notSetUpResult(const char* appName) {
  krv::platform::debugOut(
      "KrvInputApi: the game key \"%s\" has no game record under Software\\Korvane\\Apps (launchGame or "
      "cmdline): the cabinet does not run it and closes it",
      appName);
  return KRV_INPUT_ERROR_NOT_SET_UP;
}

// A truth value: 1 only for a successful call that said so.
int32_t truthValue(int32_t result) { return result == 1 ? 1 : 0; }

}  // namespace

extern "C" {

int32_t KrvInputAttach(const char* appName, int32_t handle, int32_t flags) {
  bool connected = connection().connect([] {
    auto client = std::make_unique<InputClient>();
    client->Ping();  // the server runs from here on, or the connection fails
    return client;
  });
  if (!connected) return kNotConnected;
  if (!appName || !*appName) return 0;
  bool notSetUp = false;
  // Not through onGameServer: a game attaching again names itself, and is never
  // attached twice on one server.
  int32_t result = connection().call([&](InputClient& c) {
    for (int attempt = 0;; ++attempt) {
      try {
        c.Attach(appName, handle, flags);
        break;
      } catch (const krv::input::CallError& e) {
        if (serverGone(e) && attempt == 0) continue;  // it reached no server
        if (e.code() != KRV_INPUT_ERROR_NOT_SET_UP) throw;
        notSetUp = true;
        gameAttachment().detached();
        return 0;
      }
    }
    c.holdServer();
    gameAttachment().attached(appName, handle, flags);
    return 0;
  });
  return notSetUp ? notSetUpResult(appName) : result;
}

int32_t KrvInputDetach(void) {
  return connection().disconnect([](InputClient& c) {
    // A server that replaced the one the game attached to never knew the game.
    const bool attachedSomewhere = !gameAttachment().active() || !c.heldServer().empty();
    gameAttachment().detached();
    if (!attachedSomewhere) return;
    try {
      c.Detach();
    } catch (const krv::input::CallError& e) {
      if (!serverGone(e)) throw;
    }
  });
}

int32_t KrvInputLastError(void) { return call([](InputClient& c) { return c.GetLastError(); }); }
int32_t KrvInputNumCoins(void) { return call([](InputClient& c) { return c.GetNumCoins(); }); }
int32_t KrvInputCoinsPerPlay(void) { return call([](InputClient& c) { return c.GetCoinsPerPlay(); }); }
// Games read these two as truth values, so a failure gives the safe value 0 (no paid
// play, motion not enabled); a failed call's code stays for KrvInputLastCallError.
int32_t KrvInputSufficientCredit(void) { return truthValue(call([](InputClient& c) { return c.GetSufficientCredit(); })); }
int32_t KrvInputDeductPlay(void) { return callOk([](InputClient& c) { c.DeductPlay(); }); }
int32_t KrvInputGetCoinMode(void) { return call([](InputClient& c) { return c.GetCoinMode(); }); }
int32_t KrvInputSetCoinMode(int32_t mode) {
  return callOk([&](InputClient& c) {
    c.SetCoinMode(mode);
    gameAttachment().coinMode(mode);
  });
}
int32_t KrvInputGetCoinType(void) { return call([](InputClient& c) { return c.GetCoinType(); }); }
int32_t KrvInputStartPlay(void) { return callOk([](InputClient& c) { c.StartPlay(); }); }
int32_t KrvInputEndPlay(void) { return callOk([](InputClient& c) { c.EndPlay(); }); }
int32_t KrvInputEnableWatchdog(void) {
  return callOk([](InputClient& c) {
    c.EnableWatchdog();
    gameAttachment().watchdogEnabled();
  });
}
int32_t KrvInputDisableWatchdog(void) {
  return callOk([](InputClient& c) {
    c.DisableWatchdog();
    gameAttachment().watchdogDisabled();
  });
}
int32_t KrvInputPulseWatchdog(void) { return callOk([](InputClient& c) { c.PulseWatchdog(); }); }
int32_t KrvInputSetWatchdogTimerTimeout(int32_t millis) {
  return callOk([&](InputClient& c) {
    c.SetWatchdogTimerTimeout(millis);
    gameAttachment().watchdogTimeout(millis);
  });
}
int32_t KrvInputGetMotionEnabled(void) { return truthValue(call([](InputClient& c) { return c.GetMotionEnabled(); })); }

int32_t KrvInputGetJoyInfo(KrvInputJoyBlock* block) {
  // Shares the -1 of a missing connection, but is decided before the connection is looked at.
  if (!block) return kNotConnected;
  return callOk([&](InputClient& c) {
    // The reading is complete before the block is touched, so a failed call leaves the game's
    // block as it was.
    krv::input::JoyReading r = c.GetJoyInfo();
    krv::clientapi::fillJoyBlock(*block, r.x, r.y, r.z, r.pov, r.buttons);
  });
}

int32_t KrvInputSetJoyRange(int32_t axis, int32_t min, int32_t max) {
  return callOk([&](InputClient& c) {
    c.SetJoyRange(axis, min, max);
    gameAttachment().joyRange(axis, min, max);
  });
}

int32_t KrvInputGetVolumeMode(void) { return call([](InputClient& c) { return c.GetVolumeMode(); }); }
int32_t KrvInputSetVolumeMode(int32_t mode) {
  return callOk([&](InputClient& c) {
    c.SetVolumeMode(mode);
    gameAttachment().volumeMode(mode);
  });
}
int32_t KrvInputGetVolume(void) { return call([](InputClient& c) { return c.GetVolume(); }); }
int32_t KrvInputSetStatParam(uint32_t bits) {
  return callOk([&](InputClient& c) {
    c.SetOutput(bits);
    gameAttachment().output(bits);
  });
}
int32_t KrvInputSimulateCoin(void) { return callOk([](InputClient& c) { c.SimulateCoin(); }); }
int32_t KrvInputSimulateMotionSwitch(int32_t state) {
  return callOk([&](InputClient& c) { c.SimulateMotionSwitch(state); });
}
int32_t KrvInputSimulateOperatorSwitch(void) { return callOk([](InputClient& c) { c.SimulateOperatorSwitch(); }); }

int32_t KrvInputMotionTutorial(char* bmpEnable, char* bmpDisable, int32_t size) {
  // A size of 0 has no room for a terminator, and a negative one would turn into a huge size_t in
  // the casts below.
  if (!bmpEnable || !bmpDisable || size <= 0) return kNotConnected;
  return callOk([&](InputClient& c) {
    // Emptied before the call, so a failure leaves two valid empty strings. Without a connection
    // this body does not run and the buffers keep their contents.
    bmpEnable[0] = bmpDisable[0] = '\0';
    std::string enable, disable;
    // Both texts are fetched into local strings first, so neither buffer is filled unless the
    // whole call succeeded.
    c.MotionTutorial(enable, disable);
    krv::clientapi::copyCut(enable, bmpEnable, static_cast<size_t>(size));
    krv::clientapi::copyCut(disable, bmpDisable, static_cast<size_t>(size));
  });
}

// Needs no proxy, so it also explains a failed attach. The code is reset to 0 as it is read, so a
// second call in a row gives 0 unless another call failed in between.
int32_t KrvInputLastCallError(void) { return connection().takeLastCallError(); }

}  // extern "C"

namespace krv::clientapi {

GameAttachment& gameAttachment() {
  static GameAttachment* a = new GameAttachment;  // never destroyed, as the connection
  return *a;
}

}  // namespace krv::clientapi
