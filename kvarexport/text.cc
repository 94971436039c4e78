/*
 * Turns text and dates into the forms that mail headers, HTML, URLs and file names take. The text
 * writers append to the caller's string, so one output can be built from several calls. Text that
 * goes into a header is first tested for plain printable ASCII: what passes is written as it
 * stands, folded or quoted, and the rest becomes encoded words in base64. Dates go through
 * normdate first, since the date writers index the day and month names by its fields without a
 * check of their own.
 */
#include "text.h"

#include <algorithm>
#include <cstring>

#include "platform/charset.h"

long replaced;

namespace {

constexpr size_t FOLDAT = 78;   // the line length that mail headers keep to
constexpr size_t WORDMAX = 75;  // the length of an encoded word

// The test for zero is needed because strchr also finds the null that ends its string.
bool isatext(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         (c != 0 && strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr);
}

bool printable(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c > 0x7E) return false;
  // Plain text with "=?" in it could be read as the start of an encoded word, so it has to be
  // encoded itself.
  return s.find("=?") == std::string_view::npos;
}

// The length of the UTF-8 character that starts with c.
size_t u8len(unsigned char c) { return c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4; }

void base64(std::string_view in, std::string &out) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t at = out.size();
  out.resize(at + (in.size() + 2) / 3 * 4);
  char *q = out.data() + at;
  const auto *p = reinterpret_cast<const unsigned char *>(in.data());
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t v = p[i] << 16 | p[i + 1] << 8 | p[i + 2];
    *q++ = digits[v >> 18];
    *q++ = digits[(v >> 12) & 63];
    *q++ = digits[(v >> 6) & 63];
    *q++ = digits[v & 63];
  }
  // One byte left over gives two digits and "==", two bytes give three digits and "=".
  if (size_t rest = in.size() - i) {
    uint32_t v = p[i] << 16 | (rest > 1 ? p[i + 1] << 8 : 0);
    *q++ = digits[v >> 18];
    *q++ = digits[(v >> 12) & 63];
    *q++ = rest > 1 ? digits[(v >> 6) & 63] : '=';
    *q++ = '=';
  }
}

void hex2(unsigned char c, std::string &out) {
  static const char digits[] = "0123456789ABCDEF";
  out += digits[c >> 4];
  out += digits[c & 15];
}

// Only the part before the first dot counts, so con.txt is a device name as much as con is.
bool devicename(std::string_view s) {
  std::string b(s.substr(0, s.find('.')));
  for (char &c : b)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  if (b == "con" || b == "prn" || b == "aux" || b == "nul") return true;
  return b.size() == 4 && (b.compare(0, 3, "com") == 0 || b.compare(0, 3, "lpt") == 0) &&
         b[3] >= '1' && b[3] <= '9';
}

}  // namespace

// The stream state lasts for one call, so cp932 must be a whole text: a character split between
// two calls would not be joined.
void utf8(std::string &out, std::string_view cp932, long &count) {
  cs_stream st;
  cs_utf8(st, cp932.data(), cp932.size(), out, count);
  cs_utf8_end(st, out, count);
}

void mimeword(std::string &out, std::string_view text, size_t used) {
  if (printable(text)) {
    // Folded before a blank, each piece taking its blank along.
    size_t col = used;
    // The search starts at i + 1 so that the blank at i stays with its piece: "ab cd" gives "ab"
    // and " cd". The first piece has no break before it, and a line that starts with a blank is
    // what marks a header's continuation.
    for (size_t i = 0; i < text.size();) {
      size_t sp = text.find(' ', i + 1);
      if (sp == std::string_view::npos) sp = text.size();
      if (i > 0 && col + (sp - i) > FOLDAT) {
        out += '\n';
        col = 0;
      }
      out.append(text.substr(i, sp - i));
      col += sp - i;
      i = sp;
    }
    return;
  }
  size_t i = 0;
  while (i < text.size()) {
    // An encoded word and what stands before it on its line fit in FOLDAT,
    // the word itself in WORDMAX; a word never splits a character.
    size_t room = std::min(FOLDAT - (i == 0 ? used : 1), WORDMAX) - 12;
    // The 12 taken off the room is the frame, "=?UTF-8?B?" and "?=". Each 4 columns left carry 3
    // bytes: with 9 columns used, the room is 57, so 42 bytes become 56 digits, and the line ends
    // at column 77. A continuation line has room for 45 bytes.
    size_t n = std::min(room / 4 * 3, text.size() - i);
    // Back to the start of the character that the cut would split.
    if (i + n < text.size())
      while (n > 0 && ((unsigned char)text[i + n] & 0xC0) == 0x80) n--;
    // With no room for even 3 bytes, or after backing up to the start, one whole character is
    // taken anyway, or the loop would never advance.
    if (n == 0) n = std::min(u8len((unsigned char)text[i]), text.size() - i);
    // Mail readers drop the white space between adjacent encoded words, so this break adds no
    // blank to the text.
    if (i) out += "\n ";
    out += "=?UTF-8?B?";
    base64(text.substr(i, n), out);
    out += "?=";
    i += n;
  }
}

void picture(std::string &out, unsigned char c) {
  // U+2400 + c, and U+2421 for DEL
  out += "\xE2\x90";
  // The last byte carries the low six bits, so c must be below 0x20 or be DEL. A tab, 9, gives E2
  // 90 89, which is U+2409.
  out += (char)(0x80 + (c == 0x7F ? 0x21 : c));
}

// A newline becomes its picture too, so s cannot end the header line. Bytes from 0x80 up pass
// unchanged, which keeps UTF-8 whole.
void headertext(std::string &out, std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) picture(out, c);
    else out += (char)c;
  }
}

void mimephrase(std::string &out, std::string_view text, size_t used) {
  if (!printable(text)) {
    mimeword(out, text, used);
    return;
  }
  // Blanks at either end and an empty text need the quotes to survive as part of the phrase.
  bool atoms = !text.empty() && text.front() != ' ' && text.back() != ' ';
  for (unsigned char c : text)
    if (c != ' ' && !isatext(c)) atoms = false;
  if (atoms) {
    out.append(text);
    return;
  }
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

// The equals sign is escaped as well, so different inputs never give the same result: "a.b"
// becomes a=2Eb and "=" becomes =3D.
void atomic(std::string &out, std::string_view cp932) {
  for (unsigned char c : cp932) {
    if (isatext(c) && c != '=') {
      out += (char)c;
    } else {
      out += '=';
      hex2(c, out);
    }
  }
}

// Both kinds of quote are escaped, so the result also fits in an attribute value. Tab and newline
// stay, while a carriage return becomes a picture.
void html(std::string &out, std::string_view s) {
  out.reserve(out.size() + s.size() + s.size() / 8);
  for (unsigned char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '\t':
      case '\n': out += (char)c; break;
      default:
        if (c < 0x20 || c == 0x7F) picture(out, c);
        else out += (char)c;
    }
  }
}

// A slash is escaped too, so s must be a single part of a path: "a/b" gives a%2Fb.
std::string urlpart(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        c == '-' || c == '.' || c == '_' || c == '~') {
      out += (char)c;
    } else {
      out += '%';
      hex2(c, out);
    }
  }
  return out;
}

std::string safename(std::string_view cp932) {
  std::string s = utf8(cp932);
  for (char &ch : s) {
    unsigned char c = (unsigned char)ch;
    if (c < 0x20 || c == 0x7F || strchr("/\\:*?\"<>|", c)) ch = '_';
  }
  // This comes before the tests below, which read the first and last characters.
  if (s.empty()) return "_";
  if (s[0] == '.') s[0] = '_';
  // Some hosts drop a trailing dot or blank, which would merge two names.
  if (s.back() == '.' || s.back() == ' ') s.back() = '_';
  if (devicename(s)) s = "_" + s;
  return s;
}

// The width counts characters, not bytes, and the ellipsis comes on top of it.
void cutchars(std::string &out, std::string_view s, size_t width) {
  if (s.size() <= width) {  // no more characters than bytes
    out.append(s);
    return;
  }
  size_t i = 0, n = 0;
  while (i < s.size() && n < width) {
    i += u8len((unsigned char)s[i]);
    n++;
  }
  // The end was reached within the width, so nothing is cut and no ellipsis is due.
  if (i >= s.size()) {
    out.append(s);
    return;
  }
  out.append(s.substr(0, i));
  out += U8(u8"…");
}

// The result points into the caller's text and must not outlive it.
std::string_view trimline(std::string_view l) {
  while (!l.empty() && (l.back() == '\n' || l.back() == ' ' || l.back() == '\t')) l.remove_suffix(1);
  while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
  return l;
}

namespace {

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and
// back (mon 1-12); the <chrono> calendar cannot be built with the program's
// charset.
long daysfrom(long y, long m, long d) {
  // Years are counted from March, which puts the leap day at the very end of a year.
  y -= m <= 2;
  long era = (y >= 0 ? y : y - 399) / 400;
  long yoe = y - era * 400;
  // The fraction gives the days before each month from March on: 0, 31, 61 and so forth.
  long doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years, or 146097 days, and 719468 is the count from 0000-03-01 to 1970-01-01.
  // For that date itself, era 4 and doe 135080 add up to 719468, so the result is 0.
  return era * 146097 + doe - 719468;
}

void civil(long z, int &y, int &m, int &d) {
  z += 719468;
  long era = (z >= 0 ? z : z - 146096) / 146097;
  long doe = z - era * 146097;
  // The corrections take out the leap days before the division. On an era's last day, 146096, they
  // leave 145999, which gives year 399 and not 400.
  long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

}  // namespace

xdate normdate(const msgdate &d) {
  // A year the calendar of mail cannot show is kept to its range.
  long y = d.year + 1900L;
  if (y < 1900) y = 1900;
  if (y > 9999) y = 9999;
  // A month the scan could not read (-1) is not the month before January.
  bool nomonth = d.mon < 0;
  // The day has no upper test here because its limit depends on the month; the comparison at the
  // end finds a day that rolled over.
  bool guessed = nomonth || d.mon > 11 || y != d.year + 1900L || d.mday < 1 || d.hour < 0 || d.hour > 23 ||
                 d.min < 0 || d.min > 59 || d.sec < 0 || d.sec > 59;
  long mon = nomonth ? 0 : d.mon;
  y += mon / 12;
  mon = ((mon % 12) + 12) % 12;
  // Counting from the first of the month lets any excess carry by itself: 30 February 2001 comes
  // out as 2 March.
  long secs = (daysfrom(y, mon + 1, 1) + d.mday - 1) * 86400L + d.hour * 3600L + d.min * 60L + d.sec;
  // Division rounds toward zero, so times before 1970 need the shift: -1 second is day -1 with
  // 86399 seconds left, or 23:59:59.
  long days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
  long rest = secs - days * 86400;
  xdate r;
  civil(days, r.year, r.mon, r.mday);
  r.mon -= 1;
  r.hour = static_cast<int>(rest / 3600);
  r.min = static_cast<int>(rest / 60 % 60);
  r.sec = static_cast<int>(rest % 60);
  // The remainder may be as low as -6, and adding 11 keeps it positive while day 0 lands on 4,
  // Thursday.
  r.wday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  r.nomonth = nomonth;
  // A day past its month's end rolled into the next.
  r.guessed = guessed || (!nomonth && d.mday > 28 && (r.mday != d.mday || r.mon != mon));
  return r;
}

namespace {

const char *const wdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const mnames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Dates are written for every message; these stay clear of printf.
void digits(std::string &s, int v, int width, char fill = '0') {
  // Digits are filled in from the end of the buffer. The width is a minimum, so longer numbers are
  // not cut, and a negative value is written as 0.
  char b[16];
  int n = 0;
  unsigned u = v < 0 ? 0u : static_cast<unsigned>(v);
  do {
    b[15 - n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u && n < 12);
  while (n < width) b[15 - n++] = fill;
  s.append(b + 16 - n, n);
}

void hms(std::string &s, const xdate &d, bool secs) {
  char b[8] = {static_cast<char>('0' + d.hour / 10 % 10), static_cast<char>('0' + d.hour % 10), ':',
               static_cast<char>('0' + d.min / 10 % 10),  static_cast<char>('0' + d.min % 10),  ':',
               static_cast<char>('0' + d.sec / 10 % 10),  static_cast<char>('0' + d.sec % 10)};
  s.append(b, secs ? 8 : 5);
}

void zonetext(std::string &s, int zone, bool colon) {
  // The sign is taken off first because digits writes negative numbers as 0. The zone is in
  // minutes: -90 gives -0130.
  int a = zone < 0 ? -zone : zone;
  s += zone < 0 ? '-' : '+';
  digits(s, a / 60, 2);
  if (colon) s += ':';
  digits(s, a % 60, 2);
}

void ymd(std::string &s, const xdate &d) {
  digits(s, d.year, 4);
  s += '-';
  digits(s, d.mon + 1, 2);
  s += '-';
  digits(s, d.mday, 2);
}

}  // namespace

// The zone is only written, never applied, so d must already hold the local time of that zone.
void rfcdate(std::string &s, const xdate &d, int zone) {
  s += wdays[d.wday];
  s += ", ";
  digits(s, d.mday, 1);
  s += ' ';
  s += mnames[d.mon];
  s += ' ';
  digits(s, d.year, 4);
  s += ' ';
  hms(s, d, true);
  s += ' ';
  zonetext(s, zone, false);
}

void ctimedate(std::string &s, const xdate &d) {
  s += wdays[d.wday];
  s += ' ';
  s += mnames[d.mon];
  s += ' ';
  // The blank fill keeps the columns fixed, as in "Thu Jan  1 00:00:00 1970".
  digits(s, d.mday, 2, ' ');
  s += ' ';
  hms(s, d, true);
  s += ' ';
  digits(s, d.year, 4);
}

void isodate(std::string &s, const xdate &d, int zone) {
  if (d.nomonth) {  // the year is all that is known for sure
    digits(s, d.year, 4);
    return;
  }
  ymd(s, d);
  s += 'T';
  hms(s, d, true);
  zonetext(s, zone, true);
}

void shortdate(std::string &s, const xdate &d) {
  ymd(s, d);
  if (d.nomonth) s.replace(s.size() - 5, 2, "??");
  s += ' ';
  hms(s, d, false);
}

// On failure zone keeps its old value. "-0330" gives -210, in the minutes that the date writers
// take.
bool parsezone(std::string_view s, int &zone) {
  if (s.size() != 5 || (s[0] != '+' && s[0] != '-')) return false;
  for (size_t i = 1; i < 5; i++)
    if (s[i] < '0' || s[i] > '9') return false;
  int h = (s[1] - '0') * 10 + (s[2] - '0'), m = (s[3] - '0') * 10 + (s[4] - '0');
  if (h > 23 || m > 59) return false;
  zone = (s[0] == '-' ? -1 : 1) * (h * 60 + m);
  return true;
}
