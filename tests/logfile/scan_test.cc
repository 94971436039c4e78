// The log scanner: separators, the ends of a message's text, header lines,
// and whole header blocks read from a log.
#include "logfile/scan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "logfile/fields.h"
#include "logfile/logfile.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/names.h"
#include "state/bylines.h"

namespace {

// Initialised before main runs, hence before startup calls term_init. The last argument replaces a
// value already in the environment, so the result does not depend on who runs the tests.
const int rawcharset = setenv("KVAR_CHARSET", "CP932", 1);

// The program's own start-up: the charset and the standard streams.
void startup() {
  // Runs term_init on the first call alone; later calls find the static already set.
  static const bool done = (term_init(), true);
  (void)done;
  (void)rawcharset;
}

// issepline and isbodyend take no argument and judge the shared logline, so a test puts its line
// there first. A text longer than the buffer is cut.
void setline(const std::string &s) { snprintf(logline, sizeof logline, "%s", s.c_str()); }

std::string eq(int n) { return std::string(n, '='); }

// A separator is a run of exactly 10 or 26 signs directly followed by the line feed. A leading *
// counts as one of them, so 9 or 25 follow it; after a prompt that ends in a colon the full 10 or
// 26 are needed, and that prompt may itself begin with a *.
TEST(Scan, Separators) {
  startup();
  struct {
    std::string line;
    bool want;
  } cases[] = {
      {eq(10) + "\n", true},
      {eq(26) + "\n", true},
      {eq(11) + "\n", false},
      {eq(25) + "\n", false},
      {eq(9) + "\n", false},
      {eq(10), false},  // no line feed: the end of a file
      {eq(10) + " \n", false},
      {"*" + eq(9) + "\n", true},
      {"*" + eq(25) + "\n", true},
      {"*" + eq(10) + "\n", false},
      {"R:" + eq(10) + "\n", true},
      {"Rf:" + eq(26) + "\n", true},
      {"Rf:" + eq(10) + " \n", false},
      {"Read(1-20):" + eq(10) + "\n", true},
      {"*R:" + eq(10) + "\n", true},
      {"R" + eq(10) + "\n", false},  // a prompt needs its colon
      {"R:\n", false},
      {"\n", false},
      {"", false},
      {"x" + eq(10) + "\n", false},
  };
  for (const auto &c : cases) {
    setline(c.line);
    EXPECT_EQ(issepline(), c.want) << c.line;
    // Every separator also ends a message's text. The reverse does not hold: "R:" alone ends the
    // text but is no separator.
    if (c.want) {
      EXPECT_TRUE(isbodyend()) << c.line;
    }
  }
}

TEST(Scan, EndsOfText) {
  startup();
  // Beginnings of host notices. Each ends the text when it stands whole at the very start of a
  // line, whatever follows it.
  const char *notices[] = {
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
  for (const char *n : notices) {
    std::string s = n;
    setline(s + "\n");
    EXPECT_TRUE(isbodyend()) << s;
    setline(s + "ありません。\n");
    EXPECT_TRUE(isbodyend()) << s;
    // One byte short of the phrase, and the phrase later in the line.
    setline(s.substr(0, s.size() - 1) + "\n");
    // All the notices end in a two-byte character, so cutting one byte leaves a lone lead byte
    // before the line feed. A comparison that stopped at whole characters would miss the
    // difference.
    EXPECT_FALSE(isbodyend()) << s;
    setline("ああ" + s + "\n");
    EXPECT_FALSE(isbodyend()) << s;
    setline(" " + s + "\n");
    EXPECT_FALSE(isbodyend()) << s;
  }

  // The rules around the notices. After R, Rf or RB the colon has to follow at once, while after
  // Read it may come later in the line. A line about joining a room counts only if it also speaks
  // of messages, in either order, so "general/chatに参加します。" alone is still text.
  struct {
    const char *line;
    bool want;
  } cases[] = {
      {"R:\n", true},
      {"R: next\n", true},
      {"Rf:\n", true},
      {"RB:\n", true},
      {"Rx:\n", false},
      {"R\n", false},
      {"Read(1-5):\n", true},
      {"Read on, then: done\n", true},
      {"Read nothing\n", false},
      {"Rain falls\n", false},
      {"general/chatに参加します。新しいメッセージが5通あります。\n", true},
      {"9メッセージがあります。topicに参加します。\n", true},
      {"'quoted'に参加します。メッセージが\n", true},
      {"Rain/topicに参加します。メッセージが\n", true},
      {"general/chatに参加します。\n", false},
      {"a 次の分科会に参加\n", false},
      {"に参加します。メッセージが\n", false},  // starts with neither a name nor a notice
      {"次は\n", false},
      {"ordinary text\n", false},
      {"本文の行です。\n", false},
      {"\n", false},
      {"", false},
  };
  for (const auto &c : cases) {
    setline(c.line);
    EXPECT_EQ(isbodyend(), c.want) << c.line;
  }
}

// Words and blanks passed eight bytes at a time are those passed one at a
// time: runs of blanks of every kind, control bytes inside words (below the
// blank, yet no blank), bytes above 0x7F, and the NUL at every distance.
TEST(Scan, HeaderFieldsInBlocksAsByteByByte) {
  // The long runs of blanks and letters span several blocks of eight, the shorter texts end within
  // one or exactly at its edge, and the third mixes in the bytes that a test on whole blocks could
  // most easily take for blanks.
  const std::string texts[] = {
      "tech/network 307, kenji        Size:   737 bytes, Wed Jan  8 00:02:12 1997\n",
      std::string(40, ' ') + "a" + std::string(17, ' ') + "\t\v\f\r\n b",
      "ab\x01\x1f\x7f\xff\x82\xa0" "cd ef\x1f" "gh\x09ij",
      "abcdefghijklmnopqrstuvwxyz0123456789 abcdefgh  \t  12345678901234567890",
      "x", "", "        ", "1234567 ", "12345678",
  };
  for (const std::string &t : texts)
    for (size_t cut = 0; cut <= t.size(); cut++) {
      // Cuts the text at every length, so that the closing NUL falls at every place within a
      // block.
      std::string s = t.substr(0, cut);
      // Both cursors walk the same string, but b is also told where it ends, one past the NUL.
      // Since the string is shared, their positions can be compared directly.
      cursor a{s.c_str()}, b{s.c_str(), s.c_str() + s.size() + 1};
      // More rounds than any of the texts has words, so the calls made at the end of the string
      // are compared as well.
      for (int i = 0; i < 20; i++) {
        std::string_view wa, wb;
        bool ra = a.word(wa), rb = b.word(wb);
        ASSERT_EQ(ra, rb) << s;
        ASSERT_EQ(wa, wb) << s;
        ASSERT_EQ(a.p, b.p) << s;
        // Both start at 0, so the values also agree when num fails and stores nothing.
        long va = 0, vb = 0;
        ASSERT_EQ(a.num(va), b.num(vb)) << s;
        ASSERT_EQ(va, vb);
      }
    }
}

// Takes the first run of digits anywhere in the text and stops at the first other character, so
// "007x8" gives 7. Without digits the result is 0, and a number too large for an int is held at
// 2147483647 instead of wrapping.
TEST(Scan, FirstNumber) {
  EXPECT_EQ(firstnum("comment to #123 of taro"), 123);
  EXPECT_EQ(firstnum("007x8"), 7);
  EXPECT_EQ(firstnum("no number"), 0);
  EXPECT_EQ(firstnum(""), 0);
  EXPECT_EQ(firstnum("99999999999999999999"), 2147483647);
}

// One line and what scanHead1 should make of it. A want of 0 means that the line is no header; the
// fields from room to date are then not compared, but err still is.
struct headcase {
  const char *line;
  int want;
  const char *room = "";
  const char *author = "";
  long size = 0;
  // In the order sec, min, hour, mday, mon, year, with months from 0 and years from 1900: 14
  // January 1996 ends in 14, 0, 96.
  msgdate date = {};
  const char *err = "";
};

TEST(Scan, HeaderLines) {
  startup();
  const std::string a33(33, 'a');
  // The two-byte character falls across the limit for a room name. It has to go as a whole: the
  // expected room consists of r's alone, without a stray lead byte.
  const std::string longroom = std::string(34, 'r') + "漢";  // 36 bytes
  const std::string author = a33 + "漢字";                    // 37 bytes
  // The author's 37 bytes are cut to 35, and here the cut falls between two characters, so the
  // first of them is kept.
  const std::string authorcut = a33 + "漢";
  const std::string cutline = longroom + " 7, " + author + " x 1 b Sun Jan 1 0:0:0 2000\n";
  // The board's title is replaced by "/bulletin.old". When the two together are too long, the name
  // in front is shortened and the ending is kept whole.
  const std::string longconf = std::string(26, 'c') + "/** 掲示板 ** #3, x, 1 b c Feb 2 3:4:5 1999\n";
  // Beyond the plain forms: a negative size is accepted, but a message number that is zero,
  // negative or too large makes the line no header. An unknown month does not refuse the line; it
  // is stored as -1 and reported with at most nine characters of the word, followed by the line
  // just as it came, with no line feed added.
  const headcase cases[] = {
      {"ZEL/test 123, taro 太郎 456 bytes Sun Jan 14 12:34:56 1996\n", 123, "ZEL/test", "taro",
       456, {56, 34, 12, 14, 0, 96}},
      {"  ZEL/test\t45,x  taro  y  -3  b  c  Dec  31  23:59:58  2001\n", 45, "ZEL/test", "taro",
       -3, {58, 59, 23, 31, 11, 101}},
      {"abc/** 掲示板 ** #12, 山田 太郎, 345 bytes Mon Feb 05 01:02:03 2001\n", 12,
       "abc/bulletin.old", "山田 太郎", 345, {3, 2, 1, 5, 1, 101}},
      {"abc/**掲示板**# 12,   x y ,7 b c Nov 1 0:0:0 1999\n", 12, "abc/bulletin.old", "x y ", 7,
       {0, 0, 0, 1, 10, 99}},
      {cutline.c_str(), 7, "rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr", authorcut.c_str(), 1,
       {0, 0, 0, 1, 0, 100}},
      {longconf.c_str(), 3, "cccccccccccccccccccccc/bulletin.old", "x", 1, {5, 4, 3, 2, 1, 99}},
      {" \tabc /** 掲示板 ** #4, x, 1 b c Feb 2 3:4:5 1999\n", 4, "abc/bulletin.old", "x", 1,
       {5, 4, 3, 2, 1, 99}},
      {"ZEL/test 5, taro x 10 bytes Sun Foo 14 12:34:56 1996\n", 5, "ZEL/test", "taro", 10,
       {56, 34, 12, 14, -1, 96}, "scanHead1: illegal month field: Foo\n"
       "ZEL/test 5, taro x 10 bytes Sun Foo 14 12:34:56 1996\n"},
      {"ZEL/test 6, taro x 10 bytes Sun Septembers 14 12:34:56 1996\n", 6, "ZEL/test", "taro", 10,
       {56, 34, 12, 14, -1, 96}, "scanHead1: illegal month field: September\n"
       "ZEL/test 6, taro x 10 bytes Sun Septembers 14 12:34:56 1996\n"},
      {"ZEL/test 5, taro x 10 bytes Sun jan 14 12:34:56 1996", 5, "ZEL/test", "taro", 10,
       {56, 34, 12, 14, -1, 96}, "scanHead1: illegal month field: jan\n"
       "ZEL/test 5, taro x 10 bytes Sun jan 14 12:34:56 1996"},
      {"ZEL/test 123 , taro x 456 bytes Sun Jan 14 12:34:56 1996\n", 0},  // blank after the number
      {"ZEL/test 123, taro x 456 bytes Sun Jan 14 12:34:56\n", 0},        // no year
      {"ZEL/test 0, taro x 456 bytes Sun Jan 14 12:34:56 1996\n", 0},
      {"ZEL/test -3, taro x 456 bytes Sun Jan 14 12:34:56 1996\n", 0},
      {"ZEL/test 99999999999999999999, taro x 4 b Sun Jan 14 12:34:56 1996\n", 0},
      {"ZEL/test 12, taro x 4 b Sun Jan 14 12-34:56 1996\n", 0},
      {"abc/** 掲示板 ** #12 x, 4 b c Jan 1 1:2:3 1999\n", 0},
      {"/** 掲示板 ** #12, x, 4 b c Jan 1 1:2:3 1999\n", 0},
      {"hello world\n", 0},
      {"", 0},
  };
  for (const headcase &c : cases) {
    msginf m = {};
    // The values set here cannot come from any of the lines. If scanHead1 left the month alone
    // after a bad name, or the number after a refused line, 7 or 999 would still be there.
    m.date.mon = 7;
    m.msgno = 999;
    testing::internal::CaptureStderr();
    int r = scanHead1(c.line, &m);
    hf_flush(hf_err);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.line;
    EXPECT_EQ(r, c.want) << c.line;
    // A refused line has to set msgno to 0 as well as return 0.
    EXPECT_EQ(m.msgno, c.want) << c.line;
    if (!c.want) continue;
    EXPECT_STREQ(m.room, c.room) << c.line;
    EXPECT_STREQ(m.author, c.author) << c.line;
    EXPECT_EQ(m.size, c.size) << c.line;
    const msgdate &d = m.date, &w = c.date;
    // Compared as vectors, so that a failure prints all six fields at once.
    EXPECT_EQ((std::vector<int>{d.sec, d.min, d.hour, d.mday, d.mon, d.year}),
              (std::vector<int>{w.sec, w.min, w.hour, w.mday, w.mon, w.year}))
        << c.line;
  }
}

// Every field of a header record, and what went to standard error.
std::string headfields(const std::string &line, bool general) {
  // The record starts out the same on every call, so a field that one way of reading sets and the
  // other leaves alone makes the two results differ.
  msginf m = {};
  m.date.mon = 7;
  m.msgno = 999;
  // Selects the general patterns for the whole scanner. It is a global, so it is set back to false
  // below, or the tests that follow would no longer go through the quick path.
  scanbylines = general;
  testing::internal::CaptureStderr();
  // Passes the length as well, so that a line with a NUL inside is handed over whole.
  int r = scanHead1(line.data(), line.size(), &m);
  hf_flush(hf_err);
  std::string err = testing::internal::GetCapturedStderr();
  scanbylines = false;
  const msgdate &d = m.date;
  char b[400];
  // The return value comes first, so that atoi can pick it out of the text later.
  snprintf(b, sizeof b, "%d: %u size %d %d-%d-%d %d:%d:%d [%s] [%s] ", r, m.msgno, m.size, d.year,
           d.mon, d.mday, d.hour, d.min, d.sec, m.room, m.author);
  // With the messages appended, two readings that agree in all fields but report different errors
  // still count as different.
  return b + err;
}

// The usual form is read by a quick path; a line that starts like it and
// differs at one place is read as the general patterns read it, at each
// place where the quick path gives up, and so is a line it keeps.
TEST(Scan, UsualHeaderFormAsTheGeneralPatterns) {
  startup();
  // The fixed parts of a line in the usual form. Most cases below keep them and change a single
  // place, so each reaches the quick path and leaves it at a known point.
  const std::string front = "travel/europe 589, yamachan     Size:    69 bytes, ";
  const std::string date = "Tue Jan 14 11:14:56 1997";
  const std::string usual = front + date + "\n";
  // Both are longer than the record can hold, so the quick path has to cut them just as the
  // general patterns do, the author between two whole characters.
  const std::string room40 = std::string(40, 'r'), author = std::string(33, 'a') + "漢字";
  // Leaving the quick path does not mean refusal: most such lines are still headers and keep their
  // number. A want of 0 marks those that the general patterns refuse too. The NUL bytes are built
  // with std::string(1, '\0'), since a plain literal would end there.
  const struct {
    std::string line;
    int want;  // the message number read
  } cases[] = {
      // Kept by the quick path.
      {usual, 589},
      {front + "Wed Jan  8 00:02:12 1997\n", 589},
      {front + date, 589},
      {front + date + "\r", 589},
      {front + date + " and more", 589},
      {"travel/europe 70000, yamachan Size: 69 bytes, " + date, 0},
      {room40 + " 5, " + author + " Size: 1234567 bytes, " + date, 5},
      {"travel/europe 0000589, yamachan Size: 0 bytes, " + date, 589},
      {"a 1, b c 0 bytes, Sun Dec 31 23:59:59 9999\n", 1},
      // Given up at the room.
      {" " + usual, 589},
      {"travel\x01" "europe 589, yamachan Size: 69 bytes, " + date, 589},
      {"travel/europe" + std::string(1, '\0') + " 589, yamachan Size: 69 bytes, " + date, 0},
      {"travel/europe" + std::string(1, '\0') + "589, yamachan Size: 69 bytes, " + date, 0},
      {"travel/europe\x01" "589, yamachan Size: 69 bytes, " + date, 0},
      {"travel/europe\t589, yamachan Size: 69 bytes, " + date, 589},
      // At the message number and its comma.
      {"travel/europe +589, yamachan Size: 69 bytes, " + date, 589},
      {"travel/europe -589, yamachan Size: 69 bytes, " + date, 0},
      {"travel/europe 0000000589, yamachan Size: 69 bytes, " + date, 589},
      {"travel/europe 589 , yamachan Size: 69 bytes, " + date, 0},
      {"travel/europe 589,yamachan Size: 69 bytes, " + date, 0},
      {"travel/europe 589; yamachan Size: 69 bytes, " + date, 589},
      {"travel/europe 589,\tyamachan Size: 69 bytes, " + date, 589},
      {"travel/europe x589, yamachan Size: 69 bytes, " + date, 0},
      {"travel/europe , yamachan Size: 69 bytes, " + date, 0},
      // At the author and the word after it.
      {"travel/europe 589, yama\x1f" "chan Size: 69 bytes, " + date, 589},
      {"travel/europe 589, yamachan\tSize: 69 bytes, " + date, 589},
      {"travel/europe 589, yama\tchan Size: 69 bytes, " + date, 0},
      {"travel/europe 589, yamachan Size:\t69 bytes, " + date, 589},
      {"travel/europe 589, yamachan Size:69 bytes, " + date, 0},
      {"travel/europe 589, yamachan\n", 0},
      // At the size.
      {"travel/europe 589, yamachan Size: -69 bytes, " + date, 589},
      {"travel/europe 589, yamachan Size: 12345678 bytes, " + date, 589},
      {"travel/europe 589, yamachan Size: 12345678901 bytes, " + date, 589},
      {"travel/europe 589, yamachan Size: x bytes, " + date, 0},
      {"travel/europe 589, yamachan Size: 69bytes, " + date, 589},
      {"travel/europe 589, yamachan Size: 69  bytes, " + date, 589},
      {"travel/europe 589, yamachan Size: 69 Bytes, " + date, 589},
      {"travel/europe 589, yamachan Size: 69 bytes; " + date, 589},
      {"travel/europe 589, yamachan Size: 69 bytes,\t" + date, 589},
      {"travel/europe 589, yamachan Size: 69 bytes," + date, 0},
      {"travel/europe 589, yamachan Size: 69 bytes, Tue Jan 14 11:14", 0},
      // At each field of the date.
      {front + "Tues Jan 14 11:14:56 1997", 589},
      {front + "Tu Jan 14 11:14:56 1997", 589},
      {front + "Tue\x01 Jan 14 11:14:56 1997", 589},
      {front + "Tue  Jan 14 11:14:56 1997", 589},
      {front + "Tue Foo 14 11:14:56 1997", 589},
      {front + "Tue jan 14 11:14:56 1997", 589},
      {front + "Tue January 4 11:14:56 1997", 589},
      {front + "Tue Jan 4 11:14:56 1997", 589},
      {front + "Tue Jan 004 11:14:56 1997", 589},
      {front + "Tue Jan -4 11:14:56 1997", 589},
      {front + "Tue Jan x4 11:14:56 1997", 0},
      {front + "Tue Jan \x01" "4 11:14:56 1997", 0},
      {front + "Tue Jan 14  11:14:56 1997", 589},
      {front + "Tue Jan 14 1:14:56 1997", 589},
      {front + "Tue Jan 14 11.14:56 1997", 0},
      {front + "Tue Jan 14 11:4:56 1997", 589},
      {front + "Tue Jan 14 11:14-56 1997", 0},
      {front + "Tue Jan 14 11:14:5 1997", 589},
      {front + "Tue Jan 14 11:14:560 1997", 589},
      {front + "Tue Jan 14 11:14:56\t1997", 589},
      {front + "Tue Jan 14 11:14:56 97", 589},
      {front + "Tue Jan 14 11:14:56 19970", 589},
      {front + "Tue Jan 14 11:14:56 1x97", 589},
      {front + "Tue Jan 14 11:14:56 x997", 0},
      // Not the usual form at all.
      {"abc/** 掲示板 ** #12, 山田 太郎, 345 bytes Mon Feb 05 01:02:03 2001\n", 12},
      {"", 0},
  };
  for (const auto &c : cases) {
    // Comparing the two readings shows that they agree, but they could be wrong together; the
    // check of the number against want ties them to a known result.
    std::string quick = headfields(c.line, false), general = headfields(c.line, true);
    EXPECT_EQ(quick, general) << c.line;
    EXPECT_EQ(atoi(general.c_str()), c.want) << c.line;
  }
}

// Scans a real file in a directory of its own. The loginf belongs to the fixture and is not
// entered in the log table, so no table has to be loaded and no settings need restoring.
class ScanLog : public testing::Test {
 protected:
  char dir[32] = "/tmp/kvsXXXXXX";
  std::string oldcwd;
  loginf log = {};

  void SetUp() override {
    startup();
    ASSERT_NE(mkdtemp(dir), nullptr);
    // Has to be read before chdir, as TearDown returns to it.
    oldcwd = std::filesystem::current_path();
    ASSERT_EQ(chdir(dir), 0);
    names_forget();  // relative names mean the new directory
  }
  void TearDown() override {
    // Closes the log before its directory is removed.
    logfclose(&log);
    EXPECT_EQ(chdir(oldcwd.c_str()), 0);
    std::filesystem::remove_all(dir);
  }
  // Writes the log and opens it.
  void open(const std::string &bytes) {
    // The stream is a temporary and closes at the end of the statement, so all bytes are in the
    // file before logopen reads it. Binary mode keeps CR LF and control bytes as given.
    std::ofstream("T.LOG", std::ios::binary) << bytes;
    snprintf(log.fname, sizeof log.fname, "T.LOG");
    ASSERT_NE(logopen(&log), nullptr);
  }
};

// Lines joined with CR LF, as captured on DOS; offsets are raw.
std::string crlf(const std::vector<std::string> &lines) {
  std::string s;
  for (const std::string &l : lines) s += l + "\r\n";
  return s;
}

TEST_F(ScanLog, HeaderBlocks) {
  const std::string hA = "ZEL/test 10, taro x 30 bytes Sun Jan 14 12:34:56 1996";
  const std::string hB = "ZEL/test 11, hana x 900 bytes Mon Feb 05 01:02:03 2001";
  const std::string hC = "ZEL/other 12, jiro x 0 bytes Mon Feb 05 01:02:03 2001";
  // The numbers on the right are indexes for at(). Messages 10, 11 and 12 have complete headers of
  // different lengths. 13 has text but no line starting with "-", and 14 breaks off at the end of
  // the file, so neither may be reported.
  const std::vector<std::string> lines = {
      "connected",                                          // 0
      eq(10),                                               // 1  A
      hA,                                                   // 2
      "------------",                                       // 3
      "first line of ten",                                  // 4
      "second line is here",                                // 5
      "R:",                                                 // 6
      "Rf:" + eq(26),                                       // 7  B
      hB,                                                   // 8
      "comment to #10 by taro",                             // 9
      "-",                                                  // 10
      std::string(50, 'x'),                                 // 11
      std::string(50, 'y'),                                 // 12
      eq(10),                                               // 13 C
      hC,                                                   // 14
      "see 7",                                              // 15
      "l4",                                                 // 16
      "l5",                                                 // 17
      "-- end of header",                                   // 18
      "text",                                               // 19
      eq(10),                                               // 20 no "-" line
      "ZEL/test 13, taro x 1 bytes Sun Jan 14 12:34:56 1996",
      "a", "b", "c", "d",
      eq(10),                                               // 26 cut off by the end
      "ZEL/test 14, taro x 1 bytes Sun Jan 14 12:34:56 1996",
      "x",
  };
  const std::string bytes = crlf(lines);
  auto at = [&](int line) {
    long p = 0;
    for (int i = 0; i < line; ++i) p += static_cast<long>(lines[i].size()) + 2;
    return p;
  };
  open(bytes);

  // Copies of what each scan returned, needed because the loop hands the same msginf to every
  // call.
  struct got {
    int msgno, nhead, orig;
    long hdrpos, bodypos;
    std::string room, headline, preview, next;
  };
  std::vector<got> found;
  std::vector<int> results;
  msginf m = {};
  // A marker: scanmsg writes orig only when the header block refers to another message, so 777 has
  // to survive message 10, which refers to none.
  m.orig = 777;
  for (int r; (r = scanmsg(&log, &m)) != HD_END;) {
    // Stops the loop if the scanner should never report the end.
    ASSERT_LT(results.size(), 100u);
    results.push_back(r);
    if (r != HD_READ) continue;
    EXPECT_EQ(log.scanst, SCAN_HEAD);
    // On return logline still holds the line starting with "-" that closed the header, even though
    // the preview has been taken from the text after it.
    EXPECT_EQ(logline[0], '-');
    EXPECT_EQ(m.log, &log);
    got g = {m.msgno, m.nhead, m.orig, m.hdrpos, m.bodypos, m.room, m.headline, m.preview, ""};
    // Set again, so that a number found for one message cannot pass for that of the next.
    m.orig = 777;
    // Taking the preview must not move the reading place: the next line read has to be the first
    // of the text. This read also uses that line up.
    ASSERT_EQ(loggets(&log), LG_LINE);  // the file stands at the text
    g.next = logline;
    found.push_back(g);
    if (g.msgno == 10) {
      // Still inside the text of 10; the prompt ends it.
      ASSERT_EQ(scanmsg(&log, &m), HD_NOHEAD);
      EXPECT_EQ(log.scanst, SCAN_HEAD);
      ASSERT_EQ(scanmsg(&log, &m), HD_NOHEAD);
      EXPECT_EQ(log.scanst, SCAN_AT);
    }
  }
  EXPECT_EQ(log.scanst, SCAN_END);
  // Three out of five: 13 and 14 are dropped without stopping the scan.
  ASSERT_EQ(found.size(), 3u);

  EXPECT_EQ(found[0].msgno, 10);
  EXPECT_EQ(found[0].nhead, 3);
  EXPECT_EQ(found[0].orig, 777);  // untouched
  EXPECT_EQ(found[0].hdrpos, at(1));
  EXPECT_EQ(found[0].bodypos, at(4));
  EXPECT_EQ(found[0].headline, hA + "\n");
  // The header gives a size of 30 bytes, and the preview stops there: 18 for the first line with
  // its line feed, then 12 of the second.
  EXPECT_EQ(found[0].preview, "first line of ten\nsecond line ");
  EXPECT_EQ(found[0].next, "first line of ten\n");

  EXPECT_EQ(found[1].msgno, 11);
  EXPECT_EQ(found[1].nhead, 4);
  // Taken from "comment to #10 by taro"; for message 12 the bare "see 7" is enough.
  EXPECT_EQ(found[1].orig, 10);
  EXPECT_EQ(found[1].hdrpos, at(7));
  EXPECT_EQ(found[1].bodypos, at(11));
  // The size of 900 does not limit this one. It ends after 80 characters, 50 + 1 + 29, with line
  // ends counted as one.
  EXPECT_EQ(found[1].preview, std::string(50, 'x') + "\n" + std::string(29, 'y'));

  EXPECT_EQ(found[2].msgno, 12);
  EXPECT_EQ(found[2].room, "ZEL/other");
  EXPECT_EQ(found[2].nhead, 6);
  EXPECT_EQ(found[2].orig, 7);
  EXPECT_EQ(found[2].hdrpos, at(13));
  EXPECT_EQ(found[2].bodypos, at(19));
  // A size of 0 gives an empty preview although text follows, and that text can still be read.
  EXPECT_EQ(found[2].preview, "");
  EXPECT_EQ(found[2].next, "text\n");

  // Re-reading one message from its known place, as message access does.
  ASSERT_NE(logopen(&log), nullptr);
  ASSERT_EQ(hf_seek(log.fp, at(7)), 0);
  msginf again = {};
  ASSERT_EQ(scanmsg(&log, &again), HD_READ);
  // The record started out zeroed, so number and text position come from this one block and do not
  // depend on the messages before it.
  EXPECT_EQ(again.msgno, 11);
  EXPECT_EQ(again.bodypos, at(11));
}

TEST_F(ScanLog, HostileInputEndsCleanly) {
  std::string bytes;
  // Given with its length, as the two NUL bytes would otherwise end the string at once.
  bytes += std::string("\0\0", 2) + eq(10) + "\n";
  // A line of 1 MiB where a header is expected. It reaches the scanner in pieces, and its last one
  // looks like the end of a header line.
  bytes += eq(10) + "\n" + std::string(1 << 20, 'A') + " 5, t x 3 b Sun Jan 1 1:2:3 1999\n-\n";
  // Lead bytes with no trail byte, one before a line feed and one before the signs of a separator.
  // Neither may swallow the byte after it.
  bytes += std::string("\xff\xfe\x81\n\x81", 5) + eq(10) + "\n";
  // Room and author consist of incomplete characters, and the size of 300 promises more text than
  // follows.
  bytes += eq(10) + "\n\x81\x81\x81 5, \x82 x 300 b Sun Jan 1 1:2:3 1999\n-\n\xfc";
  // The file ends in the middle of a header line, without a line feed.
  bytes += eq(10) + "\nZEL/t 1, ";
  open(bytes);
  msginf m = {};
  int calls = 0, headers = 0;
  // At one call for each piece of 100 bytes, the long line alone takes about 10,500 calls. The
  // limit leaves room for that and still stops a scan that makes no progress.
  for (int r; (r = scanmsg(&log, &m)) != HD_END && calls < 20000; ++calls) {
    if (r == 1) {
      ++headers;
      // Holds whatever size the header claims.
      EXPECT_LE(strlen(m.preview), static_cast<size_t>(PREVIEWMAX));
    }
  }
  EXPECT_LT(calls, 20000);
  EXPECT_EQ(headers, 1);
  // Once the end is reached, a further call has to report it again and not start over.
  EXPECT_EQ(scanmsg(&log, &m), HD_END);
}

}  // namespace
