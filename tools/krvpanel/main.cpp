// krvpanel: the virtual cabinet panel of a development PC. Shows the cabinet's controls
// and lamps, feeds the in_virtual input driver through this cabinet's panel block, and
// shows what the input and motion servers report. With --script it plays a session by
// itself and ends with its result (see session_script.h).
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "common/command_line.h"
#include "console/display/back_buffer.h"
#include "input/drivers/virtual/panel_block.h"
#include "platform/debug_out.h"
#include "tools/krvpanel/cabinet_status.h"
#include "tools/krvpanel/motion_watch.h"
#include "tools/krvpanel/panel_input.h"
#include "tools/krvpanel/panel_view.h"
#include "tools/krvpanel/panel_window.h"
#include "tools/krvpanel/screen_capture.h"
#include "tools/krvpanel/script_runner.h"
#include "tools/krvpanel/session_script.h"

namespace {

using namespace krv;
using namespace krv::panel;

// The handler does nothing but set this flag, which is the kind of object a signal handler may
// write. The loop in main tests it once per pass, and after the loop it tells an interrupted
// session from a finished one.
volatile std::sig_atomic_t gStop = 0;
void onStop(int) { gStop = 1; }

// kExitInterrupted is given only when a signal stops a script that is still running; without a
// script, SIGTERM or SIGINT ends the panel with 0.
constexpr int kExitPassed = 0, kExitFailed = 1, kExitInterrupted = 3;  // wrong usage: kExitUsage (2)

// The motion server's readings as a table: time, pose, actuators.
class MotionRecording {
 public:
  // If the file cannot be opened, the stream tests false, and the header and later rows are
  // skipped without a message.
  explicit MotionRecording(const std::string& path) : out_(path) {
    if (out_) out_ << "ms,x,y,z,roll,pitch,yaw,a0,a1,a2,a3,a4,a5\n";
  }
  // Readings taken while the motion server is not running add no row, so the ms column can jump.
  void add(uint64_t ms, const MotionStatus& m) {
    if (!out_ || !m.running) return;
    out_ << ms;
    for (double v : m.pose) out_ << ',' << v;
    // Fills up to six columns so that rows match the header: with actuatorCount 4, a4 and a5 are
    // written as 0. A 0 can therefore also mean that no value was reported.
    for (int i = 0; i < 6; ++i) out_ << ',' << (i < m.actuatorCount ? m.actuators[i] : 0.0);
    out_ << '\n';
    // Flushed row by row, so the rows written so far survive if the process is killed.
    out_.flush();
  }

 private:
  std::ofstream out_;
};

// What a script does: presses on the panel, frames into the frame folder, log lines.
class SessionActions final : public ScriptActions {
 public:
  // Apart from the folder name and the callback, this keeps references, so the input, back buffer
  // and screen must outlive it; main declares them first.
  SessionActions(PanelInput& input, std::string frames, std::function<void()> redraw, const console::BackBuffer& back,
                 const ScreenCapture& screen)
      : input_(input), frames_(std::move(frames)), redraw_(std::move(redraw)), back_(back), screen_(screen) {}

  void press(const PanelControl& c) override { input_.press(c); }
  void release(const PanelControl& c) override { input_.release(c); }
  void setAxis(int axis, int offset) override { input_.setAxis(axis, offset); }
  void setHat(uint32_t direction) override { input_.setHat(direction); }
  void log(const std::string& line) override { platform::debugOut("krvpanel: %s", line.c_str()); }
  // Writes up to two files under one number: the first shot, if named "end", gives
  // 000-end-panel.png from the back buffer and 000-end.png from the screen. The second is left out
  // when there is no screen to capture.
  void shot(const std::string& name) override {
    // The frame as it stands now, on the window too, so the screen shows it as well.
    redraw_();
    // Gives the frame just presented time to reach the screen before it is captured.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    char number[16];
    std::snprintf(number, sizeof number, "%03d-", shots_++);
    const std::string base = frames_ + "/" + number + name;
    if (!back_.writePng(base + "-panel.png")) platform::debugOut("krvpanel: cannot write %s-panel.png", base.c_str());
    std::string error;
    if (screen_.ok() && !screen_.writePng(base + ".png", &error))
      platform::debugOut("krvpanel: cannot capture the screen: %s", error.c_str());
  }

 private:
  PanelInput& input_;
  std::string frames_;
  std::function<void()> redraw_;
  const console::BackBuffer& back_;
  const ScreenCapture& screen_;
  int shots_ = 0;
};

// The extra %c catches trailing text: "640,0" converts two items and passes, "640,0x" converts
// three and "640" only one, so both fail. x and y may already be changed when it returns false.
bool parsePosition(const char* text, int& x, int& y) {
  char tail = 0;
  return std::sscanf(text, "%d,%d%c", &x, &y, &tail) == 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string scriptPath, frames = ".";
  int x = 640, y = 0;
  std::string position;
  CLI::App app{"The virtual cabinet panel: keys and mouse become the cabinet's buttons, coins, switches\n"
               "and stick (through the in_virtual driver); it shows credits, game state, lamps and the\n"
               "motion platform.",
               "krvpanel"};
  app.add_option("--script", scriptPath, "play the session in FILE, then end: 0 when it went as scripted, 1 when not")
      ->type_name("FILE");
  app.add_option("--frames", frames,
                 "where shot steps write PNG frames, and the motion recording motion.csv (default: the current folder)")
      ->type_name("DIR");
  // The validator does the real work: it writes x and y through its captures, and an empty string
  // returned means the text is accepted. `position` only receives the text.
  app.add_option("--position", position, "the window's place on the screen (default 640,0: beside the console's window)")
      ->type_name("X,Y")
      ->check(CLI::Validator([&x, &y](std::string& text) -> std::string { return parsePosition(text.c_str(), x, y) ? "" : "not X,Y: " + text; },
                             "X,Y"));
  krv::addVersionFlag(app);
  if (int status = krv::parseCommandLine(app, argc, argv); status >= 0) return status;

  // Stays null without --script, and the code below tests it to tell the two modes apart. The
  // script is parsed before the panel block is opened, so a bad one ends the program without
  // touching the cabinet's controls.
  std::unique_ptr<ScriptRunner> runner;
  if (!scriptPath.empty()) {
    std::ifstream in(scriptPath);
    if (!in) {
      std::fprintf(stderr, "krvpanel: cannot read the script \"%s\"\n", scriptPath.c_str());
      return kExitUsage;
    }
    std::stringstream text;
    text << in.rdbuf();
    ParsedScript script = parseScript(text.str());
    if (!script.ok()) {
      std::fprintf(stderr, "krvpanel: %s: %s\n", scriptPath.c_str(), script.error.c_str());
      return kExitUsage;
    }
    runner = std::make_unique<ScriptRunner>(std::move(script.steps));
    // With an error code the call does not throw; an existing folder is no error.
    std::error_code ec;
    std::filesystem::create_directories(frames, ec);
  }

  std::string error;
  auto panel = input::virtualpanel::PanelMapping::open(&error);
  if (!panel) {
    std::fprintf(stderr, "krvpanel: %s\n", error.c_str());
    return kExitFailed;
  }
  std::signal(SIGTERM, onStop);
  std::signal(SIGINT, onStop);
  // Writing to a closed pipe or socket then returns an error instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);

  PanelInput input(panel->block());
  PanelWindow window(x, y);
  if (!window.ok()) {
    // A session can still run and write its panel frames without a window.
    platform::debugOut("krvpanel: %s", window.setupError().c_str());
    if (!runner) return kExitFailed;
  }
  BusStatusSource source;
  // Must be declared after `source`: locals are destroyed in reverse order, so the poller ends its
  // reading and joins its thread while the source still exists.
  StatusPoller poller(source, 100);
  PanelView view;
  console::BackBuffer back(kPanelWidth, kPanelHeight);
  MotionWatch motion;
  std::unique_ptr<MotionRecording> recording;
  if (runner) recording = std::make_unique<MotionRecording>(frames + "/motion.csv");

  const auto start = std::chrono::steady_clock::now();
  auto now = [&] {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  };
  PanelPicture picture;
  // Refreshes only what comes from the panel block, and the note. The status and the two window
  // fields are set by the loop and keep their values between calls.
  auto gather = [&] {
    const auto& b = panel->block();
    using input::virtualpanel::load;
    picture.switches = load(b.switches);
    picture.buttons = load(b.buttons);
    for (int i = 0; i < 3; ++i) picture.axes[i] = load(b.axisOffset[i]);
    picture.output = load(b.output);
    picture.boardOpen = load(b.driverOpen) != 0;
    picture.note = runner ? runner->note() : "Keys: T test, S service, +/- volume, 1/2 coins, E stop, M motion, Space Z X C V B";
  };
  auto redraw = [&] {
    gather();
    view.draw(back.context(), picture);
  };
  // Also the callback for shots: it gathers again, so block changes made since the pass began are
  // in the saved frame.
  auto show = [&] {
    redraw();
    window.present(back);
  };
  ScreenCapture screen;
  SessionActions actions(input, frames, show, back, screen);

  // Matches the count before the poller's first reading, so the empty initial status is never
  // recorded.
  uint64_t lastReading = 0;
  int exitCode = kExitPassed;
  while (!gStop) {
    if (window.ok() && !window.handleEvents(input)) break;
    const uint64_t t = now();
    picture.status = poller.latest();
    // The loop runs about three times per 100 ms reading, so the count keeps one reading from
    // being added twice. `t` is when this pass saw the reading, not when it was taken.
    if (picture.status.readings != lastReading) {
      lastReading = picture.status.readings;
      motion.add(t, picture.status.motion);
      if (recording) recording->add(t, picture.status.motion);
    }
    gather();
    if (runner && runner->watchesConsoleWindow()) picture.consoleWindow = screen.window(kConsoleWindowTitle);
    if (runner && runner->watchesSelectionWindow()) picture.selectionWindow = screen.window(kSelectionWindowTitle);
    // Runs after the status, block and window fields are refreshed, so the script judges the
    // current picture. The closing shot is taken before the controls are released below.
    if (runner && runner->advance(t, picture, motion, actions) != ScriptRunner::Result::kRunning) {
      actions.shot("end");
      if (runner->result() == ScriptRunner::Result::kPassed) {
        platform::debugOut("krvpanel: session passed");
      } else {
        platform::debugOut("krvpanel: session FAILED: %s", runner->failure().c_str());
        exitCode = kExitFailed;
      }
      break;
    }
    show();
    // Counts from the start of the pass: if the work took 10 ms it sleeps about 23, and if it took
    // 40 it goes on at once, without making up the lost time.
    std::this_thread::sleep_until(start + std::chrono::milliseconds(t + 33));
  }
  // A signal that arrives as the script finishes leaves the passed or failed code in place.
  if (gStop && runner && runner->result() == ScriptRunner::Result::kRunning) {
    platform::debugOut("krvpanel: session interrupted at: %s", runner->note().c_str());
    exitCode = kExitInterrupted;
  }
  // Nothing stays pressed on the cabinet once the panel is gone.
  for (const PanelControl& c : panelControls()) input.release(c);
  return exitCode;
}
