// Messages of the current topic by number: the index entry alone, or the
// whole header read again from the message's log; filing scanned messages.
#pragma once
#include <cstdint>

#include "state/msginf.h"
#include "store/confctx.h"

// What rgeti found for a number.
enum : int {
  RG_NONE = -1,  // no entry (0, out of range or an absent block)
  RG_NOLOG = 0,  // an entry without a log
  RG_ENTRY = 1,  // an entry with its log
};
// What rgetmsg found.
enum : int {
  RM_NONE = -1,   // no captured message n
  RM_UNREAD = 0,  // its log cannot be opened or positioned, or the header there is not message n
  RM_READ = 1,    // m holds it and the log stands at bodypos
};

// The index entry of n into m: RG_...
int rgeti(confctx *c, msginf *m, int n);
// Stores m under its msgno.  1, or 0 when nothing was stored (no topic, or a
// number outside 1 to MAXMSGNO).
int rputi(confctx *c, msginf *m);
// The header of message n read again from its log into m: RM_...  A record
// whose log is already set is used as it is.
int rgetmsg(confctx *c, msginf *m, int n);
// Files a scanned message and counts it on the message it comments on.
// 0 when nothing was filed (already indexed at the same place, or a number
// outside 1 to MAXMSGNO), 1 when filed.
int raddmsg(confctx *c, msginf *m);
// A scanned message as a scan holds it until it files it.
struct heldmsg {
  uint16_t msgno, orig, logno;
  int32_t hdrpos;
};
// Files n held messages into topic r of an open conference, in order, each
// as raddmsg files a record of its log; the messages filed.  It marks the
// topic changed and leaves its conference to cclose, which marks it for
// every changed topic: the topics of one conference can be filed at once,
// each on a thread of its own.
int rfile(roominf *r, const heldmsg *h, int n);
