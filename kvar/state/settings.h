// All configurable values of the run, filled by the option sources in turn.
#pragma once
#include <cstdint>

struct settings_t {
  char username[36];     // "-" means no name
  char prompt[32];       // read-level prompt template
  char idxdir[66];       // index directory, upper case, ends in "\"
  char downdir[66];      // where "ish" decodes
  char logdir[66];       // base of relative log names
  char arcdir1[66];
  char arcdir2[66];
  char upload[66];       // the upload file
  uint8_t reload;        // log reload mode 0, 1 or 2
  uint8_t workers;       // copies that read a long log's parts; 0 one a processor
  bool title;            // title, log-in imitation and log-off report
  bool autoquit;         // end after start-up (batch scanning)
  int16_t hdrmode;       // 0 terse, 1 verbose, 2 superterse
  int16_t brhdrmode;     // browser: 0 terse, 1 verbose
  int16_t width;         // screen columns
  int16_t height;        // screen rows
  int16_t pager;         // 0 text viewer, 1 internal, 2 internal clearing the screen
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
