// One entry of the conference table.
#pragma once
#include <cstdint>

constexpr int MAXCONF = 360;
constexpr int CONFNAMEMAX = 35;

// What an entry says of its conference's indexes.
enum confmark : int8_t {
  CONF_CLEAN = 0,
  CONF_CHANGED = 1,    // an index changed in memory: closing rebuilds the index file
  CONF_SENTINEL = -1,  // the entry after the last, where a search stops
};

struct confinf {
  char name[CONFNAMEMAX + 1];  // lower case, as before the "/" in headers
  char stem[13];               // file stem, at most 8 characters, upper case
  confmark state;
  // Made by this run and not yet closed, with no file of its own on the
  // disk: its topics' indexes are not looked for there.
  bool nofiles;
};
