// Shift-JIS text: byte classes, and case changes of ASCII letters that pass
// over the second byte of a double-byte character (0x41 to 0x7A are trail
// bytes too, and changing one would make another character).  A lead byte
// followed by no trail byte is a broken character of its own.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

constexpr bool sjlead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
constexpr bool sjtrail(unsigned char c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); }

inline void sjupper(char *s) {
  for (; *s; s++) {
    if (sjlead((unsigned char)*s) && sjtrail((unsigned char)s[1])) s++;
    else if (*s >= 'a' && *s <= 'z') *s = (char)(*s - 'a' + 'A');
  }
}

inline void sjlower(char *s) {
  for (; *s; s++) {
    if (sjlead((unsigned char)*s) && sjtrail((unsigned char)s[1])) s++;
    else if (*s >= 'A' && *s <= 'Z') *s = (char)(*s - 'A' + 'a');
  }
}

// How many bytes of s fit in max without ending inside a double-byte
// character.
inline size_t sjfit(std::string_view s, size_t max) {
  size_t i = 0;
  while (i < s.size()) {
    size_t n = sjlead((unsigned char)s[i]) && i + 1 < s.size() ? 2 : 1;
    if (i + n > max) break;
    i += n;
  }
  return i;
}

// True when s ends with the first byte of a double-byte character, whose
// second byte is not in s.
inline bool sjcut(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) i += sjlead((unsigned char)s[i]) ? 2 : 1;
  return i > s.size();
}

// s with every broken character (a lead byte without its trail byte) made
// the geta mark 81 AC, as input with no CP932 form becomes.
inline std::string sjmend(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    unsigned char c = (unsigned char)s[i];
    if (!sjlead(c)) {
      out.push_back((char)c);
    } else if (i + 1 < s.size() && sjtrail((unsigned char)s[i + 1])) {
      out.append(s.substr(i++, 2));
    } else {
      out.append("\x81\xAC");
    }
  }
  return out;
}
