/* The demo game of a development cabinet, built only on the three client libraries:
   input (credits, controls, watchdog), motion (the platform) and link.

   Attract mode shows the credit on standard output (and in a small window when there is
   a display) until a play is paid for and the trigger is pressed; then it drives one
   scripted lap at 60 frames a second: the vehicle's motion goes to the motion server
   every frame, a bump effect plays on the way, the joystick steers, and the watchdog is
   pulsed. The play ends with EndPlay and the game exits. Throughout, the cabinet's
   system messages are read every frame without blocking: a coin lights the screen up
   and is named, a volume step re-reads the volume, a notice is shown while it lasts.

   Exit status: 0 after a play, 1 when the input server cannot be reached (at the start,
   or for 5 s on end later: its bus is gone, say), 2 for a bad
   command line, 3 when no play was paid within --attract-seconds, 4 when asked to close
   (SIGTERM, SIGINT, or the window) before the end. */
#define _XOPEN_SOURCE 700

#include <errno.h>
#include <korvane/krv_input_api.h>
#include <korvane/krv_motion_api.h>
#include <korvane/krv_net_c.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "game_screen.h"
#include "lap_script.h"

enum { EXIT_PLAYED = 0, EXIT_NO_INPUT = 1, EXIT_USAGE = 2, EXIT_NO_PLAY = 3, EXIT_CLOSED = 4 };

static const int kFrameHz = 60;
static const int kAttractHz = 10;
static const int kWatchdogMs = 3000;
/* Calls failing this long mean the server is lost for good (a server that crashed is
   started again by the next call at once). */
static const double kServerLostSeconds = 5.0;

typedef struct Options {
  const char* game;
  const char* effect;
  double lapSeconds;     /* real seconds for the scripted lap */
  double attractSeconds; /* 0: wait for a play for ever */
  int autoStart;         /* start as soon as a play is paid, without the trigger */
  int headless;
} Options;

static volatile sig_atomic_t closeRequested;
static void onClose(int signal) {
  (void)signal;
  closeRequested = 1;
}

static void printUsage(FILE* to) {
  fprintf(to,
          "usage: krvdemogame [--game KEY] [--effect FILE] [--lap-seconds S] [--attract-seconds S]\n"
          "                   [--auto-start] [--headless]\n"
          "  --game KEY          game key under Software\\Korvane\\Apps (default \"demo\")\n"
          "  --effect FILE       the bump effect (default: bump.txt beside the program or in\n"
          "                      ../share/korvane/demo-game/)\n"
          "  --lap-seconds S     how long the lap takes (default: the script's 17 s)\n"
          "  --attract-seconds S give up when no play is paid within S seconds (default: never)\n"
          "  --auto-start        start when a play is paid, without waiting for the trigger\n"
          "  --headless          no window, standard output only\n");
}

/* The version --version prints: the build's, or a note when built from the copied sources. */
#ifndef KRV_VERSION
#define KRV_VERSION "(built from the installed sources)"
#endif

static int usage(const char* argument) {
  fprintf(stderr, "krvdemogame: %s '%s'\n", argument && argument[0] == '-' ? "unknown option or bad value for" : "unexpected argument",
          argument ? argument : "");
  printUsage(stderr);
  return EXIT_USAGE;
}

/* 1 when the options are good; else 0 with the argument at fault in *bad. */
static int parseOptions(int argc, char** argv, Options* o, const char** bad) {
  o->game = "demo";
  o->effect = NULL;
  o->lapSeconds = lapDuration();
  o->attractSeconds = 0;
  o->autoStart = 0;
  o->headless = 0;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : NULL;
    char* end = NULL;
    *bad = a;
    if (strcmp(a, "--game") == 0 && value) {
      o->game = value;
      ++i;
    } else if (strcmp(a, "--effect") == 0 && value) {
      o->effect = value;
      ++i;
    } else if (strcmp(a, "--lap-seconds") == 0 && value) {
      o->lapSeconds = strtod(value, &end);
      if (*end || o->lapSeconds <= 0 || o->lapSeconds > 3600) return 0;
      ++i;
    } else if (strcmp(a, "--attract-seconds") == 0 && value) {
      o->attractSeconds = strtod(value, &end);
      if (*end || o->attractSeconds < 0) return 0;
      ++i;
    } else if (strcmp(a, "--auto-start") == 0) {
      o->autoStart = 1;
    } else if (strcmp(a, "--headless") == 0) {
      o->headless = 1;
    } else {
      return 0;
    }
  }
  return 1;
}

/* The bump effect: as given, else beside the program, else in the installed data folder.
   The motion server opens the file, so it gets a full path. */
static int findEffect(const char* given, char* path, size_t size) {
  if (given) {
    if (!realpath(given, path)) snprintf(path, size, "%s", given); /* the server reports it */
    return 1;
  }
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 0;
  self[n] = '\0';
  char* slash = strrchr(self, '/');
  if (!slash) return 0;
  *slash = '\0';
  const char* candidates[] = {"%s/bump.txt", "%s/../share/korvane/demo-game/bump.txt"};
  for (size_t i = 0; i < sizeof candidates / sizeof candidates[0]; ++i) {
    char guess[PATH_MAX + 64];
    snprintf(guess, sizeof guess, candidates[i], self);
    if (realpath(guess, path)) return 1;
  }
  return 0;
}

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + t.tv_nsec * 1e-9;
}

/* Sleeps until the next frame of a fixed-rate loop. */
static void waitFrame(struct timespec* next, int hz) {
  next->tv_nsec += 1000000000L / hz;
  if (next->tv_nsec >= 1000000000L) {
    next->tv_nsec -= 1000000000L;
    ++next->tv_sec;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, next, NULL) == EINTR && !closeRequested) {
  }
}

static int triggerPressed(void) {
  KrvInputJoyBlock block;
  return KrvInputGetJoyInfo(&block) == 0 && block.buttons[KRVJOY_TRIG] == 0x80;
}

/* Cabinets on the link whose table entry is active (this one included). */
static int linkedCabinets(KrvNetObject* net) {
  int32_t entries = 0, count = 0;
  if (!net || KrvNet_GetEnumCabinets(net, &entries) != KN_SUCCESS) return 1;
  for (int32_t i = 0; i < entries; ++i) {
    int32_t id = 0, active = 0;
    if (KrvNet_GetEnumCabinetID(net, i, &id) == KN_SUCCESS && id != 0 && KrvNetIsActive(net, id, &active) == KN_SUCCESS &&
        active)
      ++count;
  }
  return count > 0 ? count : 1;
}

/* The system messages that arrived since the last frame; never blocks. */
static void takeMessages(GameView* view) {
  KrvInputMessage m;
  if (view->coinFlash > 0) --view->coinFlash;
  while (KrvInputPollMessage(&m) == 1) {
    switch (m.message) {
      case KRV_COIN_MSG:
        view->coinFlash = 6;
        if (m.wParam == 0)
          screenSay("COIN service credit");
        else
          screenSay("COIN mechanism %u (+%d)", (unsigned)m.wParam, (int)m.lParam);
        break;
      case KRV_VOLUME_MSG: {
        int volume = KrvInputGetVolume();
        if (volume >= 0) view->volume = volume;
        screenSay("VOLUME %d%%", view->volume);
        break;
      }
      case KRV_MESSAGE:
        view->notice = m.lParam ? (int)m.wParam : 0;
        if (m.lParam)
          screenSay("NOTICE %s", m.wParam == KRV_NOTICE_EMERGENCY_STOP ? "EMERGENCY STOP" : "MOTION SWITCH OFF");
        break;
      case KRV_OPCONS_MSG:
        screenSay("operator console requested");
        break;
      default:
        break;
    }
  }
}

static void viewCredits(GameView* view, KrvNetObject* net) {
  view->credits = KrvInputNumCoins();
  view->price = KrvInputCoinsPerPlay();
  view->motionEnabled = KrvInputGetMotionEnabled() != 0;
  view->cabinets = linkedCabinets(net);
}

/* Whether the calls have failed for longer than kServerLostSeconds; `since` is when the
   failures began (0: the last call went through). */
static int serverLost(int failed, double* since) {
  if (!failed) {
    *since = 0;
    return 0;
  }
  if (*since == 0) *since = now();
  return now() - *since > kServerLostSeconds;
}

/* Attract mode: until a play is paid (and the trigger pressed). 1 when a play starts,
   -1 when the input server is lost. */
static int attract(const Options* o, GameView* view, KrvNetObject* net) {
  struct timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  double start = now();
  int shownCredits = -1, shownPrice = -1, shownReady = -1;
  double failingSince = 0;
  view->mode = MODE_ATTRACT;
  view->lap = NULL;
  KrvInputSetVolumeMode(KRVVOL_ATTRACT);
  while (!closeRequested && !screenQuitRequested()) {
    takeMessages(view);
    viewCredits(view, net);
    if (serverLost(view->credits == KRV_INPUT_CALL_FAILED, &failingSince)) {
      screenSay("ATTRACT the input server was lost (0x%08X)", (unsigned)KrvInputLastCallError());
      return -1;
    }
    int ready = KrvInputSufficientCredit() == 1;
    if (view->credits != shownCredits || view->price != shownPrice || ready != shownReady) {
      screenSay("ATTRACT credits %d of %d: %s", view->credits, view->price,
                ready ? (o->autoStart ? "starting" : "press the trigger to start") : "insert coin");
      shownCredits = view->credits;
      shownPrice = view->price;
      shownReady = ready;
    }
    if (ready && (o->autoStart || triggerPressed())) {
      KrvInputDeductPlay();
      int32_t refused = KrvInputLastError();
      if (refused == KRV_INPUT_ERROR_DEDUCT_PLAY) {
        screenSay("ATTRACT the play was refused (error %d)", refused);
        shownReady = -1;
      } else {
        return 1;
      }
    }
    if (o->attractSeconds > 0 && now() - start > o->attractSeconds) {
      screenSay("ATTRACT no play within %.0f s", o->attractSeconds);
      return 0;
    }
    screenShow(view);
    KrvNetUpdate(net); /* without a link object the game plays on alone */
    waitFrame(&next, kAttractHz);
  }
  return 0;
}

/* One lap at 60 frames a second. 1 when it ran to its end, -1 when the input server
   was lost. */
static int play(const Options* o, GameView* view, KrvNetObject* net, int32_t bump) {
  LapState lap;
  LapMotion motion;
  KrvInputJoyBlock joy;
  lapStart(&lap);
  view->mode = MODE_PLAY;
  view->lap = &lap;
  const double scriptPerFrame = lapDuration() / o->lapSeconds / kFrameHz;
  const char* shownSegment = NULL;
  int frames = 0, washoutCalls = 0, pulses = 0;
  double failingSince = 0;
  struct timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  while (!lap.finished) {
    if (closeRequested || screenQuitRequested()) return 0;
    takeMessages(view);
    double steer = 0;
    if (KrvInputGetJoyInfo(&joy) == 0) {
      view->steer = joy.x;
      steer = joy.x / 100.0;
    }
    lapStep(&lap, scriptPerFrame, steer, &motion);
    if (KrvMotionSetWashoutParams(motion.angles, motion.rates, motion.accelerations) == 0) ++washoutCalls;
    if (lap.bumpDue && bump >= 0) KrvMotionPlayEffect(bump, 0.0f, 0.0f);
    const int pulsed = KrvInputPulseWatchdog() == 0;
    if (pulsed) ++pulses;
    if (serverLost(!pulsed, &failingSince)) {
      screenSay("PLAY the input server was lost (0x%08X)", (unsigned)KrvInputLastCallError());
      return -1;
    }
    if (lapSegmentName(&lap) != shownSegment) {
      shownSegment = lapSegmentName(&lap);
      screenSay("PLAY %5.1f s  %-10s speed %5.1f m/s  steer %4d%s", lap.time, shownSegment, lap.speed, view->steer,
                lap.bumpDue ? "  BUMP" : "");
    }
    if (++frames % kFrameHz == 0) {
      viewCredits(view, net);
      KrvNetSetCountdownTimer(net, (int32_t)((lapDuration() - lap.time) * 1000 * o->lapSeconds / lapDuration()));
      KrvNetUpdate(net);
    }
    screenShow(view);
    waitFrame(&next, kFrameHz);
  }
  screenSay("PLAY lap done: %d frames, %d motion updates, %d watchdog pulses", frames, washoutCalls, pulses);
  return 1;
}

int main(int argc, char** argv) {
  Options o;
  const char* bad = NULL;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      printUsage(stdout);
      return EXIT_PLAYED;
    }
    if (strcmp(argv[i], "--version") == 0) {
      printf("krvdemogame (Korvane) %s\n", KRV_VERSION);
      return EXIT_PLAYED;
    }
  }
  if (!parseOptions(argc, argv, &o, &bad)) return usage(bad);
  struct sigaction closing = {0};
  closing.sa_handler = onClose;
  sigaction(SIGTERM, &closing, NULL);
  sigaction(SIGINT, &closing, NULL);

  /* Before attaching, so that no message is missed; the game plays on without them. */
  if (KrvInputOpenMessages() != KRV_SUCCESS) fprintf(stderr, "krvdemogame: no system messages (no bus)\n");
  const int attached = KrvInputAttach(o.game, 0, 0);
  /* The server closes a game whose key is not set up while it attaches, and says so
     in the result: that is the cause to show, not an unreachable server. */
  if (attached == KRV_INPUT_ERROR_NOT_SET_UP || closeRequested) {
    fprintf(stderr,
            "krvdemogame: the input server closed the game \"%s\" as it attached: is it set up under "
            "Software\\Korvane\\Apps (launchGame)?\n",
            o.game);
    KrvInputDetach();
    return EXIT_CLOSED;
  }
  if (attached != 0) {
    fprintf(stderr, "krvdemogame: the input server cannot be reached (0x%08X)\n", (unsigned)KrvInputLastCallError());
    return EXIT_NO_INPUT;
  }
  screenOpen(o.headless);
  screenSay("krvdemogame: game \"%s\"", o.game);
  KrvInputSetJoyRange(KRVJOY_X, -100, 100);

  int32_t bump = -1;
  if (KrvMotionInit() == 1) {
    KrvMotionGetLastError(); /* the server marks the connection; nothing to act on */
    char path[PATH_MAX];
    if (findEffect(o.effect, path, sizeof path)) {
      bump = KrvMotionLoadEffect(path);
      if (bump < 0) screenSay("motion: the bump effect %s did not load (%d)", path, KrvMotionGetLastError());
    } else {
      screenSay("motion: no bump effect found");
    }
  } else {
    screenSay("motion: no motion server (0x%08X); playing without motion", (unsigned)KrvMotionLastCallError());
  }

  KrvNetObject* net = KrvNetCreate();
  if (net) {
    KrvNetSetGame(net, o.game);
    KrvNetSetNumSlots(net, 1);
    KrvNetSetSlotString(net, 0, "demo lap");
    KrvNetLinkBegin(net, KN_SOLO);
  }

  GameView view = {0};
  view.volume = KrvInputGetVolume();
  int status = EXIT_NO_PLAY;
  const int started = attract(&o, &view, net);
  if (started < 0) {
    status = EXIT_NO_INPUT;
  } else if (started) {
    KrvInputStartPlay();
    KrvInputSetVolumeMode(KRVVOL_GAME);
    KrvInputSetWatchdogTimerTimeout(kWatchdogMs);
    KrvInputEnableWatchdog();
    screenSay("PLAY started: credits %d", KrvInputNumCoins());
    int finished = play(&o, &view, net, bump);
    KrvMotionSettle();
    KrvInputDisableWatchdog();
    if (finished > 0) {
      KrvInputEndPlay();
      view.mode = MODE_OVER;
      view.lap = NULL;
      screenShow(&view);
      screenSay("GAME OVER");
      status = EXIT_PLAYED;
    } else {
      status = finished < 0 ? EXIT_NO_INPUT : EXIT_CLOSED;
    }
  } else if (closeRequested || screenQuitRequested()) {
    status = EXIT_CLOSED;
  }
  if (status == EXIT_CLOSED) screenSay("closed before the end");

  if (net) {
    KrvNetLinkEnd(net);
    KrvNetSetGame(net, "");
    KrvNetRelease(net);
  }
  KrvMotionClose();
  KrvInputDetach();
  KrvInputCloseMessages();
  screenClose();
  return status;
}
