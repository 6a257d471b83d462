/* A game written in C against an install tree alone, receiving every system message and
   answering a watchdog warning:
     install_messages GAMEKEY
   It opens the messages, attaches, and waits for each message in its own poll loop on
   the messages' descriptor. It causes a coin, a paid play and its end itself; the test
   presses VOLUME UP and the emergency stop when asked ("press ..."). Then it arms a
   100 ms watchdog and stops pulsing: a watcher thread answers the warning. Last it
   requests the operator console, which broadcasts KRV_OPCONS_MSG and sends the close
   request (SIGTERM). Prints "FAIL: ..." for each failed check; exit 0 when none failed. */
#define _XOPEN_SOURCE 700

#include <korvane/krv_input_api.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

static int failures;

#define CHECK(cond)                                                   \
  do {                                                                \
    if (!(cond)) {                                                    \
      printf("FAIL: %s (line %d)\n", #cond, __LINE__);                \
      ++failures;                                                     \
    }                                                                 \
  } while (0)

static volatile sig_atomic_t closeRequested;
static void onClose(int signal) {
  (void)signal;
  closeRequested = 1;
}

/* Waits up to 10 s in the game's own poll loop for message `want`; prints what came. */
static int awaitMessage(int32_t want, KrvInputMessage* got) {
  int fd = KrvInputMessageFd();
  for (int waited = 0; waited < 10000 && fd >= 0;) {
    while (KrvInputPollMessage(got) == 1) {
      printf("message %s %u %d\n", KrvInputMessageName(got->message), (unsigned)got->wParam, (int)got->lParam);
      if (got->message == want) return 1;
    }
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 100) == 0) waited += 100;
  }
  printf("FAIL: no %s\n", KrvInputMessageName(want));
  ++failures;
  return 0;
}

static volatile int answered;
static void* watchWatchdog(void* unused) {
  (void)unused;
  if (KrvInputWaitWatchdogReset(15000) == 1 && KrvInputWatchdogProcessed() == KRV_SUCCESS) answered = 1;
  return NULL;
}

static void sleepMs(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, NULL);
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  setvbuf(stdout, NULL, _IOLBF, 0);
  struct sigaction closing;
  memset(&closing, 0, sizeof closing);
  closing.sa_handler = onClose;
  sigaction(SIGTERM, &closing, NULL);

  CHECK(KrvInputPollMessage(NULL) == KRV_ERROR);
  CHECK(KrvInputOpenMessages() == KRV_SUCCESS);
  CHECK(KrvInputMessageFd() >= 0);
  CHECK(KrvInputAttach(argv[1], 0, 0) == KRV_SUCCESS);
  KrvInputMessage m;

  CHECK(KrvInputSimulateCoin() == 0);
  if (awaitMessage(KRV_COIN_MSG, &m)) CHECK(m.wParam == 1 && m.lParam == 1);

  printf("press volume up\n");
  if (awaitMessage(KRV_VOLUME_MSG, &m)) CHECK(m.wParam == 0 && m.lParam == 0);
  CHECK(KrvInputGetVolume() == 51);

  CHECK(KrvInputSufficientCredit() == 1);
  CHECK(KrvInputDeductPlay() == 0);
  CHECK(KrvInputLastError() == KRV_SUCCESS);
  printf("press the emergency stop\n");
  if (awaitMessage(KRV_MESSAGE, &m)) CHECK(m.wParam == KRV_NOTICE_EMERGENCY_STOP && m.lParam == 1);
  CHECK(KrvInputGetMotionEnabled() == 0);
  printf("release the emergency stop\n");
  if (awaitMessage(KRV_MESSAGE, &m)) CHECK(m.wParam == KRV_NOTICE_EMERGENCY_STOP && m.lParam == 0);

  CHECK(KrvInputEndPlay() == 0);
  if (awaitMessage(KRV_ENDPLAY_MSG, &m)) CHECK(m.wParam == 0 && m.lParam == 0);

  pthread_t watcher;
  pthread_create(&watcher, NULL, watchWatchdog, NULL);
  sleepMs(200); /* the watcher waits before the watchdog can expire */
  CHECK(KrvInputSetWatchdogTimerTimeout(100) == 0);
  pthread_join(watcher, NULL);
  CHECK(answered);
  sleepMs(700); /* past the server's 500 ms: the game still runs and is still attached */
  CHECK(!closeRequested);
  CHECK(KrvInputNumCoins() == 0);
  printf("watchdog reset acknowledged\n");

  /* The close request may come while this call still waits for its answer; the result
     is not what this checks. */
  KrvInputSimulateOperatorSwitch();
  awaitMessage(KRV_OPCONS_MSG, &m);
  for (int i = 0; i < 100 && !closeRequested; ++i) sleepMs(50);
  CHECK(closeRequested);
  printf("close request received\n");

  KrvInputDetach();
  CHECK(KrvInputCloseMessages() == KRV_SUCCESS);
  if (failures)
    printf("%d checks failed\n", failures);
  else
    printf("all checks passed\n");
  return failures ? 1 : 0;
}
