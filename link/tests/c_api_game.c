/* A game written in C: the calling order a game follows, through the plain C API. */
#include <string.h>

#include "link/krv_net_c.h"

int krvNetCGameRun(char* hostGame, size_t size) {
  KrvNetObject* net = KrvNetCreate();
  int32_t me = 0, host = 0;
  if (!net) return -1;
  KrvNetSetGame(net, "CGAME");
  KrvNetSetNumSlots(net, 1);
  KrvNetSetSlotString(net, 0, "key");
  KrvNetLinkBegin(net, KN_SOLO);
  KrvNetGetLocalCabinetID(net, &me);
  KrvNetGetLinkHostID(net, me, &host);
  KrvNetGetGame(net, host, hostGame, size);
  KrvNetLinkEnd(net);
  KrvNetSetGame(net, "");
  KrvNetRelease(net);
  return host == me ? 0 : -2;
}
