// Reading the fields of a text line the way a scanf pattern does: a blank
// in the pattern takes any amount of white space, a number an optional sign
// and at least one digit, a word at least one blank-free byte.  Used for the
// header lines of captured messages and the lines of the log table.
#pragma once
#include <cstddef>
#include <cstring>
#include <string_view>

inline bool isblank_(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
inline bool isdigit_(char c) { return c >= '0' && c <= '9'; }

struct cursor {
  const char *p;

  void skip() {
    while (isblank_(static_cast<unsigned char>(*p))) ++p;
  }
  bool num(long &v) {
    skip();
    const char *q = p;
    bool neg = false;
    if (*q == '+' || *q == '-') neg = *q++ == '-';
    if (!isdigit_(*q)) return false;
    long r = 0;
    for (; isdigit_(*q); ++q) {
      if (r < 100000000000L) r = r * 10 + (*q - '0');  // saturates far above any field
    }
    v = neg ? -r : r;
    p = q;
    return true;
  }
  bool word(std::string_view &w) {
    skip();
    const char *s = p;
    while (*p && !isblank_(static_cast<unsigned char>(*p))) ++p;
    w = std::string_view(s, static_cast<size_t>(p - s));
    return p > s;
  }
  bool word() {
    std::string_view w;
    return word(w);
  }
  // One word into buf; false when there is none or it does not fit.
  bool word(char *buf, size_t n) {
    std::string_view w;
    if (!word(w) || w.size() >= n) return false;
    memcpy(buf, w.data(), w.size());
    buf[w.size()] = '\0';
    return true;
  }
  // Up to the byte stop (not included), at least one byte.
  bool upto(char stop, std::string_view &w) {
    const char *s = p;
    while (*p && *p != stop) ++p;
    w = std::string_view(s, static_cast<size_t>(p - s));
    return p > s;
  }
  bool lit(std::string_view s) {
    if (strncmp(p, s.data(), s.size()) != 0) return false;
    p += s.size();
    return true;
  }
  bool lit(char c) {
    if (*p != c) return false;
    ++p;
    return true;
  }
};
