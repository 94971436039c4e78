#include "platform/charset.h"
#include "platform/sjis.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>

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
  char b[4];
};
u8code dbcs[0x10000];
u8code sbcs[0x100];

iconv_t to_u8 = (iconv_t)-1;
iconv_t from_u8 = (iconv_t)-1;

const char REPL[] = "\xEF\xBF\xBD";  // U+FFFD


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
  setlocale(LC_CTYPE, "");
  const char *forced = getenv("KVAR_CHARSET");
  if (forced && *forced) {
    conv_on = strcasecmp(forced, "CP932") != 0 && strcasecmp(forced, "SJIS") != 0 &&
              strcasecmp(forced, "SHIFT_JIS") != 0;
    return;
  }
  const char *cs = nl_langinfo(CODESET);
  conv_on = cs && (strcasecmp(cs, "UTF-8") == 0 || strcasecmp(cs, "UTF8") == 0);
}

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
    } else {
      out.append(REPL);  // the byte after a lone lead byte keeps its own meaning
    }
    st.lead = 0;
  }
  while (s < end) {
    // Runs of ASCII pass through unchanged.
    const unsigned char *run = s;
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
    for (unsigned lead = 0x81; lead <= 0xFC; lead++) {
      if (!sjlead(lead)) continue;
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

std::string cs_to_host(std::string_view cp932) {
  std::string out;
  cs_stream st;
  cs_put(st, cp932.data(), cp932.size(), out);
  cs_end(st, out);
  return out;
}

std::string cs_from_host(std::string_view host) {
  if (!cs_convert()) return std::string(host);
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
    // only itself: it becomes "?".
    size_t len = 1;
    while (len < left && len < 4 && ((unsigned char)p[len] & 0xC0) == 0x80) len++;
    char buf[8];
    char *ip = const_cast<char *>(p);
    char *op = buf;
    size_t il = len, ol = sizeof buf;
    if (from_u8 != (iconv_t)-1 && iconv(from_u8, &ip, &il, &op, &ol) != (size_t)-1 && il == 0) {
      out.append(buf, op - buf);
    } else {
      if (from_u8 != (iconv_t)-1) iconv(from_u8, nullptr, nullptr, nullptr, nullptr);
      out.push_back('?');
    }
    p += len;
    left -= len;
  }
  return out;
}
