// All configurable values of the run, filled by the option sources in turn.
#pragma once
#include <cstdint>

// How logs already scanned are read again (reload).
enum reloadmode : uint8_t {
  RL_ADDED = 0,    // only what was added to a log
  RL_CHANGED = 1,  // a changed log again from its start
  RL_ALL = 2,      // every log again
};

// Header modes (hdrmode; the browser's brhdrmode is terse or verbose).
enum hdrmodes : int16_t {
  HM_TERSE = 0,
  HM_VERBOSE = 1,
  HM_SUPERTERSE = 2,
};

// Pager modes (pager).
enum pagermode : int16_t {
  PG_VIEWER = 0,    // the external text viewer
  PG_INTERNAL = 1,  // the internal pager
  PG_CLEAR = 2,     // the internal pager, clearing the screen first
};

struct settings_t {
  char username[36];     // "-" means no name
  char prompt[32];       // read-level prompt template
  char idxdir[66];       // index directory, upper case, ends in "\"
  char downdir[66];      // where "ish" decodes
  char logdir[66];       // base of relative log names
  char arcdir1[66];
  char arcdir2[66];
  char upload[66];       // the upload file
  uint8_t reload;        // log reload mode, RL_...
  uint8_t workers;       // copies that read a long log's parts; 0 one a processor
  bool title;            // title, log-in imitation and log-off report
  bool autoquit;         // end after start-up (batch scanning)
  int16_t hdrmode;       // HM_...
  int16_t brhdrmode;     // browser: HM_TERSE or HM_VERBOSE
  int16_t width;         // screen columns
  int16_t height;        // screen rows
  int16_t pager;         // PG_...
  char viewer[40];       // text viewer command
  char editor[40];       // editor command
  int16_t extract;       // 0 manual, 1 automatic extraction of archived logs
  int16_t extract_now;   // working copy of extract, changed during the run
  char arcext[4];        // archive extension, upper case
  char packcmd[66];      // command templates of the archiver
  char unpackcmd[66];
  uint16_t keys[6];      // browser keys: up, down, right, left, next page, previous page
  char bar[9];           // line-drawing characters of the browser
};

extern settings_t settings;

constexpr int WORKERSMAX = 32;  // copies of the program a scan makes at most
