/* Values of the link object's interface that games and tools compile against.
   Plain C so the C API can use them as well. */
#ifndef KRV_NET_TYPES_H
#define KRV_NET_TYPES_H

enum KN_Errors { KN_ERROR = -1, KN_SUCCESS = 0 };

enum KN_LinkSetupFlags { KN_SOLO = 1, KN_JOIN_ANYTIME = 2, KN_PREFER_HOST = 4, KN_SLOT_KEY = 8 };

enum KN_MessageFlags { KN_GUARANTEED = 1 };

/* Returned by Send/Receive when the array argument is missing, and by the C API for a
   missing handle or out-argument buffer (the platform's invalid-pointer code). */
#define KN_E_POINTER ((int)0x80004003)

#endif
