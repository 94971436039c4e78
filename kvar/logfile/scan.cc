// The log scanner: separators, the two header forms, and the lines with
// which the service ends a message's text.
#include "logfile/scan.h"

#include <bit>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "logfile/fields.h"
#include "logfile/logfile.h"
#include "platform/file.h"
#include "platform/sjis.h"
#include "state/bylines.h"

constexpr const char *const monthname[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

namespace {

using std::string_view;

constexpr int MONTHWORDMAX = 9;
constexpr string_view EQUALS = "==========================";
static_assert(EQUALS.size() == 26);
constexpr string_view BBSTOPIC = "/bulletin.old";
// The conference name of a bulletin-board header leaves room for the topic.
constexpr int BBSCONFMAX = ROOMMAX - static_cast<int>(BBSTOPIC.size());
static_assert(BBSCONFMAX == 22);

constexpr string_view BBSWORD = "掲示板";
static_assert(BBSWORD.size() == 6, "sources must be compiled to Shift-JIS");

// The service's notice on joining a conference or topic begins with its
// name and carries both of these.
constexpr string_view JOINED = "に参加します。";
constexpr string_view MESSAGES = "メッセージが";
static_assert(JOINED.size() == 14 && MESSAGES.size() == 12);

// Notices of the service that stand at the start of a line after a
// message's text.
constexpr string_view notices[] = {
    "次の分科会に参加",
    "次の会議/分科会",
    "この分科会にメッセージ",
    "この分科会で読んでいない",
    "この分科会では読んでいな",
    "この分科会はこれ以上",
    "この分科会はリードオンリー",
    "メッセージNoを入力して下さい",
    "読み込み方向は",
    "読み込みを行う方向は",
    "読んでいないメッセージ",
    "会議で読んでいないメッセージ",
    "参加会議を一巡しました。",
    "会議の状態を調べています。",
    "他にコメントは",
};
static_assert(notices[0].size() == 16 && notices[1].size() == 15 && notices[2].size() == 22 &&
              notices[3].size() == 24 && notices[4].size() == 24 && notices[5].size() == 20 &&
              notices[6].size() == 26 && notices[7].size() == 28 && notices[8].size() == 14 &&
              notices[9].size() == 20 && notices[10].size() == 22 && notices[11].size() == 28 &&
              notices[12].size() == 24 && notices[13].size() == 26 && notices[14].size() == 14);

// Most text lines start with a byte that begins no notice; they are told
// apart by one table look-up.
struct firstbytes {
  bool any[256] = {};
  constexpr firstbytes() {
    for (string_view n : notices) any[static_cast<unsigned char>(n[0])] = true;
  }
};
constexpr firstbytes noticestart;

bool isalnum_(char c) {
  return isdigit_(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Copies at most max bytes of w into dst, never ending inside a double-byte
// character.
void cutcopy(char *dst, size_t max, string_view w) {
  size_t n = w.size() <= max ? w.size() : sjfit(w, max);
  memcpy(dst, w.data(), n);
  dst[n] = '\0';
}

// What a header pattern matched; filled field by field as the pattern goes.
struct header {
  string_view room, author, month;
  long msgno, size, day, hour, min, sec, year;
};

// "%d %d:%d:%d %d" after the month word: day, time and year.
bool datetail(cursor &c, header &h) {
  return c.word(h.month) && c.num(h.day) && c.num(h.hour) && c.lit(':') && c.num(h.min) &&
         c.lit(':') && c.num(h.sec) && c.num(h.year);
}

// "%s %d%*s %s %*s %ld %*s %*s %s %d %d:%d:%d %d"
bool ordinary(const char *line, size_t len, header &h) {
  cursor c{line, line + len + 1};
  if (!c.word(h.room) || !c.num(h.msgno)) return false;
  // The number's own word goes on (with a comma) and is skipped.
  if (*c.p == '\0' || isblank_(static_cast<unsigned char>(*c.p))) return false;
  return c.word() && c.word(h.author) && c.word() && c.num(h.size) && c.word() && c.word() &&
         datetail(c, h);
}

// The form the service gives nearly every header line, fields parted by
// spaces:
//   ROOM N, AUTHOR  WORD  N bytes, Www Mmm dd hh:mm:ss yyyy
// with the date in its fixed columns (a day below 10 after a space).  Read
// in one pass over the bytes, it is what ordinary reads from the same line;
// a line that differs anywhere (another blank, a control byte, a sign, a
// number of eight digits or more, another date) is left to ordinary, which
// reads every form.  line[len] is the NUL.
constexpr string_view BYTES = " bytes, ";
constexpr size_t DATETAIL = 24;  // "Www Mmm dd hh:mm:ss yyyy"

bool wordbyte(char c) { return static_cast<unsigned char>(c) > ' '; }

// Each byte that is no digit, exactly.
uint64_t nondigits(uint64_t x) {
  uint64_t lo = ((x & 0x7F7F7F7F7F7F7F7FULL) + 0x5050505050505050ULL) | x;  // >= '0'
  uint64_t hi = ((x & 0x7F7F7F7F7F7F7F7FULL) + 0x4646464646464646ULL) | x;  // > '9'
  return ~lo | hi;
}

// A run of up to eight digits before last, exact, as one number; p moves
// past it.  The digits are read as one word, without a branch a digit.
bool digits(const char *&p, const char *last, long &v) {
  if (last - p < 8) return false;
  uint64_t x;
  memcpy(&x, p, 8);
  uint64_t t = nondigits(x) & 0x8080808080808080ULL;
  if (std::endian::native != std::endian::little || t == 0) return false;
  int n = std::countr_zero(t) / 8;
  if (n == 0) return false;
  p += n;
  // The digits to the top of the word, so that zeros lead them.
  x = (x - 0x3030303030303030ULL) << (64 - 8 * n);
  x = (x * 10 + (x >> 8)) & 0x00FF00FF00FF00FFULL;
  x = (x * 100 + (x >> 16)) & 0x0000FFFF0000FFFFULL;
  x = (x * 10000 + (x >> 32)) & 0xFFFFFFFFULL;
  v = static_cast<long>(x);
  return true;
}

// A word and the spaces after it (at least one); p moves past them.
bool spacedword(const char *&p, string_view &w) {
  const char *s = p;
  while (wordbyte(*p)) ++p;
  w = string_view(s, static_cast<size_t>(p - s));
  if (p == s || *p != ' ') return false;
  while (*++p == ' ') {
  }
  return true;
}

// Two digits at p.
bool two(const char *p, long &v) {
  unsigned a = static_cast<unsigned char>(p[0]) - '0', b = static_cast<unsigned char>(p[1]) - '0';
  v = static_cast<long>(a * 10 + b);
  return a <= 9 && b <= 9;
}

const char *usual(const char *line, size_t len, header &h) {
  const char *p = line, *end = line + len;
  string_view word;
  if (!spacedword(p, h.room) || !digits(p, end, h.msgno) || *p != ',' || p[1] != ' ')
    return nullptr;
  p += 2;
  while (*p == ' ') ++p;
  if (!spacedword(p, h.author) || !spacedword(p, word) || !digits(p, end, h.size))
    return nullptr;
  if (static_cast<size_t>(end - p) < BYTES.size() + DATETAIL) return nullptr;
  if (memcmp(p, BYTES.data(), BYTES.size()) != 0) return nullptr;
  const char *d = p + BYTES.size();
  // Www Mmm dd hh:mm:ss yyyy
  if (!wordbyte(d[0]) || !wordbyte(d[1]) || !wordbyte(d[2]) || d[3] != ' ') return nullptr;
  if (!wordbyte(d[4]) || !wordbyte(d[5]) || !wordbyte(d[6]) || d[7] != ' ') return nullptr;
  h.month = string_view(d + 4, 3);
  char day[2] = {d[8] == ' ' ? '0' : d[8], d[9]};
  long y1, y2;
  if (!two(day, h.day) || d[10] != ' ' || !two(d + 11, h.hour) || d[13] != ':' ||
      !two(d + 14, h.min) || d[16] != ':' || !two(d + 17, h.sec) || d[19] != ' ' ||
      !two(d + 20, y1) || !two(d + 22, y2) || isdigit_(d[24]))
    return nullptr;
  h.year = y1 * 100 + y2;
  return d + DATETAIL;
}

// "%[^/]/** 掲示板 ** #%d, %[^,], %ld %*s %*s %s %d %d:%d:%d %d"
bool bulletin(const char *line, header &h) {
  cursor c{line};
  if (!c.upto('/', h.room) || !c.lit("/**")) return false;
  c.skip();
  if (!c.lit(BBSWORD)) return false;
  c.skip();
  if (!c.lit("**")) return false;
  c.skip();
  if (!c.lit("#") || !c.num(h.msgno) || !c.lit(",")) return false;
  c.skip();
  return c.upto(',', h.author) && c.lit(",") && c.num(h.size) && c.word() && c.word() &&
         datetail(c, h);
}

// A month name's three bytes as one number, so that a header's month is
// told by one comparison a month.
constexpr uint32_t word3(const char *s) {
  return static_cast<unsigned char>(s[0]) | static_cast<uint32_t>(static_cast<unsigned char>(s[1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[2])) << 16;
}
struct monthwords {
  uint32_t w[12] = {};
  constexpr monthwords() {
    for (int i = 0; i < 12; i++) w[i] = word3(monthname[i]);
  }
};
constexpr monthwords monthword;

// The month a word names, 12 for none.
int monthof(string_view w) {
  if (w.size() != 3) return 12;
  uint32_t x = word3(w.data());
  int mon = 0;
  while (mon < 12 && monthword.w[mon] != x) ++mon;
  return mon;
}

int16_t clamp16(long v) { return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// Only these bytes can begin a separator line.
bool sepstart(char c) { return c == '=' || c == '*' || c == 'R'; }

// isbodyend for a line that is known to be no separator.
bool bodyend(const char *l) {
  char c0 = l[0];
  if (c0 == 'R') {
    if (l[1] == ':' || ((l[1] == 'f' || l[1] == 'B') && l[2] == ':')) return true;
    if (strncmp(l, "Read", 4) == 0 && strchr(l + 4, ':')) return true;
  }
  if (isalnum_(c0) || c0 == '\'') return strstr(l, JOINED.data()) && strstr(l, MESSAGES.data());
  if (!noticestart.any[static_cast<unsigned char>(c0)]) return false;
  for (string_view n : notices) {
    if (n[0] == c0 && n[1] == l[1] && strncmp(l, n.data(), n.size()) == 0) return true;
  }
  return false;
}

// The first bytes of the lines that can end a text: separators, prompts,
// the join notice (a name first) and the notices.
struct endbytes {
  bool any[256] = {};
  constexpr endbytes() {
    for (int c = 0; c < 256; c++)
      any[c] = noticestart.any[c] || c == '=' || c == '*' || c == '\'' || (c >= '0' && c <= '9') ||
               (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  }
};
constexpr endbytes endstart;

}  // namespace

bool mayendtext(char c) { return endstart.any[static_cast<unsigned char>(c)]; }

bool sepline(const char *l, size_t k) {
  size_t b = 0, q = 0;
  if (q < k && l[q] == '*') ++q;
  if (q < k && l[q] == 'R') {
    while (q < k && l[q] && l[q] != ':') ++q;
    if (q == k || l[q] != ':') return false;
    b = ++q;
  }
  // Most lines that end in "=" have a run of another length: told by the
  // length alone, before the run is compared.
  if (k - b != 10 && k - b != 26) return false;
  return memcmp(l + q, EQUALS.data(), k - q) == 0;
}

int firstnum(std::string_view text) {
  size_t i = 0, n = text.size();
  while (i < n && text[i] && !isdigit_(text[i])) ++i;
  long v = 0;
  for (; i < n && isdigit_(text[i]); ++i) {
    if (v <= INT_MAX) v = v * 10 + (text[i] - '0');
  }
  return v > INT_MAX ? INT_MAX : static_cast<int>(v);
}

bool issepline() {
  if (!sepstart(logline[0])) return false;
  size_t n = strlen(logline);
  return n > 0 && logline[n - 1] == '\n' && sepline(logline, n - 1);
}

bool isbodyend() { return issepline() || bodyend(logline); }

int scanHead1(const char *line, msginf *m) { return scanHead1(line, strlen(line), m); }

namespace {

// Fills m from what a pattern read; line (up to its NUL) goes with the
// message on a month that is none.  The message number.
int fill(msginf *m, header &h, bool bbs, const char *line) {
  // A number that does not fit the record is no message number.
  if (h.msgno < 0 || h.msgno > 0xFFFF) h.msgno = 0;

  if (bbs) {
    // The conference table keeps names as blank-free words.
    while (!h.room.empty() && isblank_(static_cast<unsigned char>(h.room.front())))
      h.room.remove_prefix(1);
    while (!h.room.empty() && isblank_(static_cast<unsigned char>(h.room.back())))
      h.room.remove_suffix(1);
    cutcopy(m->room, BBSCONFMAX, h.room);
    strncat(m->room, BBSTOPIC.data(), sizeof m->room - strlen(m->room) - 1);
  } else {
    cutcopy(m->room, ROOMMAX, h.room);
  }
  cutcopy(m->author, AUTHORMAX, h.author);
  m->msgno = static_cast<uint16_t>(h.msgno);
  m->size = static_cast<int32_t>(h.size < INT32_MIN ? INT32_MIN : h.size > INT32_MAX ? INT32_MAX : h.size);
  m->date.sec = clamp16(h.sec);
  m->date.min = clamp16(h.min);
  m->date.hour = clamp16(h.hour);
  m->date.mday = clamp16(h.day);
  m->date.year = clamp16(h.year - 1900);

  int mon = monthof(h.month);
  if (mon < 12) {
    m->date.mon = static_cast<int16_t>(mon);
  } else {
    char month[MONTHWORDMAX + 1];
    cutcopy(month, MONTHWORDMAX, h.month);
    hf_printf(hf_err, "scanHead1: illegal month field: %s\n%s", month, line);
    // No month: the record may hold the month of the message read before.
    m->date.mon = -1;
  }
  return m->msgno;
}


}  // namespace

int scanHead1(const char *line, size_t len, msginf *m) {
  header h;
  bool bbs = false;
  // The reference path reads every header by the general patterns.
  if ((scanbylines || !usual(line, len, h)) && !ordinary(line, len, h)) {
    if (!bulletin(line, h)) {
      m->msgno = 0;
      return 0;
    }
    bbs = true;
  }
  return fill(m, h, bbs, line);
}

long scanusualat(const char *line, size_t len, msginf *m, long *k) {
  header h;
  const char *after = scanbylines ? nullptr : usual(line, len, h);
  // A month that is none is told with the line, which needs its NUL.
  if (!after || monthof(h.month) == 12) return 0;
  long n;  // where the line feed lies
  if (after < line + len && after[0] == '\n') {
    n = *k = after - line;
  } else if (after + 1 < line + len && after[0] == '\r' && after[1] == '\n') {
    n = after - line + 1;
    *k = n - 1;
  } else {
    return 0;
  }
  // A line of a full piece or more is read in pieces.
  if (*k >= LOGLINEMAX) return 0;
  fill(m, h, false, line);
  return n + 1;
}

int scanmsg(loginf *log, msginf *m) {
  m->msgno = 0;
  m->log = log;
  if (!log || !log->fp) return HD_END;
  hfile *fp = log->fp;
  long p = hf_tell(fp);
  if (loggets(log) == LG_END) return HD_END;
  bool sep = issepline();
  if (log->scanst == SCAN_HEAD && (sep || bodyend(logline))) log->scanst = SCAN_AT;
  if (!sep) return HD_NOHEAD;

  if (loggets(log) == LG_END) return HD_END;
  if (!scanHead1(logline, m)) return HD_NOHEAD;
  m->bodypos = 0;
  m->nhead = 0;
  m->preview[0] = '\0';
  static_assert(sizeof m->headline == sizeof logline);
  memcpy(m->headline, logline, sizeof m->headline);

  if (loggets(log) == LG_END) return HD_END;
  int n = 3;
  if (logline[0] != '-') {
    int o = firstnum(logline);
    // A number beyond 16 bits names no message.
    m->orig = static_cast<uint16_t>(o > 0xFFFF ? 0 : o);
    for (n = 4; n <= 6; ++n) {
      if (loggets(log) == LG_END) return HD_END;
      if (logline[0] == '-') break;
    }
    if (n > 6) {
      m->msgno = 0;
      return HD_NOHEAD;
    }
  }
  m->log = log;
  m->nhead = static_cast<uint8_t>(n);
  m->hdrpos = static_cast<int32_t>(p);
  m->bodypos = static_cast<int32_t>(hf_tell(fp));

  if (m->size > 0) {
    // Read line by line, which is much faster in text mode than byte by
    // byte; a NUL byte ends the preview as it would end its text anyway.
    size_t want = m->size < PREVIEWMAX ? static_cast<size_t>(m->size) : PREVIEWMAX;
    size_t got = 0;
    while (got < want && hf_gets(m->preview + got, static_cast<int>(want - got + 1), fp)) {
      size_t k = strlen(m->preview + got);
      got += k;
      if (k == 0 || (got < want && m->preview[got - 1] != '\n')) break;
    }
    m->preview[got] = '\0';
  }
  hf_seek(fp, m->bodypos);
  log->scanst = SCAN_HEAD;
  return HD_READ;
}
