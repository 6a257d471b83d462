/* The smallest game of the README's build line: it includes the three headers, links the
   three libraries and starts (before it attaches, nothing is connected). */
#include <korvane/krv_input_api.h>
#include <korvane/krv_motion_api.h>
#include <korvane/krv_net_c.h>
#include <stdio.h>

int main(void) {
  printf("mygame started: %s\n", KrvInputResultText(KrvInputNumCoins()));
  return KrvInputNumCoins() == KRV_INPUT_NOT_CONNECTED && KrvMotionSettle() == KRV_MOTION_NOT_CONNECTED ? 0 : 1;
}
