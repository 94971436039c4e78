// One entry of the conference table.
#pragma once
#include <cstdint>

constexpr int MAXCONF = 360;
constexpr int CONFNAMEMAX = 35;

struct confinf {
  char name[CONFNAMEMAX + 1];  // lower case, as before the "/" in headers
  char stem[13];               // file stem, at most 8 characters, upper case
  int8_t state;                // 0 clean, 1 an index changed, -1 search sentinel
};
