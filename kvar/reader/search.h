// Text search over the messages of the open topic: the walk over its
// numbers, the progress line, the listing of the hits and their marks.
// What matches is decided in reader/match.h; the quick looks that pass
// over messages without reading them are in reader/prefilter.h.
#pragma once

#include "store/confctx.h"

// Marks and lists the hits from the message after the current one to the
// end of the topic in the reading direction; returns the first hit, 0 if none.
// srch: the kind character ("'" exact, " " folded) and the text.
int msgsearch(confctx *c, const char *srch);
