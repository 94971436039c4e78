// One message as fetched for reading: its index entry in expanded form and
// what the scanner read from its header.  One shared instance holds the
// message fetched last.
#pragma once
#include <cstdint>

struct loginf;

constexpr int ROOMMAX = 35;     // conference/topic path of a header
constexpr int AUTHORMAX = 35;
constexpr int HEADLINEMAX = 100;
constexpr int PREVIEWMAX = 80;

struct msgdate {
  int16_t sec, min, hour, mday, mon, year;  // mon 0-11, year - 1900
};

struct msginf {
  loginf *log;          // the message's log; none if the index has none
  uint16_t logno;
  uint16_t msgno;
  int32_t hdrpos;       // position of the separator line in the log
  int32_t bodypos;      // position of the first text line
  uint8_t mark;         // found by the last search
  int8_t ncomment;      // comments on it, up to 127
  uint16_t orig;        // the message it comments on; 0 none
  uint8_t nhead;        // header lines, separator to "-" line
  int32_t size;         // the header's size field
  msgdate date;
  char room[ROOMMAX + 1];
  char author[AUTHORMAX + 1];
  char headline[HEADLINEMAX + 1];
  char preview[PREVIEWMAX + 1];
};

extern msginf curmsg;  // the shared record: the message fetched last
