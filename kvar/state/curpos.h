// The reading state shared by the read-level commands, navigation, the
// prompt and the search.
#pragma once
#include <cstdint>

constexpr int NHIST = 8;
constexpr int SRCHMAX = 78;

// Reading directions (dir): the sign is the direction, twice the step
// goes through the hits of the last search.
enum readdir : int16_t {
  DIR_FORWARD = 1,
  DIR_BACKWARD = -1,
  DIR_HITSFWD = 2,
  DIR_HITSBACK = -2,
};

struct curpos_t {
  int16_t dir;           // DIR_...
  int16_t ref;           // reference reading: Return follows the comments
  uint16_t hist[NHIST];  // messages shown last, hist[0] the newest; 0 empty
  char srch[1 + SRCHMAX + 1];  // kind ("'" exact, " " folded, 0 none) and text
};

extern curpos_t curpos;
