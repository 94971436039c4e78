// The reading state shared by the read-level commands, navigation, the
// prompt and the search.
#pragma once
#include <cstdint>

constexpr int NHIST = 8;
constexpr int SRCHMAX = 78;

struct curpos_t {
  int16_t dir;           // 1 forward, -1 backward, 2 and -2 through search hits
  int16_t ref;           // reference reading: Return follows the comments
  uint16_t hist[NHIST];  // messages shown last, hist[0] the newest; 0 empty
  char srch[1 + SRCHMAX + 1];  // kind ("'" exact, " " folded, 0 none) and text
};

extern curpos_t curpos;
