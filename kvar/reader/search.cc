#include "reader/search.h"

#include <algorithm>
#include <array>
#include <bit>
#ifdef __SSE2__
#include <immintrin.h>
#endif
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "logfile/blkscan.h"
#include "logfile/logfile.h"
#include "logfile/scan.h"
#include "platform/charset.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/host.h"
#include "state/curpos.h"
#include "state/settings.h"
#include "store/index.h"
#include "store/msgaccess.h"
#include "platform/sjis.h"
#include "term/console.h"

namespace {

// One entry per 16-bit code.  The highest code a text can give is a lead
// byte 0xFC with a trail byte, so 0xFFFF itself is never looked up.
constexpr size_t SHIFTSIZE = 65535;
uint8_t *shift;  // the shift table of the prepared pattern; none between searches

// The full-width JIS X 0208 forms of the printable ASCII characters 0x20 to
// 0x7E, in that order.  JIS X 0208 has no plain quotes, grave accent,
// backslash or tilde: the quotes and the grave accent take the typographic
// quotation marks, and the backslash and the tilde the yen sign and the
// overline that JIS X 0201 puts at their codes.
constexpr char fullwidth[] =
    "　！”＃＄％＆’（）＊＋，－．／"
    "０１２３４５６７８９：；＜＝＞？"
    "＠ＡＢＣＤＥＦＧＨＩＪＫＬＭＮＯ"
    "ＰＱＲＳＴＵＶＷＸＹＺ［￥］＾＿"
    "‘ａｂｃｄｅｆｇｈｉｊｋｌｍｎｏ"
    "ｐｑｒｓｔｕｖｗｘｙｚ｛｜｝￣";
constexpr int NPRINT = 0x7F - 0x20;
static_assert(sizeof fullwidth == 2 * NPRINT + 1, "one double-byte character per ASCII character");

constexpr uint16_t code_of(const char *p) {
  return static_cast<uint16_t>(static_cast<unsigned char>(p[0]) << 8 | static_cast<unsigned char>(p[1]));
}

constexpr uint16_t FWCAPA = code_of("Ａ");
constexpr uint16_t FWCAPZ = code_of("Ｚ");
constexpr uint16_t FWSMALLA = code_of("ａ");


constexpr uint16_t smallfw(uint16_t c) {
  return c >= FWCAPA && c <= FWCAPZ ? static_cast<uint16_t>(c - FWCAPA + FWSMALLA) : c;
}

// The folded code of every single byte; 0 marks a lead byte, whose code
// depends on the byte after it.  Byte 0 ends a text and is never looked up.
constexpr std::array<uint16_t, 256> makefold() {
  std::array<uint16_t, 256> t{};
  for (unsigned b = 0; b < 256; b++) {
    if (sjlead(b)) t[b] = 0;
    else if (b >= 0x20 && b < 0x7F) t[b] = smallfw(code_of(fullwidth + 2 * (b - 0x20)));
    else t[b] = static_cast<uint16_t>(b);
  }
  return t;
}
constexpr std::array<uint16_t, 256> foldtab = makefold();

// The code of a lead byte and the byte after it.  A character with two
// codes has one code in both modes: text typed here gets one of them, a
// capture made elsewhere may hold the other.
// Preparing a pattern asks for every pair many times over: the codes are
// worked out once a run, in a table by mode, indexed by lead << 8 | next.
const uint16_t *dbtab(bool fold) {
  static uint16_t *tab[2];
  uint16_t *&t = tab[fold];
  if (!t) {
    t = new uint16_t[0x10000];
    for (unsigned c = 0; c < 0x10000; c++) t[c] = static_cast<uint16_t>(c);
    for (unsigned lead = 0x81; lead < 256; lead++)
      if (sjlead(lead))
        for (unsigned x = 0; x < 256; x++) {
          uint16_t one = cs_onecode(static_cast<uint16_t>(lead << 8 | x));
          t[lead << 8 | x] = fold ? smallfw(one) : one;
        }
  }
  return t;
}

uint16_t dbcode(unsigned lead, unsigned next, bool fold) { return dbtab(fold)[(lead << 8 | next) & 0xFFFF]; }

// Room for a pattern's or a text's codes in the array of MAXCODES entries:
// the count in front and the 0 after the last code.
constexpr int CODESMAX = MAXCODES - 2;

// A quick test before a line is converted: a text can hold the pattern only
// if, for every code of the pattern, it holds a byte that can give that code
// (its single byte, or the trail byte of a double-byte character).  Nearly
// every line of a search fails it, most of them already at the library scan
// for one code, which costs a fraction of converting the line.  Bytes are
// seen without regard to character boundaries, which only lets more lines
// through to the full comparison.
constexpr int PRECODES = 8;  // codes of the pattern tested
constexpr int TRIGMAX = 16;  // a code given by more bytes is not tested
struct prefilter {
  const uint16_t *codes;     // the pattern; none: no test
  int n;                     // its length
  bool fold;
  int ncodes;
  uint16_t code[PRECODES];   // the tested codes
  int nbytes[PRECODES];      // and the bytes that can give them
  uint8_t bytes[PRECODES][TRIGMAX];
  char scan[TRIGMAX + 1];    // the bytes of the code looked for first
};
prefilter pre;
uint32_t seen[256];          // seen[b] == stamp: b is in the text tested last
uint32_t stamp;

// The bytes of which a text must hold one when its codes hold c; false when
// there are too many (or none: such a code never occurs, and is not tested).
bool triggers(uint16_t c, bool fold, uint8_t *bytes, int &n) {
  bool in[256] = {};
  if (!fold) {
    if (c < 256) in[c] = true;
    // A byte of a character's one code, where the text holds another code
    // of that character: its lead byte is in the text.
    const uint16_t *t = dbtab(false);
    for (unsigned lead = 0x81; lead < 256; lead++)
      if (sjlead(lead))
        for (unsigned x = 1; x < 256; x++) {
          uint16_t one = t[lead << 8 | x];
          if (one != (lead << 8 | x) && ((one >> 8) == c || (one & 0xFF) == c)) in[lead] = true;
        }
  } else {
    for (unsigned b = 1; b < 256; b++)
      if (!sjlead(b) && foldtab[b] == c) in[b] = true;
    if (c < 256 && sjlead(c)) in[c] = true;  // a lead byte at the end of a text
    const uint16_t *t = dbtab(true);
    for (unsigned lead = 0x81; lead < 256; lead++)
      if (sjlead(lead))
        for (unsigned x = 1; x < 256; x++)
          if (t[lead << 8 | x] == c) in[x] = true;
  }
  n = 0;
  for (unsigned b = 1; b < 256; b++) {
    if (!in[b]) continue;
    if (n == TRIGMAX) return false;
    bytes[n++] = static_cast<uint8_t>(b);
  }
  return n > 0;
}

void makefilter(const uint16_t *codes, bool fold) {
  pre.codes = codes;
  pre.n = codes[0];
  pre.fold = fold;
  pre.ncodes = 0;
  // Up to PRECODES different codes, the last one first.
  for (int k = 0; k < pre.n && pre.ncodes < PRECODES; k++) {
    int i = k == 0 ? pre.n : k;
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

// Like the shift table, the test belongs to the pattern prepared last.
bool prepared(const uint16_t *codes, bool fold) {
  return codes == pre.codes && codes[0] == pre.n && fold == pre.fold && pre.ncodes;
}

// The bytes from p to end hold a byte for every tested code.
bool allcodes(const unsigned char *p, const unsigned char *end) {
  if (++stamp == 0) {
    memset(seen, 0, sizeof seen);
    stamp = 1;
  }
  const uint32_t st = stamp;  // a local copy: the stores to seen cannot change it
  for (; p < end; p++) seen[*p] = st;
  for (int i = 0; i < pre.ncodes; i++) {
    int j = 0;
    while (j < pre.nbytes[i] && seen[pre.bytes[i][j]] != st) j++;
    if (j == pre.nbytes[i]) return false;
  }
  return true;
}

bool maymatch(const char *text, const uint16_t *codes, bool fold) {
  if (!prepared(codes, fold)) return true;
  if (!(pre.scan[1] ? strpbrk(text, pre.scan) : strchr(text, pre.scan[0]))) return false;
  auto *p = reinterpret_cast<const unsigned char *>(text);
  return allcodes(p, p + strlen(text));
}

// A message is looked at whole before its lines are read: its header and
// text, as they lie in its log up to the next separator line, must hold the
// pattern's codes one after the other, each in one of its forms (the bytes
// that give it), or no line of it can match.  Nearly every message fails
// that at the first look, found by the library's byte search.  The test
// may pass where no line matches (a form found across a character or a
// line), never the other way round.  An exact search compares bytes, but
// those of a character's one code: a text that may hold the other code of
// a character is read line by line; any other must hold the pattern's
// bytes as they are.
constexpr int FORMMAX = 8;
struct formset {
  int nsingle, npair;
  uint8_t single[FORMMAX];   // non-lead bytes
  uint8_t pair[FORMMAX][2];  // double-byte characters
};
struct wholetest {
  const uint16_t *codes;        // the pattern the forms belong to; none: no test
  int n;
  int anchor;                   // the code looked for first
  formset form[MAXCODES];       // by place in the pattern
  bool exact;
  std::string bytes;            // exact: the pattern's codes
  std::string twinleads;        // exact: the lead bytes of a character's other codes
} whole;

void makeexact(const uint16_t *codes) {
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
  whole.codes = codes;
  whole.n = codes[0];
}

// The n bytes at text may hold a character by its other code: a twin lead
// byte followed by a byte that makes the other code, where a character
// begins as its line is read from its start (the pieces of a long line are
// read so too).
bool maytwin(const char *text, size_t n) {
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

void makeforms(const uint16_t *codes) {
  whole.codes = nullptr;
  whole.exact = false;
  int n = codes[0];
  static bool in[0x10000];  // the codes of the pattern
  for (int i = 1; i <= n; i++) {
    // A lead byte that ends the pattern stands for itself in lines alone.
    if (codes[i] < 256 && sjlead(codes[i])) return;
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
    if (!sjlead(b) && in[foldtab[b]]) add(foldtab[b], &x, 1);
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
  whole.codes = codes;
  whole.n = n;
}

// The codes from the anchor on follow one another from q on, q < end.
bool follows(const unsigned char *q, const unsigned char *end) {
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
__attribute__((target("avx2"))) const unsigned char *mayhold32(const unsigned char *p, const unsigned char *end) {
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
      if (at < end && follows(at, end)) return at;
    }
  }
  return end;
}
#endif

// Where the pattern prepared last may begin in the bytes from p to end
// (where its anchor's form does), end when nowhere: every form of the
// anchor is looked for in one pass, 16 bytes at a time.
const unsigned char *firsthold(const unsigned char *p, const unsigned char *end) {
  const formset &f = whole.form[whole.anchor];
#ifdef __SSE2__
  static const bool wide = __builtin_cpu_supports("avx2");
  if (wide) return f.nsingle == 2 && f.npair == 2 ? mayhold32<2, 2>(p, end) : mayhold32<-1, -1>(p, end);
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
      if (at < end && follows(at, end)) return at;
    }
  }
  return end;
}

bool mayhold(const char *text, size_t n) {
  auto *p = reinterpret_cast<const unsigned char *>(text);
  return firsthold(p, p + n) != p + n;
}

// The text a log's file buffers is looked at as a whole, from the message
// looked at on: where in it the pattern prepared last may begin first.
// Messages that end before that place are passed over without a look of
// their own.
struct {
  loginf *log;
  long from, to;  // the text looked at
  long at;        // the first place; to when none
} bulk;

// No message from h to next in log may hold the pattern prepared last,
// as far as its file's buffer tells.
bool nonebefore(loginf *log, long h, long next) {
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
    bulk.at = h + (firsthold(q, q + text) - q);
  }
  return next <= bulk.to && next <= bulk.at;
}

// Message m (its entry read) may hold the pattern prepared last, in its
// header or its text; true when that cannot be told from its log's buffer.
// next: where a message that follows m in its log begins (its text ends
// there at the latest, as the scan found it), 0 when not known.
bool maymsg(msginf &m, const uint16_t *pat, long next) {
  if (pat != whole.codes || pat[0] != whole.n || !m.log) return true;
  // Opened as reading the message opens it, so that a missing log is
  // reported all the same.
  if (!logopen(m.log)) return true;
  if (!whole.exact && next > m.hdrpos && nonebefore(m.log, m.hdrpos, next)) return false;
  blkscan b;
  bsborrow(&b, m.log, m.hdrpos);
  if (!bsskiphead(&b)) return true;
  long end = bsnextsep(&b);
  if (end < 0 || m.hdrpos < b.base || end > b.base + static_cast<long>(b.len)) return true;
  const char *text = b.buf + (m.hdrpos - b.base);
  size_t n = static_cast<size_t>(end - m.hdrpos);
  if (whole.exact) return maytwin(text, n) || std::string_view(text, n).find(whole.bytes) != std::string_view::npos;
  return mayhold(text, n);
}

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

// The text of a search text, past its kind character.
const char *srchtext(const char *srch) { return srch[0] ? srch + 1 : srch; }
bool srchfold(const char *srch) { return srch[0] != '\''; }

}  // namespace

int ustrcode(uint16_t *codes, const char *text, int fold) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  int n = 0;
  if (!fold) {
    // One code per byte, but the bytes of a character's one code.
    while (*p && n < CODESMAX) {
      unsigned b = *p++;
      if (sjlead(b) && *p) {
        uint16_t c = dbcode(b, *p++, false);
        codes[++n] = c >> 8;
        if (n < CODESMAX) codes[++n] = c & 0xFF;
      } else {
        codes[++n] = static_cast<uint16_t>(b);
      }
    }
  } else {
    while (*p && n < CODESMAX) {
      unsigned b = *p++;
      uint16_t c = foldtab[b];
      if (c == 0) {
        // A lead byte cut off by the end of the text stands for itself.
        if (*p) c = dbcode(b, *p++, true);
        else c = static_cast<uint16_t>(b);
      }
      codes[++n] = c;
    }
  }
  codes[0] = static_cast<uint16_t>(n);
  codes[n + 1] = 0;
  return n;
}

int ustrstr(const char *text, const char *srch, uint16_t *codes) {
  if (!text) {
    if (!srch) {
      far_free(shift);
      shift = nullptr;
      pre.codes = nullptr;
      whole.codes = nullptr;
      return 0;
    }
    if (!shift) shift = static_cast<uint8_t *>(far_alloc(SHIFTSIZE, "tools(297)ustrstr"));
    if (!codes) return 0;
    bool fold = srchfold(srch);
    int n = ustrcode(codes, srchtext(srch), fold);
    pre.codes = nullptr;
    if (n > 0) {
      memset(shift, n, SHIFTSIZE);
      for (int i = 1; i < n; i++) shift[codes[i]] = static_cast<uint8_t>(n - i);
      makefilter(codes, fold);
      whole.codes = nullptr;
      if (fold) makeforms(codes);
      else makeexact(codes);
    }
    return 0;
  }
  if (!srch || !codes) return 0;
  int n = codes[0];
  if (n == 0) return 0;
  bool fold = srchfold(srch);
  if (!maymatch(text, codes, fold)) return 0;
  uint16_t t[MAXCODES];
  int m = ustrcode(t, text, fold);
  if (n == 1) {
    for (int i = 1; i <= m; i++)
      if (t[i] == codes[1]) return 1;
    return 0;
  }
  const uint16_t last = codes[n];
  for (int i = n; i <= m;) {
    uint16_t c = t[i];
    if (c == last) {
      int j = 1;
      while (j < n && t[i - j] == codes[n - j]) j++;
      if (j == n) return 1;
    }
    // Every entry is at least 1; without a prepared table the scan still ends.
    i += shift ? shift[c] : 1;
  }
  return 0;
}

bool searchbylines;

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

  uint16_t pat[MAXCODES];
  ustrstr(nullptr, srch, pat);
  bulk.log = nullptr;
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
    if (rgeti(c, &m, k) < 0) {
      // The whole block is absent: go on at the next block that can exist.
      k = step > 0 ? (k / BLOCKSIZE + 1) * BLOCKSIZE : k / BLOCKSIZE * BLOCKSIZE - 1;
      continue;
    }
    if (quick && k > 0 && k <= MAXMSGNO) progress(k, tail, tlen);
    else hf_printf(hf_err, "#%-4d.. '%s'\r", k, shown);
    if ((!searchbylines && !maymsg(m, pat, following(c, m, k))) || rgetmsg(c, &m, k) < 1) {
      k += step;
      continue;
    }
    m.mark = 0;
    if (ustrstr(m.author, srch, pat)) {
      if (!hit) hit = k;
      hf_printf(hf_out, "#%-4d %s", k, m.headline);
      m.mark = 1;
    }
    // The "-" line that ends the header is still in the line buffer and is
    // examined like a text line.
    loginf *log = m.log;
    // A long line comes in pieces, and a piece can begin with the second
    // byte of a character that the piece before it began: the text is read
    // from the next character on.
    bool cut = false;
    while (log->scanst >= 0) {
      if (isbodyend()) break;
      const char *text = logline + cut;
      if (ustrstr(text, srch, pat)) {
        if (!hit) hit = k;
        char line[LOGLINEMAX + 1];
        snprintf(line, sizeof line, "%s", text);
        size_t len = strlen(line);
        if (len && line[len - 1] == '\n') line[len - 1] = 0;
        cut_width(line, settings.width - 8);
        hf_printf(hf_out, "#%-4d %s\n", k, line);
        m.mark = 1;
      }
      cut = !logline_ends(logline) && sjcut(text);
      loggets(log);
    }
    if (m.mark) rputi(c, &m);
    k += step;
  }
  ustrstr(nullptr, nullptr, nullptr);
  bulk.log = nullptr;
  // Wiped whole, and without wrapping.
  int wipe = tty ? std::min(std::max(60, 11 + static_cast<int>(strlen(shown))), settings.width - 1) : 60;
  hf_printf(hf_err, "%*s\r", wipe, "");
  return hit;
}
