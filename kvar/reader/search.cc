#include "reader/search.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "logfile/logfile.h"
#include "logfile/scan.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/sjis.h"
#include "reader/match.h"
#include "reader/prefilter.h"
#include "state/bylines.h"
#include "state/curpos.h"
#include "state/settings.h"
#include "store/index.h"
#include "store/msgaccess.h"
#include "term/console.h"

namespace {

// Where a message after m (number k) in its log begins: of the nearest
// numbers on either side of k, up to a few absent or in other logs, the
// first one in m's log; 0 when neither lies after m.
long following(confctx *c, const msginf &m, int k) {
  constexpr int NEAR = 8;
  long next = 0;
  for (int step : {-1, 1})
    for (int n = k + step, i = 0; i < NEAR && n >= 1 && n <= MAXMSGNO; n += step, i++) {
      const idxent *e = ipos(c, n, 0);
      if (!e) break;
      if (e->logno != m.logno) continue;
      if (e->hdrpos > m.hdrpos && (!next || e->hdrpos < next)) next = e->hdrpos;
      break;
    }
  return next;
}

// The progress line "#%-4d.. '%s'\r", put together by hand: it is written for
// every number examined, and formatting it costs more than comparing most
// messages.  tail holds ".. 'text'\r"; k is 1 to MAXMSGNO.
constexpr int PROGTAILMAX = 4 + SRCHMAX + 2;
void progress(int k, const char *tail, int tlen) {
  char line[1 + 5 + PROGTAILMAX];
  char digits[5];
  int nd = 0;
  for (; k; k /= 10) digits[nd++] = static_cast<char>('0' + k % 10);
  int len = 0;
  line[len++] = '#';
  while (nd) line[len++] = digits[--nd];
  while (len < 5) line[len++] = ' ';
  memcpy(line + len, tail, static_cast<size_t>(tlen));
  hf_write(line, static_cast<size_t>(len + tlen), hf_err);
}

// A line or an author that holds the pattern.
bool hits(srchlooks *l, const srchpat *p, const char *text) { return linemay(l, text) && ustrstr(text, p); }

// The hits of one message as the search lists them.
struct found {
  int k;
  int hits;
};
void listhit(void *arg, const msginf &m, int lineno, const char *text) {
  found &f = *static_cast<found *>(arg);
  f.hits++;
  if (lineno == 0 && text == m.author) {
    hf_printf(hf_out, "#%-4d %s", f.k, m.headline);
    return;
  }
  char line[LOGLINEMAX + 1];
  snprintf(line, sizeof line, "%s", text);
  size_t len = strlen(line);
  if (len && line[len - 1] == '\n') line[len - 1] = 0;
  cut_width(line, settings.width - 8);
  hf_printf(hf_out, "#%-4d %s\n", f.k, line);
}

}  // namespace

int msgexamine(confctx *c, msginf &m, int k, const srchpat *p, srchlooks *l, srchhitfn hit, void *arg,
               bool whole) {
  if (whole && !searchbylines && !msgmay(l, m, following(c, m, k))) return SX_PASSED;
  if (rgetmsg(c, &m, k) != RM_READ) return SX_UNREAD;
  if (hits(l, p, m.author)) hit(arg, m, 0, m.author);
  // The "-" line that ends the header is still in the line buffer and is
  // examined like a text line.
  loginf *log = m.log;
  // A long line comes in pieces, and a piece can begin with the second
  // byte of a character that the piece before it began: the text is read
  // from the next character on.
  bool cut = false;
  int lineno = 0;
  while (log->scanst != SCAN_END) {
    if (isbodyend()) break;
    const char *text = logline + cut;
    if (hits(l, p, text)) hit(arg, m, lineno, text);
    bool ends = logline_ends(logline);
    cut = !ends && sjcut(text);
    if (ends) lineno++;
    loggets(log);
  }
  return SX_READ;
}

int msgsearch(confctx *c, const char *srch) {
  if (!c || !c->room || !srch) return 0;
  roominf *r = c->room;
  for (idxent *b : r->blocks)
    if (b)
      for (int i = 0; i < BLOCKSIZE; i++) b[i].mark = 0;

  // From the end of the topic the search wraps round to its other end and
  // examines every message once, that end included.
  int step = curpos.dir >= 0 ? 1 : -1;
  int k = c->cur;
  int end;
  if (step > 0) {
    if (k >= r->last) k = r->first > 0 ? r->first - 1 : 0;
    end = r->last;
  } else {
    if (k <= r->first) k = r->last + 1;
    end = r->first;
  }
  if (end > MAXMSGNO) end = MAXMSGNO;

  srchpat pat;
  srchprepare(&pat, srch);
  srchlooks looks;
  looksprepare(&looks, &pat);
  const char *shown = srchtext(srch);
  // On a terminal the line stays narrower than the window ("#16383.. ''"
  // around the text): one that wrapped would leave a row behind for every
  // number examined.
  bool tty = hf_tty(hf_err);
  char fit[SRCHMAX + 1];
  if (tty) {
    snprintf(fit, sizeof fit, "%s", shown);
    cut_width(fit, settings.width - 1 - 11);
    shown = fit;
  }
  char tail[PROGTAILMAX + 1];
  int tlen = snprintf(tail, sizeof tail, ".. '%s'\r", shown);
  bool quick = tlen > 0 && tlen <= PROGTAILMAX;
  int hit = 0;
  // The search reads into a record of its own: the shared one keeps the
  // message last shown, which "original", "reference" and "seek" act on.
  msginf m;
  memset(&m, 0, sizeof m);
  for (k += step; step > 0 ? k <= end : (k >= end && k > 0);) {
    if (work_stop()) break;
    if (key_waiting()) {
      answer_key();
      break;
    }
    if (rgeti(c, &m, k) == RG_NONE) {
      // The whole block is absent: go on at the next block that can exist.
      k = step > 0 ? (k / BLOCKSIZE + 1) * BLOCKSIZE : k / BLOCKSIZE * BLOCKSIZE - 1;
      continue;
    }
    if (quick && k > 0 && k <= MAXMSGNO) progress(k, tail, tlen);
    else hf_printf(hf_err, "#%-4d.. '%s'\r", k, shown);
    found f{k, 0};
    m.mark = 0;
    if (msgexamine(c, m, k, &pat, &looks, listhit, &f) == SX_READ && f.hits) {
      if (!hit) hit = k;
      m.mark = 1;
    }
    if (m.mark) rputi(c, &m);
    k += step;
  }
  srchrelease(&pat);
  // Wiped whole, and without wrapping.
  int wipe = tty ? std::min(std::max(60, 11 + static_cast<int>(strlen(shown))), settings.width - 1) : 60;
  hf_printf(hf_err, "%*s\r", wipe, "");
  return hit;
}
