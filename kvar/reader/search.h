// Text search over the messages of the open topic, comparing characters
// with case and width folded unless the search is exact.
#pragma once
#include <cstdint>

#include "store/confctx.h"

// Codes of a pattern or a text: the count, up to 255 codes (a shift must fit
// a byte) and the 0 after the last one.  Longer texts are cut.
constexpr int MAXCODES = 257;

// Marks and lists the hits from the message after the current one to the
// end of the topic in the reading direction; returns the first hit, 0 if none.
// srch: the kind character ("'" exact, " " folded) and the text.
int msgsearch(confctx *c, const char *srch);
// Set, a folded search reads every message line by line instead of looking
// at it whole first.  The tests compare the two.
extern bool searchbylines;
// With text none: prepares the pattern of srch (codes) and the shift table;
// with everything none: releases the table; otherwise true if text holds
// the pattern.
int ustrstr(const char *text, const char *srch, uint16_t *codes);
// codes (MAXCODES entries): codes[0] = n, codes[1..n] the codes,
// codes[n+1] = 0; returns n.
int ustrcode(uint16_t *codes, const char *text, int fold);
