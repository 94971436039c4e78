#include <cstring>

#include "brtree/brtree.h"
#include "platform/file.h"
#include "platform/host.h"
#include "store/confctx.h"
#include "store/idxent.h"
#include "store/index.h"

namespace {

// The comment count of message n, 0 when the index does not know it.
int comments_of(int n) {
  const idxent *e = ipos(ctx, n, 0);
  return e ? e->ncomment : 0;
}

// The first comment on p after q, 0 when there is none.  Comments carry
// higher numbers than what they comment on, so the search only goes forward.
int next_on(int p, int q, int last) {
  for (int c = q + 1; c <= last; c++) {
    const idxent *e = ipos(ctx, c, 0);
    if (e && e->orig == p) return c;
  }
  return 0;
}

}  // namespace

int refsort(int start, bool progress) {
  if (start == 0 || !ctx || !ctx->room) return 0;

  // The root is the first number up the chain that comments on nothing
  // known.  A damaged index may link a chain into a ring; no chain of
  // distinct numbers is longer than MAXMSGNO steps.
  int r = start;
  for (int steps = 0; steps < MAXMSGNO; steps++) {
    const idxent *e = ipos(ctx, r, 0);
    if (!e || e->orig <= 0) break;
    r = e->orig;
  }

  if (ctx->tree) far_free(ctx->tree);
  ctx->tree = nullptr;
  ctx->ntree = 0;
  refent *t = static_cast<refent *>(far_alloc(TREEALLOC * sizeof(refent), "brtree(606)refsort"));

  // Per depth: the message on the current path, and how many of its
  // comments are still to be found.
  int path[DEPTHMAX + 1] = {};
  int8_t todo[DEPTHMAX + 1] = {};
  const int last = ctx->room->last;
  int n = 1, result = 1, depth = 0, m = r;

  for (;;) {
    if (n > TREEMAX || depth >= DEPTHMAX) break;  // the rest is left out
    if (progress) hf_printf(hf_err, "Scanning.. %4d #%05d.\r", n, m);
    if (m == start) result = n;
    t[n] = {static_cast<uint16_t>(m), static_cast<int16_t>(depth), 0};
    path[depth] = m;
    todo[depth] = static_cast<int8_t>(comments_of(m));
    for (int k = n - 1; k >= 1; k--) {
      if (t[k].depth < depth) break;  // the parent: m is its first comment
      if (t[k].depth == depth) {
        t[k].next = static_cast<uint16_t>(n);
        break;
      }
    }
    n++;
    path[depth + 1] = m;  // m's comments are looked for after m

    // The next message: a further comment at the deepest level that still
    // expects one.
    int d = depth + 1;
    for (; d > 0; d--) {
      if (todo[d - 1] <= 0) continue;
      int c = next_on(path[d - 1], path[d], last);
      if (c) {
        todo[d - 1]--;
        m = c;
        depth = d;
        break;
      }
    }
    if (d == 0) break;
  }

  t[n].msgno = 0;
  ctx->ntree = static_cast<uint16_t>(n - 1);
  ctx->tree = static_cast<refent *>(far_realloc(t, (n + 1) * sizeof(refent), "brtree(688)refsort(2)"));
  return result;
}
