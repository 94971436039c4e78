// Every separator line ends in a run of "=" just before its line end, and
// "=" is rare elsewhere, so the search lets the library's byte search skip
// over the text and looks at a line only where such a run ends it.  Only
// the header line is copied; the other lines of a header block are tested
// where they lie.
#include "logfile/blkscan.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "logfile/logfile.h"
#include "logfile/scan.h"
#include "platform/file.h"
#include "platform/host.h"

namespace {

// A piece holds at most 100 bytes of text, 101 raw bytes with a CR LF.
constexpr long PIECE = LOGLINEMAX;
constexpr long PIECERAW = PIECE + 1;
// A header block, up to six pieces, lies within this many raw bytes after
// its separator.
constexpr size_t AHEAD = 1024;
// The last piece of a line lies within this many bytes before its line feed.
constexpr long BEHIND = 128;
constexpr char CTRLZ = 0x1A;

// Bytes of the file's own buffer looked at first, more each time, and at
// most: a message is looked at, not the file.
constexpr size_t BORROW = 2048;
constexpr size_t PEEKMAX = 64 * 1024;

// Keeps the bytes from keep on and reads more after them; false when
// nothing more came.
bool more(blkscan *b, long keep) {
  if (b->end) return false;
  size_t k = static_cast<size_t>(keep - b->base);
  if (k > b->len) k = b->len;
  if (k > 0) {
    size_t lf = std::string_view(b->buf, k).rfind('\n');
    if (lf != std::string_view::npos) b->lastlf = b->base + static_cast<long>(lf);
    if (b->own) memmove(b->own, b->own + k, b->len - k);
    b->len -= k;
    b->base += static_cast<long>(k);
    if (b->own) b->own[b->len] = '\0';
  }
  // Filing a message may have closed the log to open a conference's files.
  if (!b->log->fp && !logopen(b->log)) {
    b->end = b->lost = true;
    return false;
  }
  size_t had = b->len, got;
  if (b->own) {
    size_t want = b->cap - b->len;
    got = hf_rawat(b->log->fp, b->base + static_cast<long>(b->len), b->own + b->len, want);
    if (got < want) b->end = true;
    b->len += got;
  } else {
    hfile *f = b->log->fp;
    size_t want = b->len < BORROW ? BORROW : 2 * b->len;
    if (want > PEEKMAX) {
      b->full = true;
      return false;
    }
    size_t text = 0;
    const char *p = hf_seek(f, b->base) == 0 ? hf_peek(f, want, &got, &text) : nullptr;
    if (!p) got = text = 0;
    if (got < want) b->end = true;
    b->buf = p;
    b->len = got < want ? got : want;
    if (text < b->len) {
      b->len = text;
      b->end = true;
    }
    return b->len > had;
  }
  if (const void *z = memchr(b->buf + had, CTRLZ, b->len - had)) {
    b->len = static_cast<size_t>(static_cast<const char *>(z) - b->buf);
    b->end = true;
  }
  b->own[b->len] = '\0';
  return b->len > had;
}

// At least n bytes from b->at in the buffer, unless the text ends sooner.
void ahead(blkscan *b, size_t n) {
  while (b->base + static_cast<long>(b->len) - b->at < static_cast<long>(n) && more(b, b->at)) {
  }
}

// The next piece from b->at, where it lies in the buffer: its k bytes
// before the line feed, and whether one ends it.  b->at moves past it.
// False at the end of the text.
struct span {
  const char *p;
  long k;
  bool lf;
};

// The piece at p, of the avail bytes of text there: its raw length.
long rawpiece(const char *p, long avail, span &l) {
  l.p = p;
  l.lf = false;
  long raw = 0;
  size_t n = static_cast<size_t>(avail < PIECERAW ? avail : PIECERAW);
  if (const char *e = static_cast<const char *>(memchr(p, '\n', n))) {
    l.k = e - p;
    raw = l.k + 1;
    if (l.k > 0 && e[-1] == '\r') --l.k;
    l.lf = l.k < PIECE;
  }
  if (!l.lf) l.k = raw = avail < PIECE ? avail : PIECE;
  return raw;
}

bool piece(blkscan *b, span &l) {
  long avail = b->base + static_cast<long>(b->len) - b->at;
  if (avail <= 0) return false;
  b->at += rawpiece(b->buf + (b->at - b->base), avail, l);
  return true;
}

bool dashline(const span &l) { return l.k > 0 && l.p[0] == '-'; }

// Searches from b->at for the next separator line; true with hdrpos at its
// start and b->at after it.
bool findsep(blkscan *b, long &hdrpos) {
  const long floor = b->at;  // pieces are counted from here
  long c = b->at;
  for (;;) {
    const char *s = b->buf + (c - b->base), *e = b->buf + b->len;
    const char *q = static_cast<const char *>(memchr(s, '=', static_cast<size_t>(e - s)));
    if (!q) {
      long at = b->base + static_cast<long>(b->len);
      if (!more(b, at - BEHIND > b->base ? at - BEHIND : b->base)) return false;
      c = at;
      continue;
    }
    // The end of its line: only there can a separator end.
    const char *lf = static_cast<const char *>(memchr(q, '\n', static_cast<size_t>(e - q)));
    if (!lf) {
      if (b->end) return false;
      // A line feed, and the two bytes before it, may come with more.
      c = b->base + static_cast<long>(b->len) - 2;
      if (c < b->base + (q - b->buf)) c = b->base + (q - b->buf);
      if (!more(b, c - BEHIND > b->base ? c - BEHIND : b->base)) return false;
      continue;
    }
    const char *r = lf[-1] == '\r' ? lf - 1 : lf;  // past q: *q is "="
    long need = lf - r + 1;
    long j = b->base + (lf - b->buf);
    c = j + 1;
    if (r[-1] != '=') continue;
    // The start of the line, and of its last piece, which holds what the
    // line reader would test.
    long from = q - b->buf;
    long lo = floor - b->base > 0 ? floor - b->base : 0;
    size_t at = std::string_view(b->buf + lo, static_cast<size_t>(from - lo)).rfind('\n');
    long start = at != std::string_view::npos ? b->base + lo + static_cast<long>(at) + 1
                                               : (b->lastlf + 1 > floor ? b->lastlf + 1 : floor);
    long len = j - start - (need - 1);
    long ps = start + len / PIECE * PIECE;
    long k = len % PIECE;
    c = j + 1;
    if (ps < b->base) continue;  // cannot be: its bytes were kept
    if (!sepline(b->buf + (ps - b->base), static_cast<size_t>(k))) continue;
    hdrpos = ps;
    b->at = j + 1;
    return true;
  }
}

}  // namespace

void bsopen(blkscan *b, loginf *log, long from, size_t block) {
  static_assert(BSBLOCKMIN > AHEAD + BEHIND + PIECERAW);
  *b = {};
  b->log = log;
  b->cap = block < BSBLOCKMIN ? BSBLOCKMIN : block;
  // One byte more for the NUL after the bytes held, where a header line
  // read in place ends at the latest.
  b->buf = b->own = static_cast<char *>(far_alloc(b->cap + 1, "blkscan(1)bsopen"));
  b->own[0] = '\0';
  b->base = from;
  b->at = from;
  b->lastlf = -1;
}

void bsclose(blkscan *b) {
  far_free(b->own);
  b->buf = b->own = nullptr;
}

void bsborrow(blkscan *b, loginf *log, long from) {
  *b = {};
  b->log = log;
  b->base = from;
  b->at = from;
  b->lastlf = -1;
  more(b, from);
}

bool bstext(blkscan *b, textpiece &t) {
  ahead(b, PIECERAW + 1);
  span l;
  if (!piece(b, l)) return false;
  const char *nul = static_cast<const char *>(memchr(l.p, 0, static_cast<size_t>(l.k)));
  t.p = l.p;
  t.len = static_cast<size_t>(nul ? nul - l.p : l.k);
  t.nl = !nul && l.lf;
  t.ends = t.nl || t.len < static_cast<size_t>(PIECE);
  t.dropped = static_cast<size_t>(l.k) - t.len;
  if (t.len > 0 && mayendtext(t.p[0])) {
    memcpy(logline, t.p, t.len);
    size_t n = t.len;
    if (t.nl) logline[n++] = '\n';
    logline[n] = '\0';
    if (isbodyend()) return false;
  }
  return true;
}

bool bsskiphead(blkscan *b) {
  ahead(b, AHEAD);
  span l;
  if (!piece(b, l) || !piece(b, l)) return false;  // the separator and the header line
  for (int n = 3; n <= 6; n++) {
    if (!piece(b, l)) return false;
    if (dashline(l)) return true;
  }
  return false;
}

long bsnextsep(blkscan *b) {
  long at;
  if (findsep(b, at)) return at;
  return b->end ? b->base + static_cast<long>(b->len) : -1;
}

int bsnext(blkscan *b, msginf *m) {
  m->msgno = 0;
  m->log = b->log;
  long hdrpos;
  span l;
  while (findsep(b, hdrpos)) {
    ahead(b, AHEAD);
    // A header line of the usual form is read where it lies, its end found
    // on the way; any other is read where the record keeps it.
    int no = -1;
    long k, raw = 0;
    if (long avail = b->base + static_cast<long>(b->len) - b->at; b->own && avail > 0)
      raw = scanusualat(b->buf + (b->at - b->base), static_cast<size_t>(avail), m, &k);
    if (raw > 0) {
      l = {b->buf + (b->at - b->base), k, true};
      b->at += raw;
      no = m->msgno;
    } else if (!piece(b, l)) {
      break;
    }
    static_assert(HEADLINEMAX >= PIECE);
    memcpy(m->headline, l.p, static_cast<size_t>(l.k));
    if (l.lf) m->headline[l.k++] = '\n';
    m->headline[l.k] = '\0';
    if (no < 0) no = scanHead1(m->headline, static_cast<size_t>(l.k), m);
    if (!no) continue;
    m->bodypos = 0;
    m->nhead = 0;
    if (!piece(b, l)) break;
    int n = 3;
    uint16_t orig = m->orig;
    if (!dashline(l)) {
      int o = firstnum(std::string_view(l.p, static_cast<size_t>(l.k)));
      orig = static_cast<uint16_t>(o > 0xFFFF ? 0 : o);
      bool read = true;
      for (n = 4; n <= 6 && (read = piece(b, l)); ++n)
        if (dashline(l)) break;
      if (!read) break;
      if (n > 6) {
        m->msgno = 0;
        continue;
      }
    }
    m->orig = orig;
    m->nhead = static_cast<uint8_t>(n);
    m->hdrpos = static_cast<int32_t>(hdrpos);
    m->bodypos = static_cast<int32_t>(b->at);
    b->log->scanst = SCAN_HEAD;
    return HD_READ;
  }
  b->log->scanst = SCAN_END;
  return HD_END;
}

