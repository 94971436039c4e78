// What a search finds: the characters of a text as 16-bit codes, with case
// and width folded unless the search is exact, and the Boyer-Moore-Horspool
// comparison of a text's codes with the pattern's.  Everything that only
// makes the search quicker lies elsewhere and must agree with this.
#pragma once
#include <cstdint>

// Codes of a pattern or a text: the count, up to 255 codes (a shift must fit
// a byte) and the 0 after the last one.  Longer texts are cut.
constexpr int MAXCODES = 257;

// A search text made ready for comparing: its codes and the shift table.
// One search holds one from its start to its end.
struct srchpat {
  uint16_t codes[MAXCODES];  // codes[0] = n, codes[1..n], codes[n+1] = 0
  bool fold;                 // folded, unless the kind character is "'"
  uint8_t *shift;            // one entry per code; none once released
};

// Prepares the pattern of srch (the kind character and the text).  The
// shift table comes from far memory: without it the program ends (nomem).
void srchprepare(srchpat *p, const char *srch);
// Gives the shift table back; the codes stay.
void srchrelease(srchpat *p);
// True if text holds the pattern; an empty pattern is found nowhere.
int ustrstr(const char *text, const srchpat *p);
// codes (MAXCODES entries): codes[0] = n, codes[1..n] the codes,
// codes[n+1] = 0; returns n.
int ustrcode(uint16_t *codes, const char *text, int fold);

// The codes as ustrcode gives them, for the looks that work on bytes: the
// folded code of a single byte (0 for a lead byte, whose code depends on
// the byte after it), and the code of a lead byte and the byte after it.
uint16_t foldbyte(unsigned b);
uint16_t dbcode(unsigned lead, unsigned next, bool fold);

// The text of a search text, past its kind character, and whether it folds.
inline const char *srchtext(const char *srch) { return srch[0] ? srch + 1 : srch; }
inline bool srchfold(const char *srch) { return srch[0] != '\''; }
