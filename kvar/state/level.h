// The dialogue level of the command loop.
#pragma once
#include <cstdint>

enum : int16_t {
  LV_OFF = 0,      // not running: before start and after "bye"
  LV_MAIN = 1,     // main level, prompt ":"
  LV_READ = 2,     // read level, inside one topic
  LV_TREEEND = 3,  // the tree browser is ending
  LV_TREE = 4,     // the tree browser is requested and running
};

extern int16_t level;
