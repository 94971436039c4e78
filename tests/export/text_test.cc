// The text of an export: CP932 to UTF-8 for files, and the quoting that mail
// headers, file names and web pages need.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/charset.h"
#include "text.h"

namespace {

std::string U(const char8_t *s) { return reinterpret_cast<const char *>(s); }

std::string conv(std::string_view cp932, long &n) {
  std::string out;
  cs_stream st;
  cs_utf8(st, cp932.data(), cp932.size(), out, n);
  cs_utf8_end(st, out, n);
  return out;
}

TEST(ExportText, Cp932ToUtf8ForFiles) {
  struct {
    std::string in, want;
    long replaced;
  } cases[] = {
      // Both codes of a character the PC had twice give the one character.
      {"\x87\x90\x81\xE0", U(u8"≒≒"), 0},                  // NEC row 13, JIS
      {"\xED\x40\xFA\x5C", U(u8"纊纊"), 0},                  // NEC-selected IBM, IBM
      {"\x87\x54\xFA\x4A\xEE\xEF\xFA\x40", U(u8"ⅠⅠⅰⅰ"), 0},
      {"\xB1\xB2\xDF", U(u8"ｱｲﾟ"), 0},                       // half-width kana
      {"C:\\>dir ~", "C:\\>dir ~", 0},                         // 5C and 7E stay ASCII
      {"\xF0\x40x", U(u8"〓x"), 1},                            // a user-defined character
      {"\x80\xA0\xFD", U(u8"〓〓〓"), 3},                      // bytes that are no code
      {"\x82 A", U(u8"〓 A"), 1},                              // a lead byte before no trail byte
      {"\x82\x41", U(u8"〓"), 1},                              // a code no character has
      {"\x82\xA0\x82", U(u8"あ〓"), 1},                        // a lead byte left at the end
  };
  for (const auto &c : cases) {
    long n = 0;
    EXPECT_EQ(conv(c.in, n), c.want) << c.in;
    EXPECT_EQ(n, c.replaced) << c.in;
  }
  // A character split between two pieces of a text is one character.
  std::string out;
  cs_stream st;
  long n = 0;
  cs_utf8(st, "x\x82", 2, out, n);
  cs_utf8(st, "\xA0y", 2, out, n);
  EXPECT_EQ(out, U(u8"xあy"));
  EXPECT_EQ(n, 0);
}

std::string unbase64(std::string_view s) {
  std::string out;
  unsigned v = 0;
  int bits = 0;
  for (char c : s) {
    const char *d = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const char *p = c ? strchr(d, c) : nullptr;
    if (!p) break;
    v = v << 6 | static_cast<unsigned>(p - d);
    if ((bits += 6) >= 8) out += static_cast<char>(v >> (bits -= 8));
  }
  return out;
}

TEST(ExportText, EncodedWordsFoldAndNeverSplitACharacter) {
  std::string plain;
  mimeword(plain, "lounge/chat #12 Hello", 9);
  EXPECT_EQ(plain, "lounge/chat #12 Hello");
  std::string one;
  mimeword(one, U(u8"あ"), 9);
  EXPECT_EQ(one, "=?UTF-8?B?44GC?=");
  // "=?" in an ASCII text would be taken for an encoded word.
  std::string trap;
  mimeword(trap, "a =?x?= b", 9);
  EXPECT_EQ(trap.rfind("=?UTF-8?B?", 0), 0u);

  std::string text = U(u8"lounge/chat #734 こんにちは、ｺﾝﾆﾁﾊ。") + std::string(40, 'x') + U(u8"≒纊〓終わり");
  std::string f;
  mimeword(f, text, 9);
  std::string back;
  size_t start = 0, lines = 0;
  while (start <= f.size()) {
    size_t end = f.find('\n', start);
    std::string line = f.substr(start, end == std::string::npos ? std::string::npos : end - start);
    EXPECT_LE(line.size() + (lines == 0 ? 9 : 0), 78u) << line;
    if (lines) {
      ASSERT_EQ(line[0], ' ');
    }
    std::string w = lines ? line.substr(1) : line;
    ASSERT_EQ(w.rfind("=?UTF-8?B?", 0), 0u) << w;
    ASSERT_EQ(w.substr(w.size() - 2), "?=");
    EXPECT_LE(w.size(), 75u) << w;  // the longest an encoded word may be
    std::string bytes = unbase64(w.substr(10, w.size() - 12));
    // Each word is whole UTF-8: it starts on a character and ends after one.
    EXPECT_NE(static_cast<unsigned char>(bytes[0]) & 0xC0, 0x80u) << w;
    back += bytes;
    lines++;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  EXPECT_GT(lines, 1u);
  EXPECT_EQ(back, text);

  // Plain ASCII is folded before a blank once it would pass 78 columns; a
  // word longer than a line stays whole.
  struct {
    std::string in, want;
  } folds[] = {
      {std::string(60, 'a') + " " + std::string(20, 'b'), std::string(60, 'a') + "\n " + std::string(20, 'b')},
      {std::string(67, 'a') + " b", std::string(67, 'a') + " b"},  // 78 columns with "Subject: "
      {std::string(68, 'a') + " b", std::string(68, 'a') + "\n b"},
      {std::string(90, 'a') + " b c", std::string(90, 'a') + "\n b c"},
      {"x " + std::string(100, 'y'), "x\n " + std::string(100, 'y')},
  };
  for (const auto &c : folds) {
    std::string got;
    mimeword(got, c.in, 9);
    EXPECT_EQ(got, c.want);
  }
}

// A header field shows a control character as its picture: an escape
// sequence cannot colour a reader's screen, a CR cannot end a line.
TEST(ExportText, HeaderTextShowsControlCharacters) {
  std::string s;
  headertext(s, "a\x1b[31mred\rb\bc\x7f\t");
  EXPECT_EQ(s, U(u8"a\u241B[31mred\u240Db\u2408c\u2421\u2409"));
}

TEST(ExportText, AddressesAndIds) {
  struct {
    const char *in, *phrase, *atom;
  } cases[] = {
      {"taro", "taro", "taro"},
      {"Ken Ito", "Ken Ito", "Ken=20Ito"},
      {"sato.k", "\"sato.k\"", "sato=2Ek"},
      {"a\"b\\", "\"a\\\"b\\\\\"", "a=22b=5C"},
      {"x=y", "x=y", "x=3Dy"},
      {"太郎", "=?UTF-8?B?5aSq6YOO?=", "=91=BE=98Y"},  // a trail byte that is a letter stays
  };
  for (const auto &c : cases) {
    std::string p, a;
    mimephrase(p, utf8(c.in), 6);
    atomic(a, c.in);
    EXPECT_EQ(p, c.phrase) << c.in;
    EXPECT_EQ(a, c.atom) << c.in;
  }
}

TEST(ExportText, PagesAndFileNames) {
  EXPECT_EQ(html("<a href=\"x\">&'</a>\tz\n"), "&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;\tz\n");
  // (Characters that CP932 lacks stay out of the assertion's own text.)
  std::string pictures = U(u8"␛[7m␡");
  EXPECT_EQ(html("\x1b[7m\x7f"), pictures);
  EXPECT_EQ(urlpart(U(u8"bulletin.old 雑")), "bulletin.old%20%E9%9B%91");
  struct {
    const char *in, *want;
  } names[] = {
      {"chat", "chat"},         {"bulletin.old", "bulletin.old"}, {"a/b\\c:d", "a_b_c_d"},
      {".hidden", "_hidden"},   {"ends.", "ends_"},              {"con", "_con"},
      {"COM1.txt", "_COM1.txt"}, {"com10", "com10"},              {"", "_"},
      {"雑談", "雑談"},
  };
  for (const auto &n : names) EXPECT_EQ(safename(n.in), utf8(n.want)) << n.in;
}

TEST(ExportText, DatesRollOverAsACalendar) {
  // A date that had to roll over is marked as guessed.
  struct {
    msgdate in;
    const char *rfc;
    bool guessed;
  } cases[] = {
      {{0, 5, 9, 12, 0, 101}, "Fri, 12 Jan 2001 09:05:00 +0900", false},
      {{21, 54, 11, 9, 5, 96}, "Sun, 9 Jun 1996 11:54:21 +0900", false},
      {{0, 0, 0, 30, 1, 97}, "Sun, 2 Mar 1997 00:00:00 +0900", true},   // February 30th
      {{0, 60, 23, 31, 11, 99}, "Sat, 1 Jan 2000 00:00:00 +0900", true}, // 23:60 on New Year's Eve
      {{0, 0, 12, 29, 1, 100}, "Tue, 29 Feb 2000 12:00:00 +0900", false},
      {{0, 0, 12, 29, 1, 101}, "Thu, 1 Mar 2001 12:00:00 +0900", true},  // no 29th in 2001
      {{0, 0, 9, 31, 3, 101}, "Tue, 1 May 2001 09:00:00 +0900", true},   // April 31st
      {{0, 0, 9, 31, 11, 101}, "Mon, 31 Dec 2001 09:00:00 +0900", false},
  };
  for (const auto &c : cases) {
    std::string s;
    xdate d = normdate(c.in);
    rfcdate(s, d, 9 * 60);
    EXPECT_EQ(s, c.rfc);
    EXPECT_EQ(d.guessed, c.guessed) << c.rfc;
  }
  std::string a, b, i;
  xdate d = normdate({7, 3, 4, 5, 0, 101});
  ctimedate(a, d);
  shortdate(b, d);
  isodate(i, d, -330);
  EXPECT_EQ(a, "Fri Jan  5 04:03:07 2001");
  EXPECT_EQ(b, "2001-01-05 04:03");
  EXPECT_EQ(i, "2001-01-05T04:03:07-05:30");
  int z = 0;
  EXPECT_TRUE(parsezone("-0530", z));
  EXPECT_EQ(z, -330);
  for (const char *bad : {"0900", "+900", "+2400", "+0960", "+09:00", ""}) EXPECT_FALSE(parsezone(bad, z)) << bad;

  // A month word the scan did not know (month -1) is no month before
  // January: the year stays; a mail needs a date and gets January, a page
  // shows what is known.
  xdate u = normdate({35, 46, 3, 1, -1, 96});
  EXPECT_TRUE(u.guessed);
  std::string ur, uc, us, ui;
  rfcdate(ur, u, 9 * 60);
  ctimedate(uc, u);
  shortdate(us, u);
  isodate(ui, u, 9 * 60);
  EXPECT_EQ(ur, "Mon, 1 Jan 1996 03:46:35 +0900");
  EXPECT_EQ(uc, "Mon Jan  1 03:46:35 1996");
  EXPECT_EQ(us, "1996-?\?-01 03:46");
  EXPECT_EQ(ui, "1996");
}

}  // namespace
