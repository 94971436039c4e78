#include "platform/charset.h"
#include "platform/sjis.h"

#include <bit>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <strings.h>

#include <unordered_map>
#include <vector>

namespace {

bool conv_on;
bool decided;

// Converted forms of every double-byte code, filled on first use: the
// pager writes one byte at a time, so a table beats an iconv call per byte.
// An entry holds up to 4 UTF-8 bytes; length 0 means not yet converted.
struct u8code {
  unsigned char len;
  bool narrow;  // a terminal draws it one column wide
  char b[4];
};
u8code dbcs[0x10000];
u8code sbcs[0x100];

iconv_t to_u8 = (iconv_t)-1;
iconv_t from_u8 = (iconv_t)-1;

const char REPL[] = "\xEF\xBF\xBD";  // U+FFFD
const char GETA[] = "\x81\xAC";       // what input without a CP932 form becomes

bool pad_on;

// The East Asian Ambiguous ranges of Unicode that hold a character CP932
// has: a UTF-8 terminal draws these one column wide unless told otherwise.
constexpr struct {
  char32_t lo, hi;
} ambiguous[] = {
    {0x00A7, 0x00A8}, {0x00B0, 0x00B4}, {0x00B6, 0x00BA}, {0x00D7, 0x00D8}, {0x00F7, 0x00FA},
    {0x0391, 0x03A1}, {0x03A3, 0x03A9}, {0x03B1, 0x03C1}, {0x03C3, 0x03C9}, {0x0401, 0x0401},
    {0x0410, 0x044F}, {0x0451, 0x0451}, {0x2010, 0x2010}, {0x2013, 0x2016}, {0x2018, 0x2019},
    {0x201C, 0x201D}, {0x2020, 0x2022}, {0x2024, 0x2027}, {0x2030, 0x2030}, {0x2032, 0x2033},
    {0x203B, 0x203B}, {0x2103, 0x2103}, {0x2116, 0x2116}, {0x2121, 0x2122}, {0x212B, 0x212B},
    {0x2160, 0x216B}, {0x2170, 0x2179}, {0x2190, 0x2199}, {0x21D2, 0x21D2}, {0x21D4, 0x21D4},
    {0x2200, 0x2200}, {0x2202, 0x2203}, {0x2207, 0x2208}, {0x220B, 0x220B}, {0x2211, 0x2211},
    {0x221A, 0x221A}, {0x221D, 0x2220}, {0x2225, 0x2225}, {0x2227, 0x222C}, {0x222E, 0x222E},
    {0x2234, 0x2237}, {0x223C, 0x223D}, {0x2252, 0x2252}, {0x2260, 0x2261}, {0x2264, 0x2267},
    {0x226A, 0x226B}, {0x2282, 0x2283}, {0x2286, 0x2287}, {0x22A5, 0x22A5}, {0x22BF, 0x22BF},
    {0x2312, 0x2312}, {0x2460, 0x24E9}, {0x24EB, 0x254B}, {0x25A0, 0x25A1}, {0x25B2, 0x25B3},
    {0x25BC, 0x25BD}, {0x25C6, 0x25C8}, {0x25CB, 0x25CB}, {0x25CE, 0x25D1}, {0x25EF, 0x25EF},
    {0x2605, 0x2606}, {0x2640, 0x2640}, {0x2642, 0x2642}, {0x2667, 0x266A}, {0x266C, 0x266D},
    {0x266F, 0x266F}, {0xE000, 0xF8FF},
};

bool is_ambiguous(const unsigned char *u8, size_t n) {
  char32_t cp;
  if (n == 2) cp = (u8[0] & 0x1F) << 6 | (u8[1] & 0x3F);
  else if (n == 3) cp = (u8[0] & 0x0F) << 12 | (u8[1] & 0x3F) << 6 | (u8[2] & 0x3F);
  else return false;
  for (auto &r : ambiguous)
    if (cp >= r.lo && cp <= r.hi) return true;
  return false;
}

// The first of the variables that name the locale of the character type.
const char *locale_name() {
  for (const char *v : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char *s = getenv(v);
    if (s && *s) return s;
  }
  return nullptr;
}

bool names_utf8(const char *s) {
  for (; s && *s; s++)
    if (strncasecmp(s, "UTF-8", 5) == 0 || strncasecmp(s, "utf8", 4) == 0) return true;
  return false;
}


void convert_one(const char *in, size_t n, u8code &out) {
  if (to_u8 == (iconv_t)-1) to_u8 = iconv_open("UTF-8", "CP932");
  char buf[8];
  char *ip = const_cast<char *>(in);
  char *op = buf;
  size_t il = n, ol = sizeof buf;
  if (to_u8 == (iconv_t)-1 || iconv(to_u8, &ip, &il, &op, &ol) == (size_t)-1 || il != 0 ||
      op == buf || op - buf > 4) {
    if (to_u8 != (iconv_t)-1) iconv(to_u8, nullptr, nullptr, nullptr, nullptr);
    memcpy(out.b, REPL, 3);
    out.len = 3;
    return;
  }
  out.len = (unsigned char)(op - buf);
  memcpy(out.b, buf, out.len);
  out.narrow = n == 2 && is_ambiguous(reinterpret_cast<const unsigned char *>(buf), out.len);
}

const u8code &single(unsigned char c) {
  u8code &e = sbcs[c];
  if (!e.len) {
    char b = (char)c;
    convert_one(&b, 1, e);
  }
  return e;
}

const u8code &pair(unsigned char lead, unsigned char trail) {
  u8code &e = dbcs[lead << 8 | trail];
  if (!e.len) {
    char b[2] = {(char)lead, (char)trail};
    convert_one(b, 2, e);
  }
  return e;
}

}  // namespace

void cs_init() {
  decided = true;
  const char *amb = getenv("KVAR_AMBIWIDTH");
  pad_on = !(amb && strcmp(amb, "2") == 0);
  bool utf8;
  const char *stand_in = nullptr;  // the locale taken for one not installed
  if (setlocale(LC_CTYPE, "")) {
    const char *cs = nl_langinfo(CODESET);
    utf8 = cs && (strcasecmp(cs, "UTF-8") == 0 || strcasecmp(cs, "UTF8") == 0);
  } else {
    // A locale named but not installed (ja_JP.UTF-8 often is not): its name
    // still tells what the terminal speaks.  The line editor needs a UTF-8
    // character type to edit such text as characters.
    utf8 = names_utf8(locale_name());
    if (utf8) stand_in = setlocale(LC_CTYPE, "C.UTF-8") ? "C.UTF-8" : setlocale(LC_CTYPE, "C.utf8") ? "C.utf8" : nullptr;
  }
  const char *forced = getenv("KVAR_CHARSET");
  if (forced && *forced) {
    conv_on = strcasecmp(forced, "CP932") != 0 && strcasecmp(forced, "SJIS") != 0 &&
              strcasecmp(forced, "SHIFT_JIS") != 0;
  } else {
    conv_on = utf8;
  }
  // The editor, the viewer and a filter would fail on the same missing
  // locale and take the UTF-8 files they get for bytes of another charset
  // (vi garbles the typed text, less calls it binary).
  if (conv_on && stand_in) setenv("LC_ALL", stand_in, 1);
}

bool cs_pad() { return cs_convert() && pad_on; }

bool cs_convert() {
  if (!decided) cs_init();
  return conv_on;
}

void cs_put(cs_stream &st, const char *p, size_t n, std::string &out) {
  if (!cs_convert()) {
    out.append(p, n);
    return;
  }
  const unsigned char *s = reinterpret_cast<const unsigned char *>(p);
  const unsigned char *end = s + n;
  if (st.lead && s < end) {
    if (sjtrail(*s)) {
      const u8code &e = pair(st.lead, *s++);
      out.append(e.b, e.len);
      if (e.narrow && st.pad) out.push_back(' ');
    } else {
      out.append(REPL);  // the byte after a lone lead byte keeps its own meaning
    }
    st.lead = 0;
  }
  while (s < end) {
    // Runs of ASCII pass through unchanged.
    const unsigned char *run = s;
    for (uint64_t x; end - s >= 8 && (memcpy(&x, s, 8), (x & 0x8080808080808080ULL) == 0);) s += 8;
    while (s < end && *s < 0x80) s++;
    if (s > run) out.append(reinterpret_cast<const char *>(run), s - run);
    if (s == end) break;
    unsigned char c = *s++;
    if (sjlead(c)) {
      if (s == end) {
        st.lead = c;
        break;
      }
      if (sjtrail(*s)) {
        const u8code &e = pair(c, *s++);
        out.append(e.b, e.len);
        if (e.narrow && st.pad) out.push_back(' ');
      } else {
        out.append(REPL);
      }
    } else {
      const u8code &e = single(c);
      out.append(e.b, e.len);
    }
  }
}

void cs_end(cs_stream &st, std::string &out) {
  if (st.lead) {
    if (cs_convert()) out.append(REPL);
    else out.push_back((char)st.lead);
    st.lead = 0;
  }
}

uint16_t cs_onecode(uint16_t code) {
  // Built once from the conversion that the output uses, so that the codes
  // taken as one character are those the screen shows alike.
  static const std::vector<uint16_t> one = [] {
    std::vector<uint16_t> t(0x10000);
    for (unsigned c = 0; c < 0x10000; c++) t[c] = static_cast<uint16_t>(c);
    std::unordered_map<uint32_t, uint16_t> lowest;  // UTF-8 form -> first code
    // Only these rows hold characters twice (JIS row 2, NEC row 13, the NEC
    // selection and the IBM extensions): converting the other 40 rows for
    // nothing would cost every search a few milliseconds.
    for (unsigned lead : {0x81u, 0x87u, 0xEDu, 0xEEu, 0xFAu, 0xFBu, 0xFCu}) {
      for (unsigned trail = 0x40; trail <= 0xFC; trail++) {
        if (!sjtrail(trail)) continue;
        const u8code &e = pair(lead, trail);
        if (e.len == 3 && memcmp(e.b, REPL, 3) == 0) continue;  // no character
        uint32_t key = 0;
        for (int i = 0; i < e.len; i++) key = key << 8 | (unsigned char)e.b[i];
        unsigned c = lead << 8 | trail;
        t[c] = lowest.emplace(key, static_cast<uint16_t>(c)).first->second;
      }
    }
    return t;
  }();
  return one[code];
}

namespace {

// The UTF-8 form of every code for files: its bytes in the low three bytes,
// its length in bits 24-26, and bit 31 set for a code that stands for no
// character, whose bytes are then the geta mark U+3013.  A double-byte code
// whose second byte is no trail byte is 0.  Filled once, on first use.
constexpr uint32_t NOFORM = 1u << 31;
constexpr uint32_t GETACODE = NOFORM | 3u << 24 | 0x93u << 16 | 0x80u << 8 | 0xE3u;
uint32_t *filecodes;  // 0x10000 entries, by lead byte * 256 + trail byte
uint32_t filesingle[0x100];

// A converted code that names no character of its own: the replacement of a
// failed conversion, or the private use area that the user-defined codes of
// the PC land in, whose pictures lived on one machine only.
uint32_t filecode(const u8code &e) {
  const auto *b = reinterpret_cast<const unsigned char *>(e.b);
  bool none = e.len != 3 && e.len != 2 && e.len != 1;
  none = none || (e.len == 3 && memcmp(e.b, REPL, 3) == 0) ||
         (e.len == 3 && (b[0] == 0xEE || (b[0] == 0xEF && b[1] <= 0xA3)));
  if (none) return GETACODE;
  uint32_t v = (uint32_t)e.len << 24;
  for (int i = 0; i < e.len; i++) v |= (uint32_t)b[i] << (8 * i);
  return v;
}

void fillcodes() {
  filecodes = new uint32_t[0x10000]();
  for (int c = 0; c < 0x100; c++) {
    filesingle[c] = sjlead((unsigned char)c) ? GETACODE : filecode(single((unsigned char)c));
    if (!sjlead((unsigned char)c)) continue;
    for (int t = 0; t < 0x100; t++)
      if (sjtrail((unsigned char)t)) filecodes[c << 8 | t] = filecode(pair((unsigned char)c, (unsigned char)t));
  }
}

// Writes a code's bytes at q, which has room for four, and returns the end.
inline char *putcode(char *q, uint32_t v, long &replaced) {
  if constexpr (std::endian::native == std::endian::little) {
    memcpy(q, &v, 4);
  } else {
    q[0] = (char)v;
    q[1] = (char)(v >> 8);
    q[2] = (char)(v >> 16);
  }
  replaced += v >> 31;
  return q + ((v >> 24) & 7);
}

}  // namespace

void cs_utf8(cs_stream &st, const char *p, size_t n, std::string &out, long &replaced) {
  if (!filecodes) fillcodes();
  // Locals, which no byte written through q can change.
  const uint32_t *codes = filecodes;
  long geta = 0;
  const unsigned char *s = reinterpret_cast<const unsigned char *>(p);
  const unsigned char *end = s + n;
  // No code takes more than three bytes per byte; room for a lead byte left
  // waiting, and for a whole word written at the end.
  size_t at = out.size();
  out.resize(at + 3 * n + 8);
  char *q = out.data() + at;
  if (st.lead && s < end) {
    uint32_t v = codes[st.lead << 8 | *s];
    if (v) s++;
    q = putcode(q, v ? v : GETACODE, geta);
    st.lead = 0;
  }
  while (s < end) {
    if (*s < 0x80) {
      while (end - s >= 8) {
        uint64_t x;
        memcpy(&x, s, 8);
        if (x & 0x8080808080808080ULL) break;
        memcpy(q, s, 8);
        s += 8;
        q += 8;
      }
      while (s < end && *s < 0x80) *q++ = (char)*s++;
      continue;
    }
    // A run of double-byte characters: a byte pair that is no code (an ASCII
    // byte, a byte that leads nothing, a lead byte without its trail byte)
    // has no entry and ends the run.
    uint32_t v;
    while (end - s >= 2 && (v = codes[s[0] << 8 | s[1]]) != 0) {
      q = putcode(q, v, geta);
      s += 2;
    }
    if (s == end || *s < 0x80) continue;
    if (!sjlead(*s)) {
      q = putcode(q, filesingle[*s], geta);
    } else if (s + 1 == end) {
      st.lead = *s;
    } else {
      // The byte after a lone lead byte keeps its own meaning.
      q = putcode(q, GETACODE, geta);
    }
    s++;
  }
  out.resize(q - out.data());
  replaced += geta;
}

void cs_utf8_end(cs_stream &st, std::string &out, long &replaced) {
  if (!st.lead) return;
  out.append("\xE3\x80\x93", 3);
  replaced++;
  st.lead = 0;
}

std::string cs_to_host(std::string_view cp932) {
  std::string out;
  cs_stream st;
  cs_put(st, cp932.data(), cp932.size(), out);
  cs_end(st, out);
  return out;
}

std::string cs_from_host(std::string_view host) {
  if (!cs_convert()) return std::string(host);
  return cs_from_utf8(host);
}

std::string cs_from_utf8(std::string_view host) {
  if (from_u8 == (iconv_t)-1) from_u8 = iconv_open("CP932", "UTF-8");
  std::string out;
  const char *p = host.data();
  size_t left = host.size();
  while (left) {
    if ((unsigned char)*p < 0x80) {
      out.push_back(*p++);
      left--;
      continue;
    }
    // One UTF-8 character at a time, so that one that CP932 lacks costs
    // only itself: it becomes the geta mark, which no command word holds.
    unsigned char c = (unsigned char)*p;
    size_t want = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    size_t len = 1;
    while (len < left && len < want && ((unsigned char)p[len] & 0xC0) == 0x80) len++;
    char buf[8];
    char *ip = const_cast<char *>(p);
    char *op = buf;
    size_t il = len, ol = sizeof buf;
    if (from_u8 != (iconv_t)-1 && iconv(from_u8, &ip, &il, &op, &ol) != (size_t)-1 && il == 0) {
      out.append(buf, op - buf);
    } else {
      if (from_u8 != (iconv_t)-1) iconv(from_u8, nullptr, nullptr, nullptr, nullptr);
      out.append(GETA);
    }
    p += len;
    left -= len;
  }
  return out;
}
