// Shift-JIS text: byte classes, and case changes of ASCII letters that pass
// over the second byte of a double-byte character (0x41 to 0x7A are trail
// bytes too, and changing one would make another character).  A lead byte
// followed by no trail byte is a broken character of its own.
#pragma once

inline bool sjlead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
inline bool sjtrail(unsigned char c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); }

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
