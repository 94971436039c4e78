#include "brtree/brtree.h"

#include <cstdio>

#include "platform/console.h"
#include "platform/file.h"
#include "platform/host.h"
#include "reader/compose.h"
#include "reader/display.h"
#include "state/curpos.h"
#include "state/level.h"
#include "state/msginf.h"
#include "state/settings.h"
#include "store/confctx.h"
#include "term/console.h"

namespace {

// What the window needs before the next key.
enum { RD_NONE = 0, RD_ROWS = 1, RD_ALL = 2 };

int ntree() { return ctx->ntree; }
int depth_of(int e) { return ctx->tree[e].depth; }

// The depth of the cursor's row, 0 for an empty row.
int cursor_depth() { return scr_buf[tr_cursor].entry ? scr_lvl[tr_cursor].depth : 0; }

void want(int &redraw, int what) {
  if (what > redraw) redraw = what;
}

// Puts the cursor on entry t, moving the window when t lies outside it.
void go_to(int t, int &redraw) {
  int h = settings.height;
  if (t < tr_top) {
    tr_top = t;
    tr_cursor = 0;
    want(redraw, RD_ALL);
  } else if (t >= tr_top + h) {
    tr_cursor = h - 1;
    tr_top = t - tr_cursor;
    want(redraw, RD_ALL);
  } else {
    tr_cursor = t - tr_top;
  }
}

// "r": the next sibling, else round to the first one.
void next_sibling(int e, int &redraw) {
  int depth = depth_of(e);
  for (int k = e + 1; k <= ntree(); k++) {
    if (depth_of(k) < depth) break;
    if (depth_of(k) == depth) {
      go_to(k, redraw);
      return;
    }
  }
  for (int k = e - 1; k >= 1; k--)
    if (depth_of(k) < depth) {
      go_to(k + 1, redraw);
      return;
    }
}

// "o": the message the cursor's one comments on.
void parent(int e, int &redraw) {
  int depth = depth_of(e) - 1;
  if (depth < 0) return;
  int t = 1;
  for (int k = e - 1; k >= 2; k--)
    if (depth_of(k) == depth) {
      t = k;
      break;
    }
  go_to(t, redraw);
}

void clear_screen() { hf_puts("\x1b[;H\x1b[2J", hf_err); }

// Row buffers for a window of h rows, the old ones freed.
void alloc_rows(int h) {
  far_free(scr_lvl);
  far_free(scr_buf);
  scr_buf = static_cast<scrrow *>(far_alloc((h + 1) * sizeof(scrrow), "brtree(36)command_tree:scr_buf"));
  scr_lvl = static_cast<lvlrow *>(far_alloc((h + 1) * sizeof(lvlrow), "brtree(40)command_tree:scr_lvl"));
}

}  // namespace

int tree_key(int left) {
  const int row = tr_cursor;
  int depth = cursor_depth();
  int d = depth - left;
  bool off = d < 0;
  if (depth == 0 || off) d = 0;
  char text[ROWTEXT] = "";
  if (!off) snprintf(text, sizeof text, "%s", scr_buf[row].text);
  cut_width(text, settings.width - 2 * d - 2);

  cursor_to(2 * d + 1, row + 1);
  con_puts("\x1b[7m");
  con_puts(text);
  con_puts("\x1b[m\r");
  cursor_to(2 * d + 1, row + 1);

  key_redraw(true);
  uint16_t code = get_key();
  key_redraw(false);
  static const char keyed[6] = {'-', ' ', 'r', 'o', 'n', 'b'};
  // The codes the host layer delivers for the cursor and paging keys: each
  // works for its own move, set or not, unless a setting gave that code to
  // another move (the settings are looked at first).
  static const uint16_t standard[6] = {0x4800, 0x5000, 0x4D00, 0x4B00, 0x5100, 0x4900};
  int k = -1;
  for (int i = 0; i < 6 && k < 0; i++)
    if (settings.keys[i] && code == settings.keys[i]) k = keyed[i];
  for (int i = 0; i < 6 && k < 0; i++)
    if (code == standard[i]) k = keyed[i];
  if (k < 0) {
    k = code & 0xFF;
    if (k >= 'A' && k <= 'Z') k += 'a' - 'A';
  }

  cursor_to(2 * d + 1, row + 1);
  con_puts("\x1b[m");
  con_puts(text);
  con_puts("\r");
  return k;
}

void command_tree() {
  roominf *room = ctx ? ctx->room : nullptr;
  // A topic without messages has no tree to show: back to the read level
  // with nothing changed.
  if (!room || room->last == 0 || room->first > room->last) {
    level = LV_TREEEND;
    return;
  }
  curmsg.author[0] = 0;
  curmsg.preview[0] = 0;
  if (ctx->cur < room->first) ctx->cur = room->first;
  if (ctx->cur > room->last) ctx->cur = room->last;
  if (curpos.dir < 0) curpos.dir = static_cast<int16_t>(-curpos.dir);
  curpos.ref = 0;

  int h = settings.height, w = settings.width;
  alloc_rows(h);

  tree_place(refsort(ctx->cur));
  int redraw = RD_ALL;
  int left = tree_layout(tr_top, tr_cursor, false);

  while (level == LV_TREE) {
    if (settings.height != h || settings.width != w) {
      // The terminal was resized: the same entry under the cursor in a
      // window of the new size.
      int e = tr_top + tr_cursor;
      h = settings.height;
      w = settings.width;
      alloc_rows(h);
      tree_place(e);
      left = tree_layout(tr_top, tr_cursor, true);
      want(redraw, RD_ALL);
    }
    int c = cursor_depth();
    if (c - left < 0 || c - left > SHIFTMAX) want(redraw, RD_ROWS);
    if (redraw) {
      int base = tree_layout(tr_top, tr_cursor, redraw == RD_ALL);
      tree_texts();
      left = base;
      c = cursor_depth();
      if (c - left > SHIFTMAX) left = c - SHIFTMAX;
      tree_redraw(left);
      redraw = RD_NONE;
    }
    int k = tree_key(left);
    const int e = tr_top + tr_cursor;
    if (e >= 1 && e <= ntree()) ctx->cur = ctx->tree[e].msgno;

    switch (k) {
      case '-':
        if (e <= 1) {
          beep_flush();
        } else if (--tr_cursor < 0) {
          tr_cursor = 0;
          tree_scroll_up();
          want(redraw, RD_ROWS);
        }
        break;
      case ' ':
        if (e >= ntree()) {
          beep_flush();
        } else if (++tr_cursor > h - 1) {
          tr_cursor = h - 1;
          tree_scroll_down();
          want(redraw, RD_ROWS);
        }
        break;
      case 'r':
        next_sibling(e, redraw);
        break;
      case 'o':
      case 8:
        parent(e, redraw);
        break;
      case 'n':
        if (tr_top + h > ntree()) {
          beep_flush();
        } else {
          tr_top += h;
          tr_cursor = 0;
          want(redraw, RD_ALL);
        }
        break;
      case 'b':
        if (tr_top - h <= 0) {
          tr_top = 1;
          tr_cursor = 0;
        } else {
          tr_top -= h;
          tr_cursor = h - 1;
        }
        want(redraw, RD_ALL);
        break;
      case '^':
        tr_top = 1;
        tr_cursor = 0;
        want(redraw, RD_ALL);
        break;
      case 'l':
        if (ntree() >= h) {
          tr_cursor = h - 1;
          tr_top = ntree() - tr_cursor;
        } else {
          tr_cursor = ntree() - 1;
          tr_top = 1;
        }
        want(redraw, RD_ALL);
        break;
      case '\r':
        clear_screen();
        show_msg(ctx->cur, settings.pager);
        flush_getkey();
        want(redraw, RD_ROWS);
        break;
      case 'c':
        cursor_to(1, h);
        con_putc('\n');
        compose(ctx->cur);
        want(redraw, RD_ALL);
        break;
      case 0x0C:  // Ctrl-L; a resize comes as one too
        want(redraw, RD_ALL);
        break;
      case 'q':
      case 27:
      case KEY_INTR:
        con_putc('\n');
        level = LV_TREEEND;
        break;
      default:
        break;
    }
  }

  clear_screen();
  far_free(ctx->tree);
  ctx->tree = nullptr;
  ctx->ntree = 0;
  far_free(scr_lvl);
  far_free(scr_buf);
  scr_lvl = nullptr;
  scr_buf = nullptr;
}
