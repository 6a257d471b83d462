// krvctl: a service tool for the cabinet's servers over the bus.
//   krvctl input status        driver, credits, price, modes, button word, last error
//   krvctl input coin          a simulated coin (mechanism 1)
//   krvctl input test          the operator switch, as a TEST press
//   krvctl input watch [N]     button word and axes every 100 ms until Ctrl-C (or N lines)
//   krvctl input driver [--raw] [--watch [N]]   the bound driver and its raw record
//   krvctl motion status       attachment, driver, washout, effects, command, feedback
//   krvctl motion pose X Y Z ROLL PITCH YAW    a direct position (m, rad)
//   krvctl motion effect FILE [AZIMUTH ELEVATION]   loads and plays an effect (degrees)
//   krvctl motion settle       stops washout and effects and settles the platform
//   krvctl motion watch [N]    the combined command and the actuator feedback as they change
//   krvctl motion attach [APP] | detach    what the start-up procedure does around a game
// Exit codes: 0 done, 1 the server refused the call, 2 bad arguments, 3 the server
// cannot be reached.
#include <CLI/CLI.hpp>

#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "common/command_line.h"
#include "common/store_access.h"
#include "input/client/input_client.h"
#include "input/input_interface.h"
#include "motion/client/motion_client.h"
#include "motion/client/motion_interface.h"

namespace {

// Counts of watch lines: a range a person can read (CLI11's NonNegativeNumber names the
// largest double as its upper end).
const CLI::Range kCountRange(0L, 1000000000L);

using krv::input::InputClient;
using krv::motion::MotionClient;

constexpr int kExitRefused = 1;
constexpr int kExitUnreachable = 3;
using krv::kExitUsage;

// A signal handler may write little more than a volatile sig_atomic_t, so it only sets this flag.
// The watch loops test it between rounds and then return normally.
volatile std::sig_atomic_t gInterrupted = 0;
void onInterrupt(int) { gInterrupted = 1; }

constexpr const char* kInputUsage =
    "usage: krvctl input status | coin | test | watch [count] | driver [--raw] [--watch [count]]\n"
    "  status  driver, credits, price, coin and volume mode, buttons, last error\n"
    "          (the last error is read without clearing it: a game still gets it)\n"
    "  coin    insert a simulated coin (while the operator console has the cabinet it is\n"
    "          counted but not credited)\n"
    "  test    press the operator switch (opens the operator console)\n"
    "  watch   show the button word and axes until interrupted\n"
    "  driver  the driver file and the record it last returned, field by field;\n"
    "          --raw: the record's 51 integers on one line; --watch: again on each change\n";
constexpr const char* kMotionUsage =
    "usage: krvctl motion status | pose X Y Z ROLL PITCH YAW | effect FILE [AZIMUTH ELEVATION]\n"
    "                     | settle | watch [count] | attach [APP] | detach\n"
    "  status  attachment, driver, washout, effects, command, feedback, last error\n"
    "          (the last error is read without clearing it: a game still gets it)\n"
    "  pose    a direct platform position: x, y, z in metres, roll, pitch, yaw in radians\n"
    "  effect  load an effect file and play it from a direction (degrees, default 0 0)\n"
    "  settle  stop washout and effects and lower the platform\n"
    "  watch   show the combined command and the actuator feedback as they change\n"
    "  attach  attach the motion object as a game would (default name \"krvctl\")\n"
    "  detach  detach it again (closes the driver)\n";
const std::string kUsage = std::string(kInputUsage) + kMotionUsage;

// The usage of the group a wrong command line is for ("input", "motion"), else all.
const char* usageFor(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "input") == 0) return kInputUsage;
  if (argc > 1 && std::strcmp(argv[1], "motion") == 0) return kMotionUsage;
  return kUsage.c_str();
}

// --- input ---

// The button word in words: pressed player buttons and operator switches, emergency stop.
std::string buttonNames(uint32_t b) {
  // Each name brings its own leading blank, so the result can be printed straight after the
  // number. Bits 0 and 3 set give " TRIG B3" from the first loop.
  std::string s;
  for (int i = 0; i < 16; ++i) {
    if (!(b & (1u << i))) continue;
    s += i == 0 ? " TRIG" : " B" + std::to_string(i);
  }
  for (int i = 0; i < 8; ++i) {
    // The first of these eight bits works the other way round: set means normal and clear means
    // emergency stop. It is therefore named in both states, while the other seven appear only when
    // set. A word of 0 still yields " EMO-STOP".
    bool set = b & (1u << (krv::input::KRVOP_EMO + i));
    if (i == 0) {
      s += set ? " EMO-normal" : " EMO-STOP";
    } else if (set) {
      s += std::string(" ") + krv::input::kOpButtonNames[i];
    }
  }
  return s;
}

const char* coinTypeName(int32_t t) {
  switch (t) {
    case krv::input::KRVCOIN_COIN: return "COIN";
    case krv::input::KRVCOIN_CARD: return "CARD";
    case krv::input::KRVCOIN_CREDIT: return "CREDIT";
    default: return "unknown";
  }
}

int inputStatus(InputClient& c) {
  bool bound = false;
  std::string driver = c.ServiceGetDriverInfo(&bound);
  int32_t credits = c.GetNumCoins();
  int32_t price = c.GetCoinsPerPlay();
  int32_t coinMode = c.GetCoinMode();
  int32_t coinType = c.GetCoinType();
  int32_t volumeMode = c.GetVolumeMode();
  int32_t volume = c.GetVolume();
  int32_t motion = c.GetMotionEnabled();
  // A look takes nothing from a game: the last error is left as it stands, and without a
  // driver GetJoyInfo (which would set error 77 for the game to find) is not called.
  int32_t lastError = c.ServicePeekLastError();
  krv::input::JoyReading j{};
  if (bound) j = c.GetJoyInfo();
  std::printf("driver:      %s (%s)\n", driver.empty() ? "-" : driver.c_str(), bound ? "loaded" : "not loaded");
  std::printf("credits:     %d\n", credits);
  std::printf("price:       %d coins per play%s\n", price, price == 0 ? " (free play)" : "");
  std::printf("coin mode:   %s\n", coinMode != 0 ? "CONTINUE" : "NORMAL");
  std::printf("coin type:   %s\n", coinTypeName(coinType));
  std::printf("volume mode: %s, volume %d\n", volumeMode != 0 ? "GAME" : "ATTRACT", volume);
  std::printf("motion:      %s\n", motion ? "enabled" : "disabled (emergency stop)");
  if (bound) {
    std::printf("buttons:     0x%08X%s\n", j.buttons, buttonNames(j.buttons).c_str());
    std::printf("axes:        x=%d y=%d z=%d pov=%d\n", j.x, j.y, j.z, static_cast<int32_t>(j.pov));
  } else {
    std::printf("buttons:     - (no driver)\n");
    std::printf("axes:        - (no driver)\n");
  }
  std::printf("last error:  %d\n", lastError);
  return 0;
}

// A count of 0 or less runs until a signal arrives. Every reading is printed, changed or not,
// unlike in the driver and motion watches.
int inputWatch(InputClient& c, long count) {
  // With the handlers in place, Ctrl-C ends the loop and the tool exits with 0 instead of being
  // killed.
  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);
  for (long n = 0; !gInterrupted && (count <= 0 || n < count); ++n) {
    krv::input::JoyReading j = c.GetJoyInfo();
    std::printf("x=%6d y=%6d z=%6d pov=%6d buttons=0x%08X%s\n", j.x, j.y, j.z, static_cast<int32_t>(j.pov), j.buttons,
                buttonNames(j.buttons).c_str());
    // Output into a pipe or file is buffered in blocks; the flush makes each line visible at once.
    std::fflush(stdout);
    // No pause follows the last line: a count of 3 sleeps twice.
    if (count <= 0 || n + 1 < count) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return 0;
}

// The bus's policy refuses a caller outside the group: said as what to do about it.
bool permissionDenied(const std::string& errorName) {
  if (errorName != "org.freedesktop.DBus.Error.AccessDenied") return false;
  std::fprintf(stderr, "krvctl: permission denied: join the group %s (adduser USER %s, then log in again) or run this as root\n",
               krv::kCabinetGroup, krv::kCabinetGroup);
  return true;
}

// The message and exit code for a failed call on the input server.
int inputCallFailed(const krv::input::CallError& e) {
  if (permissionDenied(e.errorName())) return kExitRefused;
  if (e.code() == krv::input::kResultUnreachable) {
    std::fprintf(stderr, "krvctl: the input server cannot be reached: %s\n", e.what());
    std::fprintf(stderr, "krvctl: is the bus running (KRV_BUS=%s) and KrvInput installed?\n",
                 std::getenv("KRV_BUS") ? std::getenv("KRV_BUS") : "system");
    return kExitUnreachable;
  }
  std::fprintf(stderr, "krvctl: the input server refused the call: %s (code 0x%08X)\n", e.what(),
               static_cast<uint32_t>(e.code()));
  return kExitRefused;
}

int runInput(const std::string& command, long count) {
  try {
    InputClient client;
    if (command == "status") return inputStatus(client);
    if (command == "coin") {
      // In raw mode (the operator console has the cabinet) the server announces the
      // coin (the console counts it) but gives no credit.
      const bool consoleOpen = client.ServiceGetJoyCalibrationMode() == 0;
      client.SimulateCoin();
      if (consoleOpen)
        std::printf("coin counted but not credited: the operator console has the cabinet; credits: %d\n",
                    client.GetNumCoins());
      else
        std::printf("coin inserted; credits: %d\n", client.GetNumCoins());
      return 0;
    }
    if (command == "test") {
      client.SimulateOperatorSwitch();
      std::printf("operator switch pressed\n");
      return 0;
    }
    return inputWatch(client, count);
  } catch (const krv::input::CallError& e) {
    return inputCallFailed(e);
  }
}

// --- input driver: the record the bound driver returns, for checking a board ---

struct DriverArgs {
  bool raw = false;
  bool watch = false;
  long count = 0;  // with --watch: stop after this many prints (0 = until interrupted)
};

// The hat as a direction: the eight steps by name, anything else in degrees.
std::string hatText(int32_t pov) {
  static constexpr const char* kDirections[] = {"up", "up-right", "right", "down-right",
                                                "down", "down-left", "left", "up-left"};
  // Tested first, because -1 would otherwise fall through and print as "-0.01 degrees (out of
  // range)".
  if (pov == -1) return "centred";
  // The value is in hundredths of a degree, clockwise from up, in steps of 45 degrees: 13500 /
  // 4500 = 3 gives "down-right". The upper bound keeps the index at 7 or below.
  if (pov >= 0 && pov < 36000 && pov % 4500 == 0) return kDirections[pov / 4500];
  char buf[48];
  // Values between the steps or outside the circle are shown as they are: 12345 prints "123.45
  // degrees" and 36000 prints "360.00 degrees (out of range)".
  std::snprintf(buf, sizeof buf, "%.2f degrees%s", pov / 100.0, pov < 0 || pov >= 36000 ? " (out of range)" : "");
  return buf;
}

// A switch field's meaning; drivers write exactly 0 or 1, so anything else is flagged.
std::string switchText(int32_t v, const char* on, const char* off) {
  if (v == 1) return on;
  if (v == 0) return off;
  return "not 0 or 1";
}

// Puts single blanks between the numbers and none at the ends; with n = 0 the result is empty.
std::string wordsText(const int32_t* v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? " " : "") + std::to_string(v[i]);
  return s;
}

// One line: the record's 51 integers in their byte order.
std::string driverRawLine(const krv::input::InputState& r) {
  int32_t words[krv::input::kInputStateWords];
  // Copies the record's bytes as they lie in memory, so the line follows the struct's layout. The
  // struct must be at least kInputStateWords integers long, with no padding among them, or the
  // words would no longer line up with its fields.
  std::memcpy(words, &r, sizeof words);
  return wordsText(words, krv::input::kInputStateWords);
}

// The record field by field: name, value, meaning.
std::string driverTable(const std::string& file, const krv::input::DriverState& d) {
  using namespace krv::input;
  const InputState& r = d.record;
  std::string out;
  // A text longer than its column is kept whole, and the blank added at the end still separates it
  // from the next one.
  auto pad = [](std::string text, size_t width) {
    if (text.size() < width) text.resize(width, ' ');
    return text + " ";
  };
  auto row = [&](const std::string& name, const std::string& value, const std::string& note = "") {
    // The columns take 22 + 1 and 14 + 1 characters, so notes start after 38 characters unless a
    // name or value is too long for its column.
    std::string l = pad(name, 22) + pad(value, 14) + note;
    // Cuts the padding off rows without a note, so that no line ends in blanks.
    l.erase(l.find_last_not_of(' ') + 1);
    out += l + "\n";
  };
  row("driver", file.empty() ? "-" : file, d.bound ? "(loaded)" : "(not loaded)");
  // Without a driver the record's fields mean nothing, so the table ends after the driver row and
  // this sentence.
  if (!d.bound) {
    out += "no driver is bound: the server runs without one and holds no record\n";
    return out;
  }
  row("valid", std::to_string(r.valid));
  row("numAxes", std::to_string(r.numAxes));
  // The names must keep pace with kMaxAxes: a larger value would leave null pointers at the end,
  // and the loop below builds a string from each entry.
  static constexpr const char* kAxisNames[kMaxAxes] = {"X", "Y", "throttle", "reserved"};
  for (int i = 0; i < kMaxAxes; ++i)
    row(std::string("axis ") + kAxisNames[i], std::to_string(r.axis[i]),
        "range " + std::to_string(r.axisMin[i]) + ".." + std::to_string(r.axisMax[i]));
  row("pov (hat)", std::to_string(r.pov), hatText(r.pov));
  row("numButtons", std::to_string(r.numButtons));
  std::string pressed;
  // Any value other than 0 counts as pressed here, and the names match those of buttonNames.
  // Buttons 0 and 3 give "pressed: TRIG B3".
  for (int i = 0; i < kMaxButtons; ++i)
    if (r.button[i]) pressed += (pressed.empty() ? "" : " ") + (i == 0 ? std::string("TRIG") : "B" + std::to_string(i));
  row("button 0..15", wordsText(r.button, kMaxButtons), pressed.empty() ? "none pressed" : "pressed: " + pressed);
  row("numMotionSwitches", std::to_string(r.numMotionSwitches));
  // 1 is the normal state and 0 the emergency stop, the same sense as the EMO bit in buttonNames.
  row("emo", std::to_string(r.emo), switchText(r.emo, "normal", "EMERGENCY STOP"));
  // This switch reads the other way round from AUX2 and AUX3: 1 means that motion is switched off.
  row("aux AUX1", std::to_string(r.aux[0]), switchText(r.aux[0], "motion switched off", "motion switch on"));
  row("aux AUX2", std::to_string(r.aux[1]), switchText(r.aux[1], "on", "off"));
  row("aux AUX3", std::to_string(r.aux[2]), switchText(r.aux[2], "on", "off"));
  row("numOpSwitches", std::to_string(r.numOpSwitches));
  static constexpr const char* kOpNames[] = {"TEST", "SERV", "VOLUP", "VOLDOWN"};
  // Runs over the four named switches only; the other four follow as plain numbers in a single
  // row.
  for (int i = 0; i < 4; ++i)
    row(std::string("opSwitch ") + kOpNames[i], std::to_string(r.opSwitch[i]),
        switchText(r.opSwitch[i], "pressed", "released"));
  row("opSwitch 4..7", wordsText(r.opSwitch + 4, 4), "reserved");
  row("numCoinMechs", std::to_string(r.numCoinMechs));
  // The mechanisms are numbered from 1 in the output, so coinCount[0] appears as "coinCount 1".
  for (int i = 0; i < kMaxCoinMechs; ++i)
    row("coinCount " + std::to_string(i + 1), std::to_string(r.coinCount[i]), "cumulative pulses");
  return out;
}

// The table needs a second call for the driver's file name, while the raw form uses the record
// alone. As the name is part of the text, a watch of the table also prints again when only the
// file changes.
std::string driverText(InputClient& c, const DriverArgs& a, const krv::input::DriverState& d) {
  if (a.raw) return driverRawLine(d.record) + "\n";
  return driverTable(c.ServiceGetDriverInfo(), d);
}

// Prints the record once, or with --watch again whenever it (or the binding) changes.
int inputDriver(InputClient& c, const DriverArgs& a) {
  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);
  // Starts empty, and the text never is, so the first round always prints.
  std::string previous;
  for (long prints = 0; !gInterrupted;) {
    krv::input::DriverState d = c.ServiceGetDriverState();
    std::string text = driverText(c, a, d);
    // Comparing the finished text is the whole change test: whatever the chosen form does not show
    // does not cause a new print.
    if (text != previous) {
      // Said once and on stderr, so that stdout carries nothing but the lines of integers for a
      // program that reads them.
      if (a.raw && !d.bound && prints == 0) std::fprintf(stderr, "krvctl: no input driver is bound\n");
      // A blank line separates one table from the next; raw records follow each other line by
      // line.
      std::printf("%s%s", prints > 0 && !a.raw ? "\n" : "", text.c_str());
      std::fflush(stdout);
      previous = text;
      ++prints;
    }
    // Tested after printing, so without --watch there is exactly one round. The count is of
    // prints, not of polls: --watch 2 waits for one change after the first print and then ends
    // without a pause.
    if (!a.watch || (a.count > 0 && prints >= a.count)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return 0;
}

int runInputDriver(const DriverArgs& a) {
  try {
    InputClient client;
    return inputDriver(client, a);
  } catch (const krv::input::CallError& e) {
    return inputCallFailed(e);
  }
}

// --- motion ---

struct MotionArgs {
  std::string command;
  // In the order X, Y, Z, ROLL, PITCH, YAW, in which main binds the arguments and SetPosition
  // takes them.
  std::array<float, 6> pose{};
  std::string file;
  std::vector<float> direction;  // empty or azimuth, elevation
  // For watch: the number of lines to print, with 0 for no limit.
  long count = 0;
  // Stays in force when attach is given no APP.
  std::string app = "krvctl";
};

std::string errorText(int32_t code) {
  // A code without a name gives a null pointer and is then printed as the bare number.
  const char* name = krv::motion::kmErrorName(code);
  return std::to_string(code) + (name ? std::string(" (") + name + ")" : std::string());
}

// Signs are always written, so 0.5 appears as "+0.5000". motionWatch compares this text, so a
// movement too small to alter the fourth decimal does not count as a change there.
std::string poseText(const std::array<double, 6>& v) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "x=%+.4f y=%+.4f z=%+.4f roll=%+.4f pitch=%+.4f yaw=%+.4f", v[0], v[1], v[2], v[3],
                v[4], v[5]);
  return buf;
}

std::string feedbackText(const krv::motion::MotionFeedback& f) {
  // The result is an error code when negative and otherwise the number of positions that came
  // back. With 3 the loop prints three values; with 0 the text is empty. The limit of 6 holds even
  // if the result is larger.
  if (f.result < 0) return "none (" + errorText(f.result) + ")";
  std::string s;
  char buf[32];
  for (int i = 0; i < 6 && i < f.result; ++i) {
    std::snprintf(buf, sizeof buf, "%s%+.3f", i ? " " : "", f.positions[size_t(i)]);
    s += buf;
  }
  return s;
}

// Only a warning: the caller sends its command all the same.
void warnIfDetached(MotionClient& c) {
  if (!c.ServiceGetStatus().attached)
    std::fprintf(stderr, "krvctl: the motion object is not attached, so nothing moves (krvctl motion attach)\n");
}

int motionStatus(MotionClient& c) {
  krv::motion::MotionStatus s = c.ServiceGetStatus();
  krv::motion::MotionCommandState cmd = c.ServiceGetCommand();
  krv::motion::MotionFeedback fb = c.ServiceGetFeedback();
  // No GetRange here: the driver's range query ends the three-crank platforms' turning
  // of x and y into tilt until the next attach, which a look at the status must not do.
  int32_t lastError = c.ServicePeekLastError();  // left for the game
  std::printf("attached:    %s\n",
              s.attached ? ("\"" + s.appName + "\"").c_str()
                         : "no: the platform follows no game's calls, and the game's motion calls fail "
                           "(krvcabinet attaches it when it starts a game; by hand: krvctl motion attach APP)");
  std::printf("driver:      %s (%s)\n", s.driverFile.empty() ? "-" : s.driverFile.c_str(),
              s.driverOpen ? "open" : "not open");
  std::printf("washout:     %s\n", s.washoutOn ? "running" : "off");
  std::printf("effects:     %d loaded%s\n", s.effects, s.effectPlaying ? ", one playing" : "");
  std::printf("command:     %s\n", poseText(cmd.command).c_str());
  std::printf("reach:       %d %d %d %d %d %d\n", cmd.reach[0], cmd.reach[1], cmd.reach[2], cmd.reach[3], cmd.reach[4],
              cmd.reach[5]);
  std::printf("sends:       %u\n", cmd.sends);
  std::printf("feedback:    %s\n", feedbackText(fb).c_str());
  std::printf("last error:  %s\n", errorText(lastError).c_str());
  return 0;
}

// Prints a line only when the text differs from the last one printed. The count is of printed
// lines, so with a platform at rest the loop may wait for as long as nothing changes.
int motionWatch(MotionClient& c, long count) {
  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);
  std::string previous;
  for (long lines = 0; !gInterrupted && (count <= 0 || lines < count);) {
    // Command and feedback come from two calls one after the other, so a line does not show a
    // single instant.
    krv::motion::MotionCommandState cmd = c.ServiceGetCommand();
    krv::motion::MotionFeedback fb = c.ServiceGetFeedback();
    std::string line = "command " + poseText(cmd.command) + "  feedback " + feedbackText(fb);
    if (line != previous) {
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
      previous = line;
      ++lines;
      // Leaves at once after the last line; the loop condition would end it too, but only after
      // another pause.
      if (count > 0 && lines >= count) break;
    }
    // A change that comes and goes between two polls, 20 ms and the calls apart, is not seen.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

int runMotion(const MotionArgs& a) {
  try {
    MotionClient client;
    if (a.command == "status") return motionStatus(client);
    if (a.command == "pose") {
      warnIfDetached(client);
      const auto& p = a.pose;
      client.SetPosition(p[0], p[1], p[2], p[3], p[4], p[5]);
      krv::motion::MotionCommandState cmd = client.ServiceGetCommand();
      std::printf("command: %s\n", poseText(cmd.command).c_str());
      return 0;
    }
    if (a.command == "effect") {
      // The server would answer a missing or unreadable file as one without valid frames.
      if (std::FILE* f = std::fopen(a.file.c_str(), "rb")) {
        std::fclose(f);
      } else {
        std::fprintf(stderr, "krvctl: %s: cannot be read: %s\n", a.file.c_str(), std::strerror(errno));
        return kExitUsage;
      }
      warnIfDetached(client);
      std::error_code ec;
      // The server runs in another folder: it gets the file's full path.
      const std::string path = std::filesystem::absolute(a.file, ec).string();
      const int32_t handle = client.LoadEffect(ec ? a.file : path);
      if (handle < 0) {
        std::fprintf(stderr, "krvctl: %s: no valid effect frames: %s\n", a.file.c_str(),
                     errorText(client.GetLastError()).c_str());
        return kExitRefused;
      }
      const float azimuth = a.direction.size() == 2 ? a.direction[0] : 0.0f;
      const float elevation = a.direction.size() == 2 ? a.direction[1] : 0.0f;
      client.PlayEffect(handle, azimuth, elevation);
      const int32_t result = client.GetLastError();
      if (result != krv::motion::KM_SUCCESS) {
        std::fprintf(stderr, "krvctl: the effect did not start: %s\n", errorText(result).c_str());
        return kExitRefused;
      }
      std::printf("effect %d playing from azimuth %g, elevation %g\n", handle, azimuth, elevation);
      return 0;
    }
    if (a.command == "settle") {
      client.Settle();
      std::printf("settling\n");
      return 0;
    }
    if (a.command == "attach") {
      client.Attach(a.app, 0, 0);
      const int32_t result = client.GetLastError();
      krv::motion::MotionStatus s = client.ServiceGetStatus();
      std::printf("attached \"%s\": driver %s, washout %s, result %s\n", a.app.c_str(),
                  s.driverOpen ? "open" : "not open", s.washoutOn ? "running" : "off", errorText(result).c_str());
      return 0;
    }
    if (a.command == "detach") {
      client.Detach();
      const int32_t result = client.GetLastError();
      std::printf("detached, result %s\n", errorText(result).c_str());
      return 0;
    }
    return motionWatch(client, a.count);
  } catch (const krv::motion::CallError& e) {
    if (permissionDenied(e.errorName())) return kExitRefused;
    if (e.code() == krv::motion::kResultUnreachable) {
      std::fprintf(stderr, "krvctl: the motion server cannot be reached: %s\n", e.what());
      std::fprintf(stderr, "krvctl: is the bus running (KRV_BUS=%s) and KrvMotion installed?\n",
                   std::getenv("KRV_BUS") ? std::getenv("KRV_BUS") : "system");
      return kExitUnreachable;
    }
    std::fprintf(stderr, "krvctl: the motion server refused the call: %s (code 0x%08X)\n", e.what(),
                 static_cast<uint32_t>(e.code()));
    return kExitRefused;
  }
}

// The first word that names no command where one is expected ("krvctl input dance"),
// or an option no level knows, which CLI11 would only report as a missing subcommand;
// empty when there is none.
std::string unknownCommand(CLI::App& app, int argc, char** argv) {
  CLI::App* level = &app;
  std::string path = "krvctl";
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const bool number = word.size() > 1 && word[0] == '-' && (std::isdigit(static_cast<unsigned char>(word[1])) || word[1] == '.');
    if (word.size() > 1 && word[0] == '-' && !number) {
      if (!level->get_option_no_throw(word.substr(0, word.find('=')))) return "unknown option '" + word + "' for '" + path + "'";
      continue;  // its value, if any, is CLI11's to judge
    }
    if (word.empty() || (word[0] == '-' && !number)) return {};
    std::vector<CLI::App*> commands = level->get_subcommands({});
    if (commands.empty()) return {};
    std::string names;
    CLI::App* next = nullptr;
    for (CLI::App* c : commands) {
      names += (names.empty() ? "" : ", ") + c->get_name();
      if (c->get_name() == word) next = c;
    }
    if (!next) return "unknown command '" + word + "' for '" + path + "' (it knows " + names + ")";
    level = next;
    path += " " + word;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"krvctl: a service tool for the cabinet's servers over the bus", "krvctl"};
  app.require_subcommand(1, 1);

  std::string inputCommand;
  long inputCount = 0;
  CLI::App* input = app.add_subcommand("input", "the input server KrvInput");
  input->require_subcommand(1, 1);
  for (const char* name : {"status", "coin", "test"})
    input->add_subcommand(name)->callback([&inputCommand, name] { inputCommand = name; });
  CLI::App* inputWatchCmd = input->add_subcommand("watch");
  inputWatchCmd->add_option("count", inputCount)->check(kCountRange);
  inputWatchCmd->callback([&] { inputCommand = "watch"; });
  DriverArgs driverArgs;
  CLI::App* inputDriverCmd = input->add_subcommand("driver");
  inputDriverCmd->add_flag("--raw", driverArgs.raw);
  inputDriverCmd->add_option("--watch", driverArgs.count)->expected(0, 1)->default_str("0")->check(CLI::NonNegativeNumber);
  inputDriverCmd->callback([&] {
    inputCommand = "driver";
    driverArgs.watch = inputDriverCmd->count("--watch") > 0;
  });

  MotionArgs m;
  CLI::App* motion = app.add_subcommand("motion", "the motion server KrvMotion");
  motion->require_subcommand(1, 1);
  for (const char* name : {"status", "settle", "detach"})
    motion->add_subcommand(name)->callback([&m, name] { m.command = name; });
  CLI::App* pose = motion->add_subcommand("pose");
  pose->add_option("X", m.pose[0])->required();
  pose->add_option("Y", m.pose[1])->required();
  pose->add_option("Z", m.pose[2])->required();
  pose->add_option("ROLL", m.pose[3])->required();
  pose->add_option("PITCH", m.pose[4])->required();
  pose->add_option("YAW", m.pose[5])->required();
  pose->callback([&] { m.command = "pose"; });
  CLI::App* effect = motion->add_subcommand("effect");
  effect->add_option("FILE", m.file)->required();
  effect->add_option("direction", m.direction)->expected(2);
  effect->callback([&] { m.command = "effect"; });
  CLI::App* motionWatchCmd = motion->add_subcommand("watch");
  motionWatchCmd->add_option("count", m.count)->check(kCountRange);
  motionWatchCmd->callback([&] { m.command = "watch"; });
  CLI::App* attach = motion->add_subcommand("attach");
  attach->add_option("APP", m.app);
  attach->callback([&] { m.command = "attach"; });

  app.set_version_flag("--version", krv::versionText("krvctl"));
  if (std::string unknown = unknownCommand(app, argc, argv); !unknown.empty()) {
    std::fprintf(stderr, "krvctl: %s\n%s", unknown.c_str(), usageFor(argc, argv));
    return kExitUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(kUsage.c_str(), stdout);
    std::fputs("usage: krvctl --help | --version\n"
               "Exit status: 0 done, 1 the server refused the call (or the bus refused this user),\n"
               "2 wrong usage, 3 the server cannot be reached.\n",
               stdout);
    return 0;
  } catch (const CLI::CallForVersion& e) {
    std::printf("%s\n", e.what());
    return 0;
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "krvctl: %s\n%s", e.what(), usageFor(argc, argv));
    return kExitUsage;
  }
  if (input->parsed()) return inputCommand == "driver" ? runInputDriver(driverArgs) : runInput(inputCommand, inputCount);
  return runMotion(m);
}
