/**
 * @file krv_net_c.h
 * @brief KrvNet: the link between cabinets, for games written in C.
 *
 * One handle per link object, one function per link operation, named KrvNet + the
 * operation; link with -lKrvNet (pkg-config krv-net, or the CMake target Korvane::Net).
 * Each returns #KN_SUCCESS, or #KN_E_POINTER for a missing handle or a missing
 * array/buffer of Send, Receive and the text getters. NULL out-parameters are skipped.
 * Texts are NUL-terminated; a text result is cut to the buffer's size. Cabinet IDs are
 * 1..16; 0 means none.
 *
 * Calling order: KrvNetCreate(); KrvNetSetGame() with the game key; the slots
 * (KrvNetSetNumSlots(), then KrvNetSetSlotLong() / KrvNetSetSlotString(); slot 0 is the key
 * with KN_SLOT_KEY); KrvNetLinkBegin(); then poll the other cabinets (KrvNet_GetEnumCabinets(),
 * KrvNet_GetEnumCabinetID(), KrvNetIsActive(), KrvNetGetLinkHostID(), the slot getters) and
 * exchange data with KrvNetSend() / KrvNetReceive(); at the end KrvNetLinkEnd(),
 * KrvNetSetGame() with "" and KrvNetRelease().
 */
#ifndef KRV_NET_C_H
#define KRV_NET_C_H

#include <stddef.h>
#include <stdint.h>

#include "link/krv_net_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @cond INTERNAL */
#define KRVNET_C_API __attribute__((visibility("default")))
/** @endcond */

/** A link object (opaque). */
typedef struct KrvNetObject KrvNetObject;

/** Creates a link object and starts its engine. @return the handle; NULL only when out of memory */
KRVNET_C_API KrvNetObject* KrvNetCreate(void);
/** Stops the engine and frees the object (about 1 ms). @param net the handle; NULL is ignored */
KRVNET_C_API void KrvNetRelease(KrvNetObject* net);

/** The last-error code, then reset (no operation records one, so it is #KN_SUCCESS).
    @param net the handle @param pVal the code @return #KN_SUCCESS; #KN_E_POINTER without a handle */
KRVNET_C_API int KrvNetGetLastError(KrvNetObject* net, int32_t* pVal);
/** Runs a tick of the engine at once (it ticks every 200 ms by itself).
    @param net the handle @return #KN_SUCCESS; #KN_E_POINTER without a handle */
KRVNET_C_API int KrvNetUpdate(KrvNetObject* net);
/** The number of cabinet table entries to enumerate: 16 (free entries included).
    @param net the handle @param pNum the count @return #KN_SUCCESS; #KN_E_POINTER without a handle */
KRVNET_C_API int KrvNet_GetEnumCabinets(KrvNetObject* net, int32_t* pNum);
/** The cabinet ID (1..16) held by table entry index (0..15); 0 for a free entry or an index
    out of range. @param net the handle @param index the entry @param pCabID the ID
    @return #KN_SUCCESS; #KN_E_POINTER without a handle */
KRVNET_C_API int KrvNet_GetEnumCabinetID(KrvNetObject* net, int32_t index, int32_t* pCabID);
/** Sets the local cabinet ID (1..16) and stores it as the CabinetID setting (a service
    operation). @param net the handle @param cabID the ID @return #KN_SUCCESS; #KN_E_POINTER without a handle */
KRVNET_C_API int KrvNet_SetCabinetID(KrvNetObject* net, int32_t cabID);
/** The local cabinet ID (1..16). @param net the handle @param pCabID the ID
    @return #KN_SUCCESS; #KN_E_POINTER without a handle */
KRVNET_C_API int KrvNetGetLocalCabinetID(KrvNetObject* net, int32_t* pCabID);
/** Whether a cabinet is active on the link. @param net the handle @param cabID the cabinet
    @param pBOOL 1 when an active record has this ID, else 0 @return #KN_SUCCESS; #KN_E_POINTER without a handle */
KRVNET_C_API int KrvNetIsActive(KrvNetObject* net, int32_t cabID, int32_t* pBOOL);
/** A cabinet's coin activity: the KRV_NET_EVENT signals on that cabinet since its link
    engine started. @param net the handle @param cabID the cabinet @param eventCount the count
    @return #KN_SUCCESS; #KN_E_POINTER without a handle */
KRVNET_C_API int KrvNetGetEventCount(KrvNetObject* net, int32_t cabID, int32_t* eventCount);
/** A cabinet's countdown remaining in ms (not below 0; 0 when none).
    @param net the handle @param cabID the cabinet @param pms the time left
    @return #KN_SUCCESS; #KN_E_POINTER without a handle */
KRVNET_C_API int KrvNetGetCountdownTimer(KrvNetObject* net, int32_t cabID, int32_t* pms);
/** Starts the local countdown (published to the other cabinets, also when unchanged).
    @param net the handle @param ms its duration (0 when negative) @return #KN_SUCCESS; #KN_E_POINTER without a handle */
KRVNET_C_API int KrvNetSetCountdownTimer(KrvNetObject* net, int32_t ms);
/** A cabinet's game ID (at most 255 characters), cut to fit.
    @param net the handle @param cabID the cabinet @param buffer the text @param size its size in bytes
    @return #KN_SUCCESS; #KN_E_POINTER without a handle or buffer */
KRVNET_C_API int KrvNetGetGame(KrvNetObject* net, int32_t cabID, char* buffer, size_t size);
/** Sets the local game ID (the game key, at most 255 characters): the slots are
    cleared, the link state becomes idle and the receive queue is emptied.
    @param net the handle @param gameID the ID; "" when the game ends
    @return #KN_SUCCESS; #KN_E_POINTER without a handle or text */
KRVNET_C_API int KrvNetSetGame(KrvNetObject* net, const char* gameID);
/** Begins linking with cabinets of the same game, then empties the receive queue.
    @param net the handle @param LinkSetupFlags KN_LinkSetupFlags bits
    @return #KN_SUCCESS; #KN_E_POINTER without a handle */
KRVNET_C_API int KrvNetLinkBegin(KrvNetObject* net, uint32_t LinkSetupFlags);
/** Ends linking, then empties the receive queue. @param net the handle
    @return #KN_SUCCESS; #KN_E_POINTER without a handle */
KRVNET_C_API int KrvNetLinkEnd(KrvNetObject* net);
/** The host of a cabinet's link: its host when linked, its own ID when solo, else the
    local host when it is in the local link, else 0 (also for no such cabinet).
    @param net the handle @param cabID the cabinet @param pHostID the host's ID
    @return #KN_SUCCESS; #KN_E_POINTER without a handle */
KRVNET_C_API int KrvNetGetLinkHostID(KrvNetObject* net, int32_t cabID, int32_t* pHostID);
/** Whether a cabinet can link with this one (same game and compatible setup flags).
    @param net the handle @param cabID the cabinet @param pBOOL 1 or 0
    @return #KN_SUCCESS; #KN_E_POINTER without a handle */
KRVNET_C_API int KrvNetIsLinkable(KrvNetObject* net, int32_t cabID, int32_t* pBOOL);
/** A cabinet's slot count. @param net the handle @param cabID the cabinet @param pNum the count
    @return #KN_SUCCESS; #KN_E_POINTER without a handle */
KRVNET_C_API int KrvNetGetNumSlots(KrvNetObject* net, int32_t cabID, int32_t* pNum);
/** Sets the local slot count (none when not positive) and empties every slot.
    @param net the handle @param num the count @return #KN_SUCCESS; #KN_E_POINTER without a handle */
KRVNET_C_API int KrvNetSetNumSlots(KrvNetObject* net, int32_t num);
/** A cabinet's slot as a 32-bit integer (when it holds exactly 4 bytes; else 0).
    @param net the handle @param cabID the cabinet @param slot the slot @param pVal the value
    @return #KN_SUCCESS; #KN_E_POINTER without a handle */
KRVNET_C_API int KrvNetGetSlotLong(KrvNetObject* net, int32_t cabID, int32_t slot, int32_t* pVal);
/** Stores a 32-bit integer in a local slot (an index outside 0..count-1 is ignored).
    @param net the handle @param slot the slot @param val the value @return #KN_SUCCESS; #KN_E_POINTER without a handle */
KRVNET_C_API int KrvNetSetSlotLong(KrvNetObject* net, int32_t slot, int32_t val);
/** A cabinet's slot as text (at most 254 characters), cut to fit.
    @param net the handle @param cabID the cabinet @param slot the slot @param buffer the text
    @param size its size in bytes @return #KN_SUCCESS; #KN_E_POINTER without a handle or buffer */
KRVNET_C_API int KrvNetGetSlotString(KrvNetObject* net, int32_t cabID, int32_t slot, char* buffer, size_t size);
/** Stores a text (at most 254 characters) in a local slot (an index outside
    0..count-1 is ignored). @param net the handle @param slot the slot @param val the text
    @return #KN_SUCCESS; #KN_E_POINTER without a handle or text */
KRVNET_C_API int KrvNetSetSlotString(KrvNetObject* net, int32_t slot, const char* val);
/** A cabinet's IPv4 address in network byte order (first octet in the lowest byte); 0
    when not yet known. @param net the handle @param cabID the cabinet @param pIP the address
    @return #KN_SUCCESS; #KN_E_POINTER without a handle */
KRVNET_C_API int KrvNetGetIPAddress(KrvNetObject* net, int32_t cabID, uint32_t* pIP);
/** The local clock in ms (never 0). @param net the handle @param pVal the time
    @return #KN_SUCCESS; #KN_E_POINTER without a handle */
KRVNET_C_API int KrvNetGetTime(KrvNetObject* net, uint32_t* pVal);
/** A cabinet's clock offset in ms: local clock = that cabinet's clock + offset (0 for
    this cabinet). @param net the handle @param cabID the cabinet @param pVal the offset
    @return #KN_SUCCESS; #KN_E_POINTER without a handle */
KRVNET_C_API int KrvNetGetTimeOffset(KrvNetObject* net, int32_t cabID, int32_t* pVal);
/** Sends a data message to one cabinet, or to all when cabID is 0 or names no active
    cabinet. @param net the handle @param cabID the cabinet @param flags KN_MessageFlags bits
    @param data the bytes; NULL only when length is 0 @param length at most 8160 are taken
    @return #KN_SUCCESS; #KN_E_POINTER without a handle or data */
KRVNET_C_API int KrvNetSend(KrvNetObject* net, int32_t cabID, int32_t flags, const uint8_t* data, size_t length);
/** Takes the oldest waiting data message; never blocks.
    @param net the handle
    @param cabID set to the sender when it is still known (else left as passed)
    @param buffer the bytes (8160 always suffice; the message is taken even when the buffer
    is smaller, and only what fits is copied) @param capacity its size
    @param length the message's length, 0 when none waits
    @return #KN_SUCCESS; #KN_E_POINTER without a handle, buffer or length */
KRVNET_C_API int KrvNetReceive(KrvNetObject* net, int32_t* cabID, uint8_t* buffer, size_t capacity, size_t* length);

#ifdef __cplusplus
}
#endif

#endif
