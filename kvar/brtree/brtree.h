// The comment-tree browser: the comment chain of a message sorted into a
// tree, and the full-screen window of rows over it.
#pragma once
#include <cstdint>

// One entry of the comment tree.  The table lives in the open conference
// (ctx->tree, ctx->ntree) while the browser runs: entry 0 is unused, entries
// 1 to ntree hold the tree in pre-order, entry ntree + 1 has msgno 0.
struct refent {
  uint16_t msgno;  // 0 marks the entry after the last one
  int16_t depth;   // 0 for the root
  uint16_t next;   // index of the next sibling; 0 for none
};
static_assert(sizeof(refent) == 6);

constexpr int TREEALLOC = 2048;   // entries allocated before the table is shrunk
constexpr int TREEMAX = 1022;     // entries listed at most
constexpr int DEPTHMAX = 255;     // depths 0 to DEPTHMAX - 1

// Builds the tree of the comment chain that holds message start of the
// current topic into ctx and returns the index of start's entry (1 when it
// is not listed).  start 0 does nothing and returns 0.  The progress line
// on standard error is for the browser's user; a program that sorts every
// chain of a topic goes without it.
int refsort(int start, bool progress = true);

// ---------------------------------------------------------------------------
// The window: rows 0 to height - 1, each showing one tree entry.

constexpr int ROWTEXT = 100;    // a row's summary: at most ROWTEXT - 1 characters
constexpr int GLYPHCELLS = 128;
constexpr int GLYPHMAX = 80;    // cells in use: depths left to left + 79
constexpr int LINEBUF = 168;    // one composed row: glyphs and summary
constexpr int SHIFTMAX = 20;    // the cursor's row stands at most this many depths right of left

struct scrrow {
  uint16_t entry;        // tree index shown on the row; 0 for an empty row
  char text[ROWTEXT];    // its summary; empty = still to be built
};
struct lvlrow {
  int16_t depth;         // depth of the row's entry; 0 for an empty row
  char cell[GLYPHCELLS]; // one symbol per depth from the leftmost depth shown:
                         // '|' a line, '+' a branch with later siblings,
                         // '-' the last branch, ' ' nothing
};
static_assert(sizeof(scrrow) == 102 && sizeof(lvlrow) == 130);

// Row buffers of height + 1 rows, allocated while the browser runs.
extern scrrow *scr_buf;
extern lvlrow *scr_lvl;
// The window state: tree index on row 0 (from 1) and the cursor's row.
extern int tr_top, tr_cursor;

// Places the window so that the cursor stands on tree entry p.
void tree_place(int p);
// Fills every row's entry and depth for the window at top, empties every
// text when clear is set, computes the glyphs and returns the leftmost depth.
int tree_layout(int top, int cursor, bool clear);
// Builds the summary of every row that has an entry and no summary yet.
void tree_texts();
// Clears the screen and draws the rows that fit from depth left.
void tree_redraw(int left);
// Moves the window one entry down or up, keeping the summaries built; 0
// when there is nothing to move to.
int tree_scroll_down();
int tree_scroll_up();
// Glyphs and summary of one row drawn from depth left, in out (LINEBUF bytes).
void row_line(int row, int left, char *out);

// ---------------------------------------------------------------------------

// Shows the cursor's row highlighted, reads one key and returns its command
// character ('-', ' ', 'r', 'o', 'n', 'b' also for the configured keys).
int tree_key(int left);
// Runs the browser while the level is 4 and sets the level to 3 when the
// reader leaves it.
void command_tree();
