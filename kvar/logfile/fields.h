// Reading the fields of a text line the way a scanf pattern does: a blank
// in the pattern takes any amount of white space, a number an optional sign
// and at least one digit, a word at least one blank-free byte.  Used for the
// header lines of captured messages and the lines of the log table.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

constexpr bool isblank_(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
// What each byte is to a word: 0 the NUL that ends the text, 1 a blank, 2 a
// byte of a word.  Headers are read by the hundred thousand in a scan.
struct byteclass {
  unsigned char c[256] = {};
  constexpr byteclass() {
    for (int b = 1; b < 256; b++) c[b] = isblank_(static_cast<unsigned char>(b)) ? 1 : 2;
  }
  unsigned char operator[](char b) const { return c[static_cast<unsigned char>(b)]; }
};
inline constexpr byteclass wordclass;
inline bool isdigit_(char c) { return c >= '0' && c <= '9'; }

struct cursor {
  const char *p;
  // Where the text ends, its NUL included, when known: up to there the
  // blanks and words are passed eight bytes at a time.
  const char *end = nullptr;

  // Moves p over the bytes of class cls.  marks(x) sets the high bit of
  // (at least) the first byte of x that can be of another class.
  template <class F>
  void over(unsigned char cls, F marks) {
    if (end) {
      while (end - p >= 8) {
        uint64_t x;
        memcpy(&x, p, 8);
        uint64_t t = marks(x) & 0x8080808080808080ULL;
        if (t == 0) {
          p += 8;
          continue;
        }
        p += std::countr_zero(t) / 8;
        if (wordclass[*p] != cls) return;
        ++p;
      }
    }
    while (wordclass[*p] == cls) ++p;
  }
  // A byte that is no space, and a byte below 0x21, where every blank and
  // the NUL lie; the lowest one is exact.
  void skip() {
    // Fields are mostly parted by one space: no need to load eight bytes.
    if (wordclass[*p] != 1) return;
    if (wordclass[p[1]] != 1) {
      ++p;
      return;
    }
    over(1, [](uint64_t x) {
      x ^= 0x2020202020202020ULL;
      return ((x & 0x7F7F7F7F7F7F7F7FULL) + 0x7F7F7F7F7F7F7F7FULL) | x;
    });
  }
  void pass() {
    over(2, [](uint64_t x) { return (x - 0x2121212121212121ULL) & ~x; });
  }
  bool num(long &v) {
    skip();
    const char *q = p;
    bool neg = false;
    if (*q == '+' || *q == '-') neg = *q++ == '-';
    unsigned d = static_cast<unsigned char>(*q) - '0';
    if (d > 9) return false;
    long r = 0;
    do {
      if (r < 100000000000L) r = r * 10 + d;  // saturates far above any field
      d = static_cast<unsigned char>(*++q) - '0';
    } while (d <= 9);
    v = neg ? -r : r;
    p = q;
    return true;
  }
  bool word(std::string_view &w) {
    skip();
    const char *s = p;
    pass();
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
