// The prompt written before each line is read.
#pragma once

constexpr int PROMPTMAX = 63;  // the expanded prompt
constexpr int ROOMTEXTMAX = 35;  // what "$c" produces

// Level 1 writes ":", level 2 the expanded prompt string, any other level
// nothing; all to standard error.
void prompt(int lv);
// The expansion of the prompt string (kept apart for its callers and tests).
void expand_prompt(const char *tmpl, char *out, int size);
