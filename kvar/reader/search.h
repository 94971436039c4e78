// Text search over the messages of the open topic: the walk over its
// numbers, the progress line, the listing of the hits and their marks.
// What matches is decided in reader/match.h; the quick looks that pass
// over messages without reading them are in reader/prefilter.h.
#pragma once

#include "reader/match.h"
#include "reader/prefilter.h"
#include "state/msginf.h"
#include "store/confctx.h"

// What examining one message gave.
enum : int {
  SX_UNREAD = -1,  // it could not be fetched (no entry, log unavailable, header not found)
  SX_PASSED = 0,   // the looks tell that it cannot hold the pattern: not read
  SX_READ = 1,     // read and compared; hit was called for what holds the pattern
};
// Called for the author (lineno 0, text the author) and for every line of
// the text that holds the pattern (text as read, its line feed included;
// lineno 0 for the header's "-" line, then 1 on).
using srchhitfn = void (*)(void *arg, const msginf &m, int lineno, const char *text);
// Examines message k of the open topic of c as the search does, its entry
// read into m (rgeti): the look at the whole message first (unless whole is
// false: a look already made says it may hold the pattern), then its author
// and every line of its text up to where the display ends it.  m holds its
// header after.
int msgexamine(confctx *c, msginf &m, int k, const srchpat *p, srchlooks *l, srchhitfn hit, void *arg,
               bool whole = true);

// Marks and lists the hits from the message after the current one to the
// end of the topic in the reading direction; returns the first hit, 0 if none.
// srch: the kind character ("'" exact, " " folded) and the text.
int msgsearch(confctx *c, const char *srch);
