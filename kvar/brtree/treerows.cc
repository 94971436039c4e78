#include <cstdio>
#include <cstring>

#include "brtree/brtree.h"
#include "platform/file.h"
#include "state/msginf.h"
#include "state/settings.h"
#include "store/confctx.h"
#include "store/msgaccess.h"
#include "term/console.h"

scrrow *scr_buf;
lvlrow *scr_lvl;
int tr_top = 1, tr_cursor;

namespace {

// The leftmost depth the glyph cells were computed from; a redraw may start
// further right, and the cells still belong to their depths.
int lay_left;

int height() { return settings.height; }

const refent *tree_entry(int idx) {
  if (!ctx || !ctx->tree || idx < 1 || idx > ctx->ntree) return nullptr;
  const refent *e = &ctx->tree[idx];
  return e->msgno > 0 ? e : nullptr;
}

// Copies row from into row to: entry, summary, depth and the glyphs in use.
void move_row(int to, int from) {
  scr_buf[to] = scr_buf[from];
  scr_lvl[to].depth = scr_lvl[from].depth;
  memcpy(scr_lvl[to].cell, scr_lvl[from].cell, GLYPHMAX);
}

// Appends the two characters of a glyph from the bar setting, two blanks
// for first < 0.  An unset bar position draws a blank rather than ending
// the line.
void put_glyph(char *out, int &len, int first) {
  for (int i = 0; i < 2 && len < LINEBUF - 1; i++) {
    char c = first < 0 ? ' ' : settings.bar[first + i];
    out[len++] = c ? c : ' ';
  }
}

}  // namespace

void tree_place(int p) {
  int h = height();
  if (!ctx || ctx->ntree < h || p <= h / 2) {
    tr_top = 1;
    tr_cursor = p - 1;
  } else {
    tr_cursor = h / 2;
    tr_top = p - tr_cursor;
  }
  if (tr_cursor < 0) tr_cursor = 0;
}

int tree_layout(int top, int cursor, bool clear) {
  const int h = height();
  char bar[GLYPHMAX];
  memset(bar, ' ', sizeof bar);
  int left = 999, right = 0;
  bool end = false;
  for (int r = 0; r < h; r++) {
    const refent *e = end ? nullptr : tree_entry(top + r);
    if (e) {
      scr_buf[r].entry = static_cast<uint16_t>(top + r);
      scr_lvl[r].depth = e->depth;
      if (e->depth < left) left = e->depth;
      if (e->depth > right) right = e->depth;
    } else {
      end = true;
      scr_buf[r].entry = 0;
      scr_buf[r].text[0] = 0;
      scr_lvl[r].depth = 0;
    }
    if (clear) scr_buf[r].text[0] = 0;
    memset(scr_lvl[r].cell, ' ', GLYPHCELLS);
  }
  if (left == 999) left = right = 0;  // nothing in the window

  // A deep tree shows its right part when the cursor is nearer it, but
  // never so far right that the cursor's own row would vanish.
  int c = cursor >= 0 && cursor < h && scr_buf[cursor].entry ? scr_lvl[cursor].depth : 0;
  if (right - left > SHIFTMAX && right - c < c - left) {
    left = right - SHIFTMAX;
    if (left > c) left = c;
  }
  lay_left = left;

  for (int r = 0; r < h && scr_buf[r].entry; r++) {
    int depth = scr_lvl[r].depth;
    int d = depth - left;
    if (d < 0 || d >= GLYPHMAX) continue;
    char *cell = scr_lvl[r].cell;
    memcpy(cell, bar, d);
    if (ctx->tree[scr_buf[r].entry].next) {
      bar[d] = '|';
      cell[d] = '+';
    } else {
      bar[d] = ' ';
      cell[d] = '-';
    }
    // Join the branch to an earlier sibling whose row lies above.
    for (int u = r - 1; u >= 0; u--) {
      if (scr_lvl[u].depth < depth || scr_lvl[u].cell[d] != ' ') break;
      scr_lvl[u].cell[d] = '|';
    }
  }
  return left;
}

void tree_texts() {
  const int h = height();
  int w = settings.width < ROWTEXT - 1 ? settings.width : ROWTEXT - 1;
  for (int r = 0; r < h; r++) {
    if (!scr_buf[r].entry || scr_buf[r].text[0]) continue;
    const refent *e = tree_entry(scr_buf[r].entry);
    if (!e) continue;
    msginf m{};
    char text[ROWTEXT + AUTHORMAX + PREVIEWMAX + 16];
    if (ctx->room && rgetmsg(ctx, &m, e->msgno) == RM_READ) {
      snprintf(text, sizeof text, "%d [%s] ", e->msgno, m.author);
      strip_preview(text, sizeof text, m.preview);
    } else {
      snprintf(text, sizeof text, "%d []", e->msgno);
    }
    cut_width(text, w);
    snprintf(scr_buf[r].text, ROWTEXT, "%s", text);
  }
}

void row_line(int row, int left, char *out) {
  int len = 0;
  for (int depth = left + 1; depth <= scr_lvl[row].depth; depth++) {
    int i = depth - lay_left;
    char g = i >= 0 && i < GLYPHMAX ? scr_lvl[row].cell[i] : ' ';
    put_glyph(out, len, g == '|' ? 0 : g == '+' ? 2 : g == '-' ? 4 : -1);
  }
  out[len] = 0;
  snprintf(out + len, LINEBUF - len, "%s", scr_buf[row].text);
  cut_width(out, settings.width - 2);
}

void tree_redraw(int left) {
  hf_puts("\x1b[;H\x1b[2J", hf_err);
  const int h = height();
  const int fit = (settings.width - 5) / 2;
  char line[LINEBUF];
  for (int r = 0; r < h && scr_buf[r].entry; r++) {
    int d = scr_lvl[r].depth - left;
    if (d < 0 || d >= fit || d >= GLYPHMAX) continue;
    row_line(r, left, line);
    cursor_to(1, r + 1);
    con_puts(line);
  }
}

int tree_scroll_down() {
  const int h = height();
  if (!scr_buf[h - 1].entry) return 0;
  tr_top++;
  for (int r = 0; r < h - 1; r++) move_row(r, r + 1);
  if (scr_buf[h - 1].entry < ctx->ntree) {
    scr_buf[h - 1].entry++;
    scr_buf[h - 1].text[0] = 0;
  }
  tree_layout(tr_top, tr_cursor, false);
  tree_texts();
  return 1;
}

int tree_scroll_up() {
  const int h = height();
  // Entry 1 on row 0 is the top of the tree already.
  if (scr_buf[0].entry <= 1) return 0;
  tr_top--;
  for (int r = h - 1; r > 0; r--) move_row(r, r - 1);
  scr_buf[0].entry--;
  scr_buf[0].text[0] = 0;
  tree_layout(tr_top, tr_cursor, false);
  tree_texts();
  return 1;
}
