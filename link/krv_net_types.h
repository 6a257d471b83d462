/**
 * @file krv_net_types.h
 * @brief Values of the link object's interface that games and tools compile against
 * (plain C, so the C API uses them as well).
 */
#ifndef KRV_NET_TYPES_H
#define KRV_NET_TYPES_H

/** The link object's results. */
enum KN_Errors {
  KN_ERROR = -1,  /**< failure */
  KN_SUCCESS = 0  /**< success */
};

/** How a cabinet links (bits for LinkBegin). */
enum KN_LinkSetupFlags {
  KN_SOLO = 1,         /**< plays alone: links with no other cabinet */
  KN_JOIN_ANYTIME = 2, /**< may join a group that is already playing */
  KN_PREFER_HOST = 4,  /**< prefers to be the host of the link */
  KN_SLOT_KEY = 8      /**< links only with cabinets whose slot 0 is the same */
};

/** How a data message is sent. */
enum KN_MessageFlags {
  KN_GUARANTEED = 1 /**< kept in the receiver's queue until taken (others go after 1000 ms) */
};

/** Returned by Send/Receive when the array argument is missing, and by the C API for a
    missing handle or out-argument buffer (the platform's invalid-pointer code). */
#define KN_E_POINTER ((int)0x80004003)

#endif
