// One registered log.  The log table is an array of these indexed by log
// number, which never changes once given.
#pragma once
#include <cstdint>
#include <ctime>

struct hfile;

// Log numbers run from 1 to 9999: the table file gives a number four
// digits, and an index entry sixteen bits.
constexpr int MAXLOG = 9999;
constexpr int LOGNAMEMAX = 40;   // longest full path of a log
constexpr int ARCNAMEMAX = 12;   // 8.3 archive file name

// Where reading a log stands.
enum scanstate : int8_t {
  SCAN_END = -1,   // the end of the file was reached, or nothing is to be read
  SCAN_AT = 0,     // positioned somewhere in the log
  SCAN_HEAD = 1,   // a header was just read: the file stands at its text
};

// What was done this run about a log's archive (arcstate).
enum arcstates : int8_t {
  ARC_NONE = 0,      // nothing
  ARC_DONE = 1,      // packed or extracted: offered for deletion at the end
  ARC_REFUSED = -1,  // extraction declined or failed: not asked again until re-offered
};

struct loginf {
  scanstate scanst;
  uint16_t logno;     // its own number; 0 in a free entry
  hfile *fp;          // open file while open
  uint8_t nuse;       // reuses of the open file, up to 255
  time_t mtime;       // modification time at the last scan
  int32_t fsize;      // size at the last scan
  char fname[LOGNAMEMAX + 1];   // full path, upper case; empty = free entry
  int8_t arcstate;    // ARC_...
  char arcname[ARCNAMEMAX + 1]; // archive holding the log, empty if never packed
};
