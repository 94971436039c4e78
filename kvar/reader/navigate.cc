#include "reader/navigate.h"

#include <cstring>

#include "platform/file.h"
#include "state/curpos.h"
#include "state/level.h"
#include "state/msginf.h"
#include "store/confctx.h"
#include "store/index.h"
#include "store/msgaccess.h"

namespace {

bool searching() { return curpos.dir == DIR_HITSFWD || curpos.dir == DIR_HITSBACK; }

// The notices are the service's; the browser reads on quietly.
bool noticing() { return level < LV_TREEEND; }

// The first number of the next block in the direction of step.
int next_block(int m, int step) {
  int base = (m / BLOCKSIZE) * BLOCKSIZE;
  return step > 0 ? base + BLOCKSIZE : base - 1;
}

// The first m from from up to last whose entry comments on parent; 0 if none.
int find_comment(confctx *topic, int parent, int from) {
  int last = topic->room->last;
  if (from < 1) from = 1;
  for (int m = from; m <= last && m <= MAXMSGNO;) {
    const idxent *e = ipos(topic, m, 0);
    if (!e) {
      m = next_block(m, 1);
      continue;
    }
    if (e->orig == parent) return m;
    m++;
  }
  return 0;
}

void no_more_forward() {
  hf_puts(searching() ? "これ以降に検索されたメッセージはありません。\n"
                      : "この分科会では読んでいないメッセージはありません。\n",
          hf_err);
}

void no_more_backward() {
  hf_puts(searching() ? "BACKWARD の方向に検索されたメッセージはありません。\n"
                      : "BACKWARD の方向で読んでいないメッセージはありません。\n",
          hf_err);
}

}  // namespace

int next_comment(confctx *topic, int parent, int after) {
  if (parent == 0 || !topic || !topic->room) return after;
  int m = find_comment(topic, parent, after + 1);
  if (!m) m = find_comment(topic, parent, parent + 1);
  return m ? m : after;
}

int next_msg(int n) {
  if (!ctx || !ctx->room) return n;
  if (curpos.ref) {
    // The next comment on what the message shown last comments on.
    int r = next_comment(ctx, curmsg.orig, n);
    if (r == ctx->refstart && noticing()) hf_puts("他にコメントはありません。\x07\n", hf_err);
    return r;
  }
  const roominf *room = ctx->room;
  int first = room->first, last = room->last;
  int step = curpos.dir > 0 ? 1 : -1;
  if (last < first) {
    // No message at all: nowhere to move, not even to a boundary.
    if (noticing()) step > 0 ? no_more_forward() : no_more_backward();
    return n;
  }
  int m = n + step;
  for (;;) {
    if (step < 0 && m < first) break;
    if (step > 0 && m > last) break;
    int r = rgeti(ctx, &curmsg, m);
    if (r == RG_NONE) {
      m = next_block(m, step);
      continue;
    }
    if (r == RG_NOLOG || (searching() && curmsg.mark != 1)) {
      m += step;
      continue;
    }
    break;
  }
  if (step < 0 && m < first) {
    if (noticing()) no_more_backward();
    return first;
  }
  if (step > 0 && m > last) {
    if (noticing()) no_more_forward();
    return last;
  }
  return m;
}

int prev_msg(int n) {
  if (!ctx || !ctx->room) return n;
  const roominf *room = ctx->room;
  int first = room->first, last = room->last;
  int step = curpos.dir >= 0 ? 1 : -1;
  for (int m = n - step;; m -= step) {
    if (step > 0 && m < first) return first;
    if (step < 0 && m > last) return last;
    if (rgeti(ctx, &curmsg, m) == RG_ENTRY && (!searching() || curmsg.mark == 1)) return m;
  }
}

void set_current(int n) {
  if (curpos.hist[0] != n) {
    memmove(curpos.hist + 1, curpos.hist, sizeof curpos.hist - sizeof curpos.hist[0]);
    curpos.hist[0] = static_cast<uint16_t>(n);
  }
  if (ctx) ctx->cur = static_cast<uint16_t>(n);
}
