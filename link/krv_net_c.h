/* The link object for games written in C: one handle per link object, one function per
   IKrvNet operation (in its order), named KrvNet + the operation. Each returns KN_SUCCESS,
   or KN_E_POINTER for a missing handle or a missing array/buffer of Send, Receive and the
   text getters. Null out-parameters are skipped. Texts are NUL-terminated; a text result is
   cut to the buffer's size. */
#ifndef KRV_NET_C_H
#define KRV_NET_C_H

#include <stddef.h>
#include <stdint.h>

#include "link/krv_net_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KRVNET_C_API __attribute__((visibility("default")))

typedef struct KrvNetObject KrvNetObject;

/* Creates a link object and starts its engine; NULL only when out of memory. */
KRVNET_C_API KrvNetObject* KrvNetCreate(void);
/* Stops the engine and frees the object. NULL is ignored. */
KRVNET_C_API void KrvNetRelease(KrvNetObject* net);

KRVNET_C_API int KrvNetGetLastError(KrvNetObject* net, int32_t* pVal);
KRVNET_C_API int KrvNetUpdate(KrvNetObject* net);
KRVNET_C_API int KrvNet_GetEnumCabinets(KrvNetObject* net, int32_t* pNum);
KRVNET_C_API int KrvNet_GetEnumCabinetID(KrvNetObject* net, int32_t index, int32_t* pCabID);
KRVNET_C_API int KrvNet_SetCabinetID(KrvNetObject* net, int32_t cabID);
KRVNET_C_API int KrvNetGetLocalCabinetID(KrvNetObject* net, int32_t* pCabID);
KRVNET_C_API int KrvNetIsActive(KrvNetObject* net, int32_t cabID, int32_t* pBOOL);
KRVNET_C_API int KrvNetGetEventCount(KrvNetObject* net, int32_t cabID, int32_t* eventCount);
KRVNET_C_API int KrvNetGetCountdownTimer(KrvNetObject* net, int32_t cabID, int32_t* pms);
KRVNET_C_API int KrvNetSetCountdownTimer(KrvNetObject* net, int32_t ms);
/* The game ID (at most 255 characters) into buffer[size]. */
KRVNET_C_API int KrvNetGetGame(KrvNetObject* net, int32_t cabID, char* buffer, size_t size);
KRVNET_C_API int KrvNetSetGame(KrvNetObject* net, const char* gameID);
KRVNET_C_API int KrvNetLinkBegin(KrvNetObject* net, uint32_t LinkSetupFlags);
KRVNET_C_API int KrvNetLinkEnd(KrvNetObject* net);
KRVNET_C_API int KrvNetGetLinkHostID(KrvNetObject* net, int32_t cabID, int32_t* pHostID);
KRVNET_C_API int KrvNetIsLinkable(KrvNetObject* net, int32_t cabID, int32_t* pBOOL);
KRVNET_C_API int KrvNetGetNumSlots(KrvNetObject* net, int32_t cabID, int32_t* pNum);
KRVNET_C_API int KrvNetSetNumSlots(KrvNetObject* net, int32_t num);
KRVNET_C_API int KrvNetGetSlotLong(KrvNetObject* net, int32_t cabID, int32_t slot, int32_t* pVal);
KRVNET_C_API int KrvNetSetSlotLong(KrvNetObject* net, int32_t slot, int32_t val);
/* The slot's text (at most 254 characters) into buffer[size]. */
KRVNET_C_API int KrvNetGetSlotString(KrvNetObject* net, int32_t cabID, int32_t slot, char* buffer, size_t size);
KRVNET_C_API int KrvNetSetSlotString(KrvNetObject* net, int32_t slot, const char* val);
KRVNET_C_API int KrvNetGetIPAddress(KrvNetObject* net, int32_t cabID, uint32_t* pIP);
KRVNET_C_API int KrvNetGetTime(KrvNetObject* net, uint32_t* pVal);
KRVNET_C_API int KrvNetGetTimeOffset(KrvNetObject* net, int32_t cabID, int32_t* pVal);
/* Sends length bytes (at most 8160 are taken); data may be NULL only when length is 0. */
KRVNET_C_API int KrvNetSend(KrvNetObject* net, int32_t cabID, int32_t flags, const uint8_t* data, size_t length);
/* Takes the oldest waiting message into buffer[capacity] (8160 bytes always suffice);
   *length := its length (0 when none waits; the message is taken even when the buffer is
   smaller, and only what fits is copied). cabID is set to the sender when it is known. */
KRVNET_C_API int KrvNetReceive(KrvNetObject* net, int32_t* cabID, uint8_t* buffer, size_t capacity, size_t* length);

#ifdef __cplusplus
}
#endif

#endif
