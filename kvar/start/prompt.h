// The prompt written before each line is read.
#pragma once

constexpr int PROMPTMAX = 63;  // the expanded prompt
constexpr int ROOMTEXTMAX = 35;  // what "$c" produces

// The prompt of level lv, written to standard error before its line is
// read: ":" for level 1, the expanded prompt string for level 2, nothing
// for any other level.
void prompt_text(int lv, char *out, int size);
// The expansion of the prompt string (kept apart for its callers and tests).
void expand_prompt(const char *tmpl, char *out, int size);
