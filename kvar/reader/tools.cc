#include "reader/tools.h"

#include <cstdio>
#include <cstring>

#include "logfile/loginf.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/host.h"
#include "platform/names.h"
#include "state/idxchange.h"
#include "state/redir.h"
#include "state/settings.h"
#include "store/confctx.h"
#include "store/index.h"
#include "store/msgaccess.h"

namespace {

constexpr int MAXWHO = 256;
// Lookup compares this many bytes and storing cuts to the same length, so a cut name is found
// again; authors alike in their first 31 bytes share an entry.
constexpr int WHONAMEMAX = 31;

struct whoent {
  char name[WHONAMEMAX + 1];
  uint16_t count;
  int32_t size;
};

// The next number to examine after k when k's block is absent.
int next_block(int k) { return (k / BLOCKSIZE + 1) * BLOCKSIZE; }

// Comb sort: for n = 10 the gaps run 7, 5, 3, 2, 1. Passes at gap 1 repeat until one swaps
// nothing, which is what guarantees the order.
void sort_who(whoent *t, int n) {
  int gap = (int)(n / 1.3);
  for (;;) {
    if (gap < 1) gap = 1;
    bool swapped = false;
    for (int i = 0; i + gap < n; i++) {
      if (strcmp(t[i].name, t[i + gap].name) > 0) {  // strcmp compares unsigned bytes
        whoent x = t[i];
        t[i] = t[i + gap];
        t[i + gap] = x;
        swapped = true;
      }
    }
    if (gap == 1 && !swapped) break;
    gap = (int)(gap / 1.3);
  }
}

}  // namespace

void show_who() {
  if (!ctx || !ctx->room) return;
  whoent *t = static_cast<whoent *>(far_alloc(sizeof(whoent) * MAXWHO, "tools(33)show_who"));
  int n = 0;
  msginf m;
  roominf *r = ctx->room;
  for (int k = r->first; k <= r->last && k <= MAXMSGNO;) {
    if (work_stop()) break;
    memset(&m, 0, sizeof m);
    int g = rgeti(ctx, &m, k);
    if (g == RG_NONE) {
      k = next_block(k);
      continue;
    }
    if (g == RG_NOLOG || rgetmsg(ctx, &m, k) != RM_READ) {
      k++;
      continue;
    }
    int i = 0;
    while (i < n && strncmp(t[i].name, m.author, WHONAMEMAX) != 0) i++;
    if (i == n) {
      if (n == MAXWHO) {
        k++;
        continue;
      }
      snprintf(t[i].name, sizeof t[i].name, "%s", m.author);
      n++;
    }
    t[i].count++;
    t[i].size += m.size;
    k++;
  }
  sort_who(t, n);
  if (work_stop()) {
    // Counts of part of the topic would pass for the whole.
  } else if (redir) {
    hf_puts("*NAME        CNT  SIZE   AVE\n", redir);
    for (int i = 0; i < n; i++)
      hf_printf(redir, "%-12s %03d %06ld %05d\n", t[i].name, t[i].count, (long)t[i].size,
                (int)(int16_t)(t[i].size / t[i].count));
  } else {
    int cols = settings.width / 16;
    if (cols < 1) cols = 1;
    int lines = (n + cols - 1) / cols;
    for (int l = 0; l < lines; l++) {
      for (int c = 0; c < cols; c++) {
        int row = lines * c + l;
        if (row < n) hf_printf(hf_out, "%-12s%3d", t[row].name, t[row].count);
        else hf_printf(hf_out, "%15s", "");
        if (c < cols - 1) hf_puts(" ", hf_out);
      }
      hf_puts("\n", hf_out);
    }
  }
  far_free(t);
}

void checkindex() {
  if (!ctx || !ctx->room) return;
  idxchange change;
  roominf *r = ctx->room;
  // Judged on part of the index, the rest would be dropped with what was
  // found invalid.
  if (ctx->unread) {
    hf_puts("check: the index could not be read whole; nothing is checked.\n", hf_err);
    return;
  }
  bool changed = false, unjudged = false;
  uint16_t first = r->first, last = r->last;
  r->first = 32767;
  r->last = 0;
  msginf m;
  for (int k = 1; k <= MAXMSGNO;) {
    memset(&m, 0, sizeof m);
    int g = rgeti(ctx, &m, k);
    if (g == RG_NONE) {
      k = next_block(k);
      continue;
    }
    hf_printf(hf_err, "checking.. #%d     \r", k);
    bool invalid = false;
    if (g == RG_NOLOG) {
      invalid = m.logno != 0;
    } else if (m.log->arcstate != ARC_REFUSED) {
      long fails = hf_readfails();
      if (rgetmsg(ctx, &m, k) == RM_READ) {
        if (k < r->first) r->first = (uint16_t)k;
        if (k > r->last) r->last = (uint16_t)k;
      } else if (hf_readfails() != fails) {
        // A log that could not be opened or read proves nothing about the
        // message: it stays, and the check says it could not judge it.
        unjudged = true;
      } else if (m.log->arcstate != ARC_REFUSED && (!m.log->arcname[0] || dos_exists(m.log->fname))) {
        // An archive that holds the log holds the message: only a log
        // that is there is judged.
        invalid = true;
      }
    }
    if (invalid) {
      hf_printf(hf_err, "invalid index. %d\n", k);
      msginf e;
      memset(&e, 0, sizeof e);
      e.msgno = (uint16_t)k;
      rputi(ctx, &e);
      changed = true;
    }
    k++;
  }
  if (unjudged) {
    // The messages not judged keep the range they had.
    if (first < r->first) r->first = first;
    if (last > r->last) r->last = last;
    hf_puts("check: some messages could not be read; they are kept.\n", hf_err);
  }
  if (changed) {
    isave(ctx);
    ctx->mode = 'w';
  }
}
