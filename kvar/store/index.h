// A topic's message index: up to 16 blocks of 1024 entries in memory while
// the topic is current, and one run of 12-byte records per topic in the
// conference's index file STEM.IDX.
#pragma once
#include <cstdint>

#include "store/confctx.h"
#include "store/idxent.h"

struct hfile;

constexpr int IDXRECSIZE = 12;  // topic, number, ncomment, logno, orig, hdrpos; little-endian

// The entry of message n (1 to MAXMSGNO) of the current topic; none for other
// numbers, and for an absent block unless create is not 0.
idxent *ipos(confctx *c, int n, int create);
// The entry of message n (1 to MAXMSGNO) of topic r, its block made when
// absent; none for other numbers.  Topics of one conference may be filed on
// several threads at once, each touching its own topic's blocks.
idxent *ientry(roominf *r, int n);
// Entries loaded from f (closed after); -1 for none, IUNREAD when f could not
// be read to its end (c->unread is set then: the failure has been said).
int igets(confctx *c, hfile *f);
constexpr int IUNREAD = -2;
int iputs(confctx *c, hfile *f);  // records written to f (left open); -1 for none
int iload(confctx *c);            // entries loaded, -1 when no file could be opened, or IUNREAD
int isave(confctx *c);            // parks the index in the topic's temporary file; 0, or -1
int irebuild(confctx *c);         // 0, or -1 with the old index file kept
// Makes tmpname for topic slot: the temporary directory, stem, ".", slot.
void itmpname(confctx *c, int slot);
void ifree(roominf *r);
// Removes the parked indexes (STEM.n) and rebuild files (STEM.I$$) that an
// earlier run left in the index directory; called once a run holds the
// directory, before it parks or rebuilds any.
void isweep();           // frees the blocks; all become absent
// While ikeeping is set (by the scan driver), conferences open for writing
// keep the indexes of the topics they leave in memory, instead of parking
// changed ones in their temporary files and loading them again, as long as
// ikeep() says they are few enough to keep one more.
extern bool ikeeping;
bool ikeep();
