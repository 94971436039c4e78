// Messages of the current topic by number: the index entry alone, or the
// whole header read again from the message's log; filing scanned messages.
#pragma once

#include "state/msginf.h"
#include "store/confctx.h"

// -1 no entry for n (0, out of range or absent block), 0 an entry without a
// log, 1 an entry with its log.
int rgeti(confctx *c, msginf *m, int n);
// Stores m under its msgno.  1, or 0 when nothing was stored (no topic, or a
// number outside 1 to MAXMSGNO).
int rputi(confctx *c, msginf *m);
// -1 no captured message n; 0 its log cannot be opened or positioned, or the
// header there is not message n; 1 m holds it and the log stands at bodypos.
// A record whose log is already set is used as it is.
int rgetmsg(confctx *c, msginf *m, int n);
// Files a scanned message and counts it on the message it comments on.
// 0 when nothing was filed (already indexed at the same place, or a number
// outside 1 to MAXMSGNO), 1 when filed.
int raddmsg(confctx *c, msginf *m);
