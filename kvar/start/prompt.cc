/*
 * Builds the prompt text in the caller's buffer. The level picks a fixed text, nothing, or the
 * template from the settings, which is walked once, with "$" codes replaced by the reading state.
 * Each piece is appended at a running length that the helpers share, so a long expansion is cut at
 * the buffer's end.
 */
#include "start/prompt.h"

#include <cstdio>
#include <cstring>

#include "platform/file.h"
#include "platform/sjis.h"
#include "state/curpos.h"
#include "state/settings.h"
#include "store/confctx.h"
#include "store/confinf.h"
#include "store/index.h"

namespace {

// Appends text to out without passing size, never splitting a double-byte
// character.
void add(char *out, int size, int &n, const char *text, int limit) {
  int len = (int)strlen(text);
  if (len > limit) len = limit;
  // n stays at most size - 1, so the space left is never negative and the final 0 fits.
  if (n + len > size - 1) len = size - 1 - n;
  int k = (int)sjfit(text, (size_t)len);
  memcpy(out + n, text, k);
  n += k;
  out[n] = 0;
}

// Reference reading hides the backward mark, but a search mark stands beside either: with reading
// set, DIR_HITSBACK gives "RSB", or "RSf" when ref is set; verbose, "Read SrchBckwd" or "Read
// SrchRef".
void add_mode(char *out, int size, int &n, bool reading) {
  bool verbose = settings.hdrmode == HM_VERBOSE;
  if (reading) add(out, size, n, verbose ? "Read" : "R", size);
  if (verbose && (curpos.dir != DIR_FORWARD || curpos.ref)) add(out, size, n, " ", size);
  if (curpos.dir == DIR_HITSFWD || curpos.dir == DIR_HITSBACK) add(out, size, n, verbose ? "Srch" : "S", size);
  if (curpos.ref) add(out, size, n, verbose ? "Ref" : "f", size);
  else if (curpos.dir < 0) add(out, size, n, verbose ? "Bckwd" : "B", size);
}

}  // namespace

void expand_prompt(const char *tmpl, char *out, int size) {
  int n = 0;
  out[0] = 0;
  char num[16];
  for (const char *p = tmpl; *p; p++) {
    if (*p != '$') {
      char one[2] = {*p, 0};
      add(out, size, n, one, 1);
      continue;
    }
    // Takes the code letter too, so "$$" reaches the default case and yields one "$".
    char m = *++p;
    if (!m) break;  // a "$" at the end produces nothing
    switch (m) {
      case 'c': {
        char room[ROOMTEXTMAX * 2 + 2] = "";
        // An open conference without a topic gives its name and a bare "/".
        if (ctx && ctx->conf)
          snprintf(room, sizeof room, "%s/%s", ctx->conf->name, ctx->room ? ctx->room->name : "");
        add(out, size, n, room, ROOMTEXTMAX);
        break;
      }
      case 'n':
        snprintf(num, sizeof num, "%u", ctx ? (unsigned)ctx->cur : 0u);
        add(out, size, n, num, size);
        break;
      case 'B':
      case 'b':
        add_mode(out, size, n, m == 'B');
        break;
      case 'r': {
        // The message the current one comments on, from its index entry:
        // the shared record may hold a message probed after it.
        idxent *e = ctx && ctx->room ? ipos(ctx, ctx->cur, 0) : nullptr;
        snprintf(num, sizeof num, "(#%d)", e ? (int)e->orig : 0);
        add(out, size, n, num, size);
        break;
      }
      default: {
        char one[2] = {m, 0};
        add(out, size, n, one, 1);
      }
    }
  }
}

void prompt_text(int lv, char *out, int size) {
  out[0] = 0;
  if (lv == 1) snprintf(out, (size_t)size, ":");
  else if (lv == 2) expand_prompt(settings.prompt, out, size);
}

