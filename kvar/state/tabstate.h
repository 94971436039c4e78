// The state of a table that is read from its file once and written back
// when it changed: the log table and the conference table.
#pragma once
#include <cstdint>

enum tabstate : int8_t {
  TAB_UNLOADED = 0,  // never read
  TAB_SAVED = 1,     // equal to its file
  TAB_CHANGED = -1,  // changed, to be written back
};

// What writing a table back gave.
enum : int {
  TW_WRITTEN = 0,
  TW_FAILED = -1,  // its file stays as it was, and the table stays changed
};
