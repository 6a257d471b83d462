/* A full play as a game written in C makes it, built against an install tree through
   its pkg-config files only:
     install_play GAMEKEY INPUT_PID MOTION_PID
   attaches, waits for the credit the test puts in, pays, plays 90 frames of vehicle
   motion with watchdog pulses under a 300 ms watchdog, ends the play; then kills each
   server during a call (stopped first, so the call is surely waiting) and checks that the
   call gives the failure result. Prints "FAIL: ..." for each failed check; exit 0 when
   none failed. */
#define _XOPEN_SOURCE 700

#include <korvane/krv_input_api.h>
#include <korvane/krv_motion_api.h>
#include <korvane/krv_net_c.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static int failures;

#define CHECK(cond)                                                   \
  do {                                                                \
    if (!(cond)) {                                                    \
      printf("FAIL: %s (line %d)\n", #cond, __LINE__);                \
      ++failures;                                                     \
    }                                                                 \
  } while (0)

static void sleepMs(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, NULL);
}

static void* killLater(void* pid) {
  sleepMs(300);
  kill((pid_t)(long)pid, SIGKILL);
  return NULL;
}

/* Stops the server and kills it 300 ms later, while the caller's call waits. */
static pthread_t stopThenKill(long pid) {
  pthread_t t;
  kill((pid_t)pid, SIGSTOP);
  pthread_create(&t, NULL, killLater, (void*)pid);
  return t;
}

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const char* game = argv[1];
  long inputPid = atol(argv[2]), motionPid = atol(argv[3]);
  setvbuf(stdout, NULL, _IOLBF, 0);

  CHECK(KrvInputNumCoins() == KRV_INPUT_NOT_CONNECTED);
  CHECK(KrvInputAttach(game, 0, 0) == 0);
  CHECK(KrvMotionInit() == 1);
  CHECK(KrvMotionGetLastError() == KM_ERROR);
  KrvNetObject* net = KrvNetCreate();
  CHECK(net != NULL);
  CHECK(KrvNetSetGame(net, game) == KN_SUCCESS);

  printf("waiting for credit\n");
  int waited = 0;
  while (KrvInputSufficientCredit() != 1 && waited < 10000) {
    sleepMs(20);
    waited += 20;
  }
  CHECK(KrvInputSufficientCredit() == 1);
  CHECK(KrvInputNumCoins() == 2);
  CHECK(KrvInputDeductPlay() == 0);
  CHECK(KrvInputLastError() == 0);
  CHECK(KrvInputNumCoins() == 0);
  CHECK(KrvInputStartPlay() == 0);
  CHECK(KrvInputSetWatchdogTimerTimeout(300) == 0);
  CHECK(KrvInputEnableWatchdog() == 0);

  float angles[3] = {0, 0, 0}, rates[3] = {0, 0, 0.2f}, accelerations[3] = {3.0f, 0, 0};
  KrvInputJoyBlock joy;
  for (int frame = 0; frame < 90; ++frame) {
    angles[2] += 0.2f / 60;
    CHECK(KrvMotionSetWashoutParams(angles, rates, accelerations) == 0);
    CHECK(KrvInputGetJoyInfo(&joy) == 0);
    CHECK(KrvInputPulseWatchdog() == 0);
    sleepMs(16);
  }
  CHECK(KrvMotionGetLastError() == KM_SUCCESS);
  float x, y, z, roll, pitch, yaw;
  CHECK(KrvMotionGetPosition(&x, &y, &z, &roll, &pitch, &yaw) == 0);
  CHECK(KrvInputDisableWatchdog() == 0);
  CHECK(KrvInputEndPlay() == 0);
  printf("played: platform x %.4f pitch %.4f\n", x, pitch);

  pthread_t killer = stopThenKill(inputPid);
  int32_t during = KrvInputNumCoins();
  pthread_join(killer, NULL);
  CHECK(during == KRV_INPUT_CALL_FAILED);
  CHECK(KrvInputLastCallError() == KRV_INPUT_E_UNREACHABLE);

  killer = stopThenKill(motionPid);
  during = KrvMotionSetWashoutParams(angles, rates, accelerations);
  pthread_join(killer, NULL);
  CHECK(during == KRV_MOTION_CALL_FAILED);
  CHECK(KrvMotionLastCallError() == KRV_MOTION_E_UNREACHABLE);
  printf("servers killed during calls\n");

  KrvNetSetGame(net, "");
  KrvNetRelease(net);
  KrvMotionClose();
  KrvInputDetach();
  if (failures)
    printf("%d checks failed\n", failures);
  else
    printf("all checks passed\n");
  return failures ? 1 : 0;
}
