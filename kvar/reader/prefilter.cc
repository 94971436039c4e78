#include "reader/prefilter.h"

#include <bit>
#ifdef __SSE2__
#include <immintrin.h>
#endif
#include <cstring>
#include <string_view>

#include "logfile/blkscan.h"
#include "logfile/logfile.h"
#include "platform/charset.h"
#include "platform/file.h"
#include "platform/sjis.h"

namespace {

// A quick test before a line is converted: nearly every line of a search
// fails it, most of them already at the library scan for one code, which
// costs a fraction of converting the line.  Bytes are seen without regard
// to character boundaries, which only lets more lines through to the full
// comparison.

// The bytes of which a text must hold one when its codes hold c; false when
// there are too many (or none: such a code never occurs, and is not tested).
bool triggers(uint16_t c, bool fold, uint8_t *bytes, int &n) {
  bool in[256] = {};
  if (!fold) {
    if (c < 256) in[c] = true;
    // A byte of a character's one code, where the text holds another code
    // of that character: its lead byte is in the text.
    for (unsigned lead = 0x81; lead < 256; lead++)
      if (sjlead(lead))
        for (unsigned x = 1; x < 256; x++) {
          uint16_t one = dbcode(lead, x, false);
          if (one != (lead << 8 | x) && ((one >> 8) == c || (one & 0xFF) == c)) in[lead] = true;
        }
  } else {
    for (unsigned b = 1; b < 256; b++)
      if (!sjlead(b) && foldbyte(b) == c) in[b] = true;
    if (c < 256 && sjlead(c)) in[c] = true;  // a lead byte at the end of a text
    for (unsigned lead = 0x81; lead < 256; lead++)
      if (sjlead(lead))
        for (unsigned x = 1; x < 256; x++)
          if (dbcode(lead, x, true) == c) in[x] = true;
  }
  n = 0;
  for (unsigned b = 1; b < 256; b++) {
    if (!in[b]) continue;
    if (n == TRIGMAX) return false;
    bytes[n++] = static_cast<uint8_t>(b);
  }
  return n > 0;
}

void makeline(linelook &pre, const uint16_t *codes, bool fold) {
  int n = codes[0];
  pre.ncodes = 0;
  memset(pre.seen, 0, sizeof pre.seen);
  pre.stamp = 0;
  // Up to PRECODES different codes, the last one first.
  for (int k = 0; k < n && pre.ncodes < PRECODES; k++) {
    int i = k == 0 ? n : k;
    int j = 0;
    while (j < pre.ncodes && pre.code[j] != codes[i]) j++;
    if (j < pre.ncodes) continue;
    int m = pre.ncodes;
    if (!triggers(codes[i], fold, pre.bytes[m], pre.nbytes[m])) continue;
    pre.code[m] = codes[i];
    pre.ncodes++;
  }
  // The code given by the fewest bytes is looked for first, with the
  // library's fast scan; only the lines that hold it get the whole test.
  int f = 0;
  for (int i = 1; i < pre.ncodes; i++)
    if (pre.nbytes[i] < pre.nbytes[f]) f = i;
  int nf = pre.ncodes ? pre.nbytes[f] : 0;
  memcpy(pre.scan, pre.bytes[f], static_cast<size_t>(nf));
  pre.scan[nf] = 0;
}

// The bytes from p to end hold a byte for every tested code.
bool allcodes(linelook &pre, const unsigned char *p, const unsigned char *end) {
  if (++pre.stamp == 0) {
    memset(pre.seen, 0, sizeof pre.seen);
    pre.stamp = 1;
  }
  const uint32_t st = pre.stamp;  // a local copy: the stores to seen cannot change it
  uint32_t *seen = pre.seen;
  for (; p < end; p++) seen[*p] = st;
  for (int i = 0; i < pre.ncodes; i++) {
    int j = 0;
    while (j < pre.nbytes[i] && seen[pre.bytes[i][j]] != st) j++;
    if (j == pre.nbytes[i]) return false;
  }
  return true;
}

// A message is looked at whole before its lines are read: its header and
// text, as they lie in its log up to the next separator line, must hold the
// pattern's codes one after the other, each in one of its forms, or no line
// of it can match.  Nearly every message fails that at the first look,
// found by the library's byte search.  The test may pass where no line
// matches (a form found across a character or a line), never the other way
// round.  An exact search compares bytes, but those of a character's one
// code: a text that may hold the other code of a character is read line by
// line; any other must hold the pattern's bytes as they are.
void makeexact(msglook &whole, const uint16_t *codes) {
  whole.bytes.clear();
  for (int i = 1; i <= codes[0]; i++) whole.bytes += static_cast<char>(codes[i]);
  whole.twinleads.clear();
  for (unsigned lead = 0x81; lead < 256; lead++) {
    bool twin = false;
    for (unsigned x = 1; x < 256 && !twin && sjlead(lead); x++)
      twin = cs_onecode(static_cast<uint16_t>(lead << 8 | x)) != (lead << 8 | x);
    if (twin) whole.twinleads += static_cast<char>(lead);
  }
  whole.exact = true;
  whole.n = codes[0];
  whole.on = true;
}

// The n bytes at text may hold a character by its other code: a twin lead
// byte followed by a byte that makes the other code, where a character
// begins as its line is read from its start (the pieces of a long line are
// read so too).
bool maytwin(const msglook &whole, const char *text, size_t n) {
  const char *end = text + n;
  for (char lead : whole.twinleads)
    for (const char *p = text; (p = static_cast<const char *>(memchr(p, lead, end - p))); p++) {
      if (p + 1 == end) break;
      auto c = static_cast<uint16_t>(static_cast<unsigned char>(p[0]) << 8 | static_cast<unsigned char>(p[1]));
      if (cs_onecode(c) == c) continue;
      size_t ls = std::string_view(text, static_cast<size_t>(p - text)).rfind('\n');
      const char *q = ls == std::string_view::npos ? text : text + ls + 1;
      while (q < p) q += sjlead(static_cast<unsigned char>(*q)) ? 2 : 1;
      if (q == p) return true;
    }
  return false;
}

// How often a byte is met in captured text, roughly: the anchor is the code
// whose forms are met least.
int frequency(uint8_t b) {
  if (strchr("etaoinsrhldcu ", b)) return 10;
  if (strchr("mwfgypbvk", b)) return 3;
  return b >= 'A' && b <= 'Z' ? 1 : b < 0x80 ? 3 : 2;
}

void makeforms(msglook &whole, const uint16_t *codes) {
  int n = codes[0];
  // A lead byte that ends the pattern stands for itself in lines alone.
  for (int i = 1; i <= n; i++)
    if (codes[i] < 256 && sjlead(codes[i])) return;
  static bool in[0x10000];  // the codes of the pattern
  for (int i = 1; i <= n; i++) {
    in[codes[i]] = true;
    whole.form[i].nsingle = whole.form[i].npair = 0;
  }
  bool fits = true;
  auto add = [&](uint16_t c, const uint8_t *bytes, int len) {
    for (int i = 1; i <= n; i++) {
      if (codes[i] != c) continue;
      formset &f = whole.form[i];
      if ((len == 1 ? f.nsingle : f.npair) == FORMMAX) {
        fits = false;
      } else if (len == 1) {
        f.single[f.nsingle++] = bytes[0];
      } else {
        f.pair[f.npair][0] = bytes[0];
        f.pair[f.npair++][1] = bytes[1];
      }
    }
  };
  for (unsigned b = 1; b < 256; b++) {
    uint8_t x = static_cast<uint8_t>(b);
    if (!sjlead(b) && in[foldbyte(b)]) add(foldbyte(b), &x, 1);
  }
  for (unsigned lead = 0x81; lead < 256; lead++)
    if (sjlead(lead))
      for (unsigned x = 1; x < 256; x++) {
        uint16_t c = dbcode(lead, x, true);
        uint8_t pr[2] = {static_cast<uint8_t>(lead), static_cast<uint8_t>(x)};
        if (in[c]) add(c, pr, 2);
      }
  for (int i = 1; i <= n; i++) in[codes[i]] = false;
  if (!fits) return;
  int best = -1;
  for (int i = 1; i <= n; i++) {
    const formset &f = whole.form[i];
    int w = f.npair;
    for (int j = 0; j < f.nsingle; j++) w += frequency(f.single[j]);
    if (best < 0 || w < best) {
      best = w;
      whole.anchor = i;
    }
  }
  whole.n = n;
  whole.on = true;
}

// The codes from the anchor on follow one another from q on, q < end.
bool follows(const msglook &whole, const unsigned char *q, const unsigned char *end) {
  for (int i = whole.anchor; i <= whole.n; i++) {
    const formset &f = whole.form[i];
    if (q >= end) return false;
    bool ok = false;
    if (sjlead(*q)) {
      for (int j = 0; j < f.npair && !ok; j++) ok = end - q >= 2 && q[0] == f.pair[j][0] && q[1] == f.pair[j][1];
      q += 2;
    } else {
      for (int j = 0; j < f.nsingle && !ok; j++) ok = *q == f.single[j];
      q += 1;
    }
    if (!ok) return false;
  }
  return true;
}

#ifdef __SSE2__
// firsthold below, 32 bytes at a time, where the processor compares so many;
// NS and NP, the anchor's numbers of single bytes and pairs when they are
// fixed (a letter has two of each), let the compares stay in registers.
template <int NS, int NP>
__attribute__((target("avx2"))) const unsigned char *mayhold32(const msglook &whole, const unsigned char *p,
                                                                const unsigned char *end) {
  const formset &f = whole.form[whole.anchor];
  const int ns = NS >= 0 ? NS : f.nsingle, np = NP >= 0 ? NP : f.npair;
  __m256i one[FORMMAX], first[FORMMAX], second[FORMMAX];
  for (int j = 0; j < ns; j++) one[j] = _mm256_set1_epi8(static_cast<char>(f.single[j]));
  for (int j = 0; j < np; j++) {
    first[j] = _mm256_set1_epi8(static_cast<char>(f.pair[j][0]));
    second[j] = _mm256_set1_epi8(static_cast<char>(f.pair[j][1]));
  }
  unsigned char tail[65] = {};  // the last bytes, with NULs after them that no form holds
  for (const unsigned char *q = p; q < end; q += 32) {
    const unsigned char *b = q;
    if (end - q < 33) {
      memcpy(tail, q, static_cast<size_t>(end - q));
      b = tail;
    }
    __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b));
    __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + 1));
    __m256i hit = _mm256_setzero_si256();
    for (int j = 0; j < ns; j++) hit = _mm256_or_si256(hit, _mm256_cmpeq_epi8(x, one[j]));
    for (int j = 0; j < np; j++)
      hit = _mm256_or_si256(hit, _mm256_and_si256(_mm256_cmpeq_epi8(x, first[j]), _mm256_cmpeq_epi8(y, second[j])));
    for (unsigned bits = static_cast<unsigned>(_mm256_movemask_epi8(hit)); bits; bits &= bits - 1) {
      const unsigned char *at = q + std::countr_zero(bits);
      if (at < end && follows(whole, at, end)) return at;
    }
  }
  return end;
}
#endif

// Where the pattern may begin in the bytes from p to end (where its
// anchor's form does), end when nowhere: every form of the anchor is looked
// for in one pass, 16 bytes at a time.
const unsigned char *firsthold(const msglook &whole, const unsigned char *p, const unsigned char *end) {
  const formset &f = whole.form[whole.anchor];
#ifdef __SSE2__
  static const bool wide = __builtin_cpu_supports("avx2");
  if (wide)
    return f.nsingle == 2 && f.npair == 2 ? mayhold32<2, 2>(whole, p, end) : mayhold32<-1, -1>(whole, p, end);
  __m128i one[FORMMAX], first[FORMMAX], second[FORMMAX];
  for (int j = 0; j < f.nsingle; j++) one[j] = _mm_set1_epi8(static_cast<char>(f.single[j]));
  for (int j = 0; j < f.npair; j++) {
    first[j] = _mm_set1_epi8(static_cast<char>(f.pair[j][0]));
    second[j] = _mm_set1_epi8(static_cast<char>(f.pair[j][1]));
  }
#endif
  // Where in the 16 bytes at b a form begins, a bit a byte; b[16] is read too.
  auto bits16 = [&](const unsigned char *b) {
#ifdef __SSE2__
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b));
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + 1));
    __m128i hit = _mm_setzero_si128();
    for (int j = 0; j < f.nsingle; j++) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(x, one[j]));
    for (int j = 0; j < f.npair; j++)
      hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(x, first[j]), _mm_cmpeq_epi8(y, second[j])));
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
#else
    unsigned bits = 0;
    for (int i = 0; i < 16; i++) {
      bool hit = false;
      for (int j = 0; j < f.nsingle; j++) hit |= b[i] == f.single[j];
      for (int j = 0; j < f.npair; j++) hit |= b[i] == f.pair[j][0] && b[i + 1] == f.pair[j][1];
      bits |= static_cast<unsigned>(hit) << i;
    }
    return bits;
#endif
  };
  unsigned char tail[33] = {};  // the last bytes, with NULs after them that no form holds
  for (const unsigned char *q = p; q < end; q += 16) {
    const unsigned char *b = q;
    if (end - q < 17) {
      memcpy(tail, q, static_cast<size_t>(end - q));
      b = tail;
    }
    for (unsigned bits = bits16(b); bits; bits &= bits - 1) {
      const unsigned char *at = q + std::countr_zero(bits);
      if (at < end && follows(whole, at, end)) return at;
    }
  }
  return end;
}

}  // namespace

const char *srchfirst(const srchlooks *l, const char *p, const char *end) {
  if (!l->whole.on || l->whole.exact) return p;
  auto *q = reinterpret_cast<const unsigned char *>(p);
  return p + (firsthold(l->whole, q, reinterpret_cast<const unsigned char *>(end)) - q);
}

namespace {

bool mayhold(const msglook &whole, const char *text, size_t n) {
  auto *p = reinterpret_cast<const unsigned char *>(text);
  return firsthold(whole, p, p + n) != p + n;
}

// The text a log's file buffers is looked at as a whole, from the message
// looked at on: messages that end before the first place the pattern may
// begin are passed over without a look of their own.
// No message from h to next in log may hold the pattern, as far as its
// file's buffer tells.
bool nonebefore(srchlooks *l, loginf *log, long h, long next) {
  bufflook &bulk = l->buf;
  if (bulk.log != log || h < bulk.from || bulk.at < h || next > bulk.to) {
    size_t got = 0, text = 0;
    const char *p = hf_seek(log->fp, h) == 0 ? hf_peek(log->fp, 1, &got, &text) : nullptr;
    if (!p) {
      bulk.log = nullptr;
      return false;
    }
    auto *q = reinterpret_cast<const unsigned char *>(p);
    bulk.log = log;
    bulk.from = h;
    bulk.to = h + static_cast<long>(text);
    bulk.at = h + (firsthold(l->whole, q, q + text) - q);
  }
  return next <= bulk.to && next <= bulk.at;
}

}  // namespace

void looksprepare(srchlooks *l, const srchpat *p) {
  l->line.ncodes = 0;
  l->whole.on = false;
  l->whole.exact = !p->fold;
  l->buf.log = nullptr;
  if (p->codes[0] == 0) return;
  makeline(l->line, p->codes, p->fold);
  if (p->fold) makeforms(l->whole, p->codes);
  else makeexact(l->whole, p->codes);
}

bool linemay(srchlooks *l, const char *text) {
  linelook &pre = l->line;
  if (!pre.ncodes) return true;
  if (!(pre.scan[1] ? strpbrk(text, pre.scan) : strchr(text, pre.scan[0]))) return false;
  auto *p = reinterpret_cast<const unsigned char *>(text);
  return allcodes(pre, p, p + strlen(text));
}

bool msgmay(srchlooks *l, msginf &m, long next) {
  const msglook &whole = l->whole;
  if (!whole.on || !m.log) return true;
  // Opened as reading the message opens it, so that a missing log is
  // reported all the same.
  if (!logopen(m.log)) return true;
  if (!whole.exact && next > m.hdrpos && nonebefore(l, m.log, m.hdrpos, next)) return false;
  blkscan b;
  bsborrow(&b, m.log, m.hdrpos);
  if (!bsskiphead(&b)) return true;
  long end = bsnextsep(&b);
  if (end < 0 || m.hdrpos < b.base || end > b.base + static_cast<long>(b.len)) return true;
  const char *text = b.buf + (m.hdrpos - b.base);
  size_t n = static_cast<size_t>(end - m.hdrpos);
  if (whole.exact) return maytwin(whole, text, n) || std::string_view(text, n).find(whole.bytes) != std::string_view::npos;
  return mayhold(whole, text, n);
}
