// Text for the files of an export: UTF-8 from the CP932 of the index and
// the logs, and the quoting that mail headers, file names and web pages
// each need.  String literals of the program are CP932; text bound for an
// exported file is written with u8 literals through U8().
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "state/msginf.h"

inline const char *U8(const char8_t *s) { return reinterpret_cast<const char *>(s); }

// Characters of the messages written (their texts and authors) replaced by
// the geta mark.
extern long replaced;

// Each of these appends to out: they run for every message.

// A CP932 text (a name, an author) in UTF-8; the geta marks it needed are
// added to count.
void utf8(std::string &out, std::string_view cp932, long &count);
// The same for a text that the summary does not count: a name, a text shown
// twice.
inline std::string utf8(std::string_view cp932) {
  std::string s;
  long uncounted = 0;
  utf8(s, cp932, uncounted);
  return s;
}

// A header field value as RFC 2047 encoded words of at most 75 characters
// when it is not plain printable ASCII; lines folded with "\n " so that none
// grows past 78 (plain ASCII at its blanks, where it has them).  used is how
// many columns the field name took on the first line.
void mimeword(std::string &out, std::string_view text, size_t used);
// The display name of an address: as it is when it is made of words,
// quoted when it holds other ASCII, encoded words otherwise.
void mimephrase(std::string &out, std::string_view text, size_t used);
// CP932 bytes as a dot-atom's piece: letters, digits and the symbols an atom
// allows stay, every other byte (the dot too, which separates the pieces)
// becomes "=" and two hexadecimal digits.
void atomic(std::string &out, std::string_view cp932);

// A control character (below 0x20, or DEL) as its picture, U+2400 and on.
void picture(std::string &out, unsigned char c);
// UTF-8 text for a header field: control characters (an escape sequence's
// ESC, a CR, a backspace) as their pictures (U+2400 and on), which every
// reader shows as they are.
void headertext(std::string &out, std::string_view utf8text);

// Text for a web page: & < > " ' as references, control characters but the
// tab and the line feed as their pictures (U+2400 and on).
void html(std::string &out, std::string_view utf8text);
inline std::string html(std::string_view utf8text) {
  std::string s;
  html(s, utf8text);
  return s;
}
// One path component for an href: unreserved bytes stay, others %XX.
std::string urlpart(std::string_view utf8text);

// A name of the index (conference or topic) as a file name that every host
// takes: UTF-8, with separators, control characters, the characters some
// hosts forbid and a leading dot made "_", and a device name of DOS and its
// heirs given a "_" in front.
std::string safename(std::string_view cp932);

// The first width characters of a UTF-8 text, "…" added when cut.
void cutchars(std::string &out, std::string_view utf8text, size_t width);
// A line without its line feed and the blanks around it.
std::string_view trimline(std::string_view line);

// Dates of a header: the service's clock was local time at zone minutes
// east of Greenwich.  Out-of-range fields roll over as a calendar would.
struct xdate {
  int year, mon, mday, hour, min, sec, wday;  // year in full, mon 0-11
  bool nomonth;  // the header's month was no month word: January stands in
  bool guessed;  // a field was out of range (no month, Apr 31, 25:00): the date is made up
};
xdate normdate(const msgdate &d);
void rfcdate(std::string &out, const xdate &d, int zone);  // "Fri, 12 Jan 2001 09:05:00 +0900"
void ctimedate(std::string &out, const xdate &d);          // "Fri Jan 12 09:05:00 2001"
void isodate(std::string &out, const xdate &d, int zone);  // "2001-01-12T09:05:00+09:00"
void shortdate(std::string &out, const xdate &d);          // "2001-01-12 09:05"
// "+HHMM" or "-HHMM" into minutes east; false for anything else.
bool parsezone(std::string_view s, int &zone);
