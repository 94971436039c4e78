// One message's entry in a topic's message index.
#pragma once
#include <cstdint>

struct idxent {
  uint16_t logno;    // 0 = never captured
  uint8_t mark;      // found by the last search; never written to the file
  int8_t ncomment;   // comments on it, up to 127
  int16_t orig;      // the message it comments on; 0 none
  int32_t hdrpos;    // position of its separator line in the log
};
