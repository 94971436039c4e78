#include "reader/match.h"

#include <array>
#include <cstring>

#include "platform/charset.h"
#include "platform/host.h"
#include "platform/sjis.h"

namespace {

// One entry per 16-bit code.  The highest code a text can give is a lead
// byte 0xFC with a trail byte, so 0xFFFF itself is never looked up.
constexpr size_t SHIFTSIZE = 65535;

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

// Room for a pattern's or a text's codes in the array of MAXCODES entries:
// the count in front and the 0 after the last code.
constexpr int CODESMAX = MAXCODES - 2;

}  // namespace

uint16_t foldbyte(unsigned b) { return foldtab[b & 0xFF]; }

uint16_t dbcode(unsigned lead, unsigned next, bool fold) { return dbtab(fold)[(lead << 8 | next) & 0xFFFF]; }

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

void srchprepare(srchpat *p, const char *srch) {
  p->shift = static_cast<uint8_t *>(far_alloc(SHIFTSIZE, "tools(297)ustrstr"));
  p->fold = srchfold(srch);
  int n = ustrcode(p->codes, srchtext(srch), p->fold);
  if (n > 0) {
    memset(p->shift, n, SHIFTSIZE);
    for (int i = 1; i < n; i++) p->shift[p->codes[i]] = static_cast<uint8_t>(n - i);
  }
}

void srchrelease(srchpat *p) {
  far_free(p->shift);
  p->shift = nullptr;
}

int ustrstr(const char *text, const srchpat *p) {
  const uint16_t *codes = p->codes;
  int n = codes[0];
  if (n == 0) return 0;
  uint16_t t[MAXCODES];
  int m = ustrcode(t, text, p->fold);
  if (n == 1) {
    for (int i = 1; i <= m; i++)
      if (t[i] == codes[1]) return 1;
    return 0;
  }
  const uint16_t last = codes[n];
  const uint8_t *shift = p->shift;
  for (int i = n; i <= m;) {
    uint16_t c = t[i];
    if (c == last) {
      int j = 1;
      while (j < n && t[i - j] == codes[n - j]) j++;
      if (j == n) return 1;
    }
    // Every entry is at least 1; without the table the scan still ends.
    i += shift ? shift[c] : 1;
  }
  return 0;
}
