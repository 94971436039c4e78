// Quick looks of the search that tell, before a text is converted and
// compared, that it cannot hold the pattern: a look at a line's bytes, a
// look at a whole message as it lies in its log, and a look over as much of
// a log as its file buffers.  Each may pass a text that does not hold the
// pattern, never turn away one that does; what holds it is decided by the
// comparison alone.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "logfile/loginf.h"
#include "reader/match.h"
#include "state/msginf.h"

// The look at a line: a text can hold the pattern only if, for every code
// of the pattern, it holds a byte that can give that code.
constexpr int PRECODES = 8;  // codes of the pattern tested
constexpr int TRIGMAX = 16;  // a code given by more bytes is not tested
struct linelook {
  int ncodes;                // 0: no test
  uint16_t code[PRECODES];   // the tested codes
  int nbytes[PRECODES];      // and the bytes that can give them
  uint8_t bytes[PRECODES][TRIGMAX];
  char scan[TRIGMAX + 1];    // the bytes of the code looked for first
  uint32_t seen[256];        // seen[b] == stamp: b is in the text tested last
  uint32_t stamp;
};

// The look at a whole message: the forms (the bytes that give it) of each
// code of the pattern, or, for an exact search, the pattern's bytes.
constexpr int FORMMAX = 8;
struct formset {
  int nsingle, npair;
  uint8_t single[FORMMAX];   // non-lead bytes
  uint8_t pair[FORMMAX][2];  // double-byte characters
};
struct msglook {
  bool on;                      // false: no test
  bool exact;
  int n;                        // codes of the pattern
  int anchor;                   // the code looked for first
  formset form[MAXCODES];       // by place in the pattern
  std::string bytes;            // exact: the pattern's codes
  std::string twinleads;        // exact: the lead bytes of a character's other codes
};

// The look over a log's buffer: where in the text looked at, from a
// message on, the pattern may begin first.
struct bufflook {
  loginf *log;    // none: nothing looked at
  long from, to;  // the text looked at
  long at;        // the first place; to when none
};

// The looks of one search, made for its pattern.
struct srchlooks {
  linelook line;
  msglook whole;
  bufflook buf;
};

// Where in the bytes from p to end the first text that may hold the pattern
// lies, as the look at a whole message tells it: a place inside it (where
// its rarest character is), end when there is none.  The look of a folded
// search only: for any other, p, as if any text may hold it.
const char *srchfirst(const srchlooks *l, const char *p, const char *end);

// Makes the looks for the prepared pattern p.
void looksprepare(srchlooks *l, const srchpat *p);
// False when the line text cannot hold the pattern.
bool linemay(srchlooks *l, const char *text);
// False when message m (its entry read) cannot hold the pattern in its
// header or its text, as far as its log's buffer tells.  next: where a
// message that follows m in its log begins (its text ends there at the
// latest), 0 when not known.
bool msgmay(srchlooks *l, msginf &m, long next);
