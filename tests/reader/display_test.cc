// The header of a message in the three header modes, and a message written
// into a file with a prefix before every line.
#include "reader/display.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "logfile/logfile.h"
#include "logfile/scan.h"
#include "platform/file.h"
#include "platform/host.h"
#include "scandrv/scandrv.h"
#include "state/curpos.h"
#include "state/msginf.h"
#include "state/redir.h"
#include "state/settings.h"
#include "state/tmppath.h"
#include "store/conf.h"
#include "store/confctx.h"
#include "store/index.h"
#include "store/msgaccess.h"
#include "store/room.h"
#include "unit.h"

namespace {

using unit::readfile;

const int rawcharset = setenv("KVAR_CHARSET", "CP932", 1);

std::string crlf(const std::vector<std::string> &lines) {
  std::string s;
  for (const std::string &l : lines) s += l + "\r\n";
  return s;
}

// A directory of its own, the settings and tables as a run starts them.
class Dir : public unit::scratch {
 protected:

  void SetUp() override {
    unit::scratch::SetUp();
  }

  // What f writes into a binary file, line feeds as they are.
  template <class F>
  std::string written(F f) {
    hfile *out = hf_open("out.bin", "wb");
    EXPECT_NE(out, nullptr);
    f(out);
    hf_close(out);
    return readfile("out.bin");
  }
};

// Message 120 has the comments 125, 130 and 140; 130 has the comment 150.
class Header : public Dir {
 protected:
  confctx *c = nullptr;
  msginf m = {};

  void SetUp() override {
    Dir::SetUp();
    c = static_cast<confctx *>(far_alloc(sizeof(confctx), "test"));
    c->room = &c->rooms[0];
    c->room->first = 100;
    c->room->last = 150;
    entry(120, 0, 3);
    entry(125, 120, 0);
    entry(130, 120, 1);
    entry(140, 120, 0);
    entry(150, 130, 0);
    snprintf(m.room, sizeof m.room, "lounge/chat");
    snprintf(m.author, sizeof m.author, "taro");
    m.size = 1234;
    m.date = {0, 5, 9, 12, 0, 101};
  }
  void TearDown() override {
    ifree(c->room);
    far_free(c);
    Dir::TearDown();
  }
  void entry(int n, int orig, int ncomment) {
    idxent *e = ipos(c, n, 1);
    e->logno = 1;
    e->orig = static_cast<int16_t>(orig);
    e->ncomment = static_cast<int8_t>(ncomment);
  }
  // The record of message n as a fetch leaves it.
  void fetch(int n) {
    const idxent *e = ipos(c, n, 0);
    m.msgno = static_cast<uint16_t>(n);
    m.orig = e ? static_cast<uint16_t>(e->orig) : 0;
    m.ncomment = e ? e->ncomment : 0;
    snprintf(m.headline, sizeof m.headline, "lounge/chat %d, taro  Size: 1234 bytes, Fri Jan 12 09:05:00 2001\n", n);
  }
};

TEST_F(Header, ThreeModesWithTheirCommentNotices) {
  auto head = [](int n) {
    return "lounge/chat " + std::to_string(n) + ", taro  Size: 1234 bytes, Fri Jan 12 09:05:00 2001\n";
  };
  const std::string t1 = "==========\n", t2 = "----------\n";
  const std::string v1 = std::string(26, '=') + "\n", v2 = std::string(26, '-') + "\n";
  struct {
    int mode, n;
    const char *prefix;
    std::string want;
    int lines;
  } cases[] = {
      {0, 130, "", t1 + head(130) + "120 へのコメント。コメントあり。他にも 120 へのコメントあり。\n" + t2, 4},
      // The next comment after the last one wraps round to the first: none after it.
      {0, 140, "", t1 + head(140) + "120 へのコメント。\n" + t2, 4},
      {0, 120, "", t1 + head(120) + "コメントあり。\n" + t2, 4},
      {0, 100, "", t1 + head(100) + t2, 3},
      {0, 125, "> ", "> " + t1 + "> " + head(125) + "> 120 へのコメント。他にも 120 へのコメントあり。\n> " + t2, 4},
      {1, 130, "",
       v1 + head(130) + "これは 120 へのコメントです。\n" + "このメッセージへのコメントがあります。\n" +
           "この他にも 120 番へのコメントがあります。\n" + v2,
       6},
      {1, 150, "", v1 + head(150) + "これは 130 へのコメントです。\n" + v2, 4},
      {1, 100, "", v1 + head(100) + v2, 3},
      {2, 130, "", "\n[> lounge/chat 130番 taro 1234 12Jan101 09:05 O=120 N=140 C=150\n", 1},
      {2, 125, "", "\n[> lounge/chat 125番 taro 1234 12Jan101 09:05 O=120 N=130\n", 1},
      {2, 120, "", "\n[> lounge/chat 120番 taro 1234 12Jan101 09:05 C=125\n", 1},
      // The prefix stands alone on the line before the "[>" line.
      {2, 100, ">", ">\n[> lounge/chat 100番 taro 1234 12Jan101 09:05\n", 1},
  };
  for (const auto &k : cases) {
    settings.hdrmode = static_cast<int16_t>(k.mode);
    fetch(k.n);
    int lines = 0;
    std::string got = written([&](hfile *out) { lines = put_header(c, &m, out, k.prefix); });
    EXPECT_EQ(got, k.want) << "mode " << k.mode << " message " << k.n;
    EXPECT_EQ(lines, k.lines) << "mode " << k.mode << " message " << k.n;
  }
}

// The rows the header takes at the window width, for the pager.
TEST_F(Header, RowsAtTheWindowWidth) {
  fetch(100);
  snprintf(m.headline, sizeof m.headline, "%s\n", std::string(90, 'h').c_str());
  struct {
    int mode, width, lines, rows;
  } cases[] = {{0, 80, 3, 4}, {0, 90, 3, 3}, {0, 45, 3, 4}, {0, 44, 3, 5}, {2, 80, 1, 2}, {1, 20, 3, 9}};
  for (const auto &k : cases) {
    settings.hdrmode = static_cast<int16_t>(k.mode);
    settings.width = static_cast<int16_t>(k.width);
    int lines = 0, rows = 0;
    written([&](hfile *out) { lines = put_header(c, &m, out, "", &rows); });
    EXPECT_EQ(lines, k.lines) << k.mode << " at " << k.width;
    EXPECT_EQ(rows, k.rows) << k.mode << " at " << k.width;
  }
}

TEST_F(Header, SuperterseLineKeepsItsLineFeedAndWholeCharacters) {
  settings.hdrmode = 2;
  fetch(130);
  std::string name;
  for (int i = 0; i < 17; i++) name += "漢";
  snprintf(m.room, sizeof m.room, "%s", (name + "x").c_str());  // 35 bytes
  snprintf(m.author, sizeof m.author, "%s", (name + "y").c_str());
  m.size = -2147483647;
  m.date.mon = 12;  // no month of the year
  std::string got = written([&](hfile *out) { put_header(c, &m, out, ""); });
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), '\n');
  EXPECT_LE(got.size(), 135u);
  EXPECT_NE(got.find("12???101"), std::string::npos) << got;
  // Every double-byte character is whole.
  for (size_t i = 0; i < got.size(); i++) {
    unsigned char b = static_cast<unsigned char>(got[i]);
    if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) {
      ASSERT_LT(i + 1, got.size() - 1) << "a lead byte without its trail";
      i++;
    }
  }
}

// A scanned topic: message 1 with a long line and an empty line, 2 whose
// text ends at once, 3 at the end of the log without a line feed.
class Copy : public Dir {
 protected:
  std::string longline = "a" + [] {
    std::string s;
    for (int i = 0; i < 75; i++) s += "あ";
    return s;
  }();

  void SetUp() override {
    Dir::SetUp();
    std::string log = crlf({
        "connected",
        "==========",
        "lounge/chat 1, taro  Size: 100 bytes, Fri Jan 12 09:05:00 2001",
        "----------",
        "first line",
        longline,
        "",
        "last",
        "R:==========",
        "lounge/chat 2, hana  Size: 0 bytes, Fri Jan 12 09:06:00 2001",
        "1 へのコメント。",
        "----------",
        "この分科会では読んでいないメッセージはありません。",
        "==========",
        "lounge/chat 3, jiro  Size: 4 bytes, Fri Jan 12 09:07:00 2001",
        "----------",
    });
    log += "tail";
    std::ofstream("A.LOG", std::ios::binary) << log;
    ASSERT_EQ(scanfile("A.LOG"), 0);
    ASSERT_EQ(joinconf("lounge/chat"), 2);
    ASSERT_EQ(ctx->room->last, 3);
    settings.hdrmode = 0;
  }
  std::string copy(int n, const char *prefix) {
    msginf m = {};
    EXPECT_EQ(rgetmsg(ctx, &m, n), RM_READ);
    return written([&](hfile *out) { EXPECT_EQ(copy_msg(ctx, &m, out, prefix), 1); });
  }
};

TEST_F(Copy, PrefixBeforeEveryLineButNotBeforeThePiecesOfALongLine) {
  ASSERT_EQ(longline.size(), 151u);  // its first piece ends on a lead byte
  EXPECT_EQ(copy(1, "> "), "> ==========\n"
                           "> lounge/chat 1, taro  Size: 100 bytes, Fri Jan 12 09:05:00 2001\n"
                           "> コメントあり。\n"
                           "> ----------\n"
                           "> first line\n"
                           "> " + longline + "\n"
                           "> \n"
                           "> last\n");
  // A text that ends at its first line: only the header.
  EXPECT_EQ(copy(2, ""), "==========\n"
                         "lounge/chat 2, hana  Size: 0 bytes, Fri Jan 12 09:06:00 2001\n"
                         "1 へのコメント。\n"
                         "----------\n");
  // The log ends inside the text, without a line feed: the line is whole.
  EXPECT_EQ(copy(3, "|"), "|==========\n"
                          "|lounge/chat 3, jiro  Size: 4 bytes, Fri Jan 12 09:07:00 2001\n"
                          "|----------\n"
                          "|tail\n");
}

// A text that ends inside a long line: a 100-byte piece followed by a piece
// that ends a text (a separator, a prompt), or by the end of the log.
TEST_F(Dir, TextEndingInsideALongLineEndsWithALineEnd) {
  const std::string x(100, 'x'), y(100, 'y'), z(100, 'z');
  std::string log = crlf({
      "==========", "lounge/cut 1, taro  Size: 1 bytes, Fri Jan 12 09:05:00 2001", "----------",
      x + "==========",
      "lounge/cut 2, hana  Size: 1 bytes, Fri Jan 12 09:06:00 2001", "----------",
      "first", y + "R:",
      "==========", "lounge/cut 3, jiro  Size: 1 bytes, Fri Jan 12 09:07:00 2001", "----------",
  });
  log += z;
  std::ofstream("C.LOG", std::ios::binary) << log;
  ASSERT_EQ(scanfile("C.LOG"), 0);
  ASSERT_EQ(joinconf("lounge/cut"), 2);
  settings.hdrmode = 0;
  struct {
    int n;
    std::string text;
  } cases[] = {{1, x + "\n"}, {2, "> first\n> " + y + "\n"}, {3, "> " + z + "\n"}};
  for (const auto &k : cases) {
    msginf m = {};
    ASSERT_EQ(rgetmsg(ctx, &m, k.n), RM_READ);
    std::string got = written([&](hfile *out) { copy_msg(ctx, &m, out, k.n == 1 ? "" : "> "); });
    std::string rule = k.n == 1 ? "----------\n" : "> ----------\n";
    size_t at = got.find(rule);
    ASSERT_NE(at, std::string::npos) << got;
    EXPECT_EQ(got.substr(at + rule.size()), k.text) << k.n;
  }
}

// A month the scanner did not know shows as "???", whatever month the
// record held from the message fetched before.
TEST_F(Dir, UnknownMonthInTheSuperterseHeader) {
  std::string log = crlf({
      "==========", "lounge/m 1, taro  Size: 1 bytes, Sun Jan 14 12:34:56 1996", "----------", "a",
      "==========", "lounge/m 2, taro  Size: 1 bytes, Sun Foo 14 12:34:56 1996", "----------", "b",
  });
  std::ofstream("M.LOG", std::ios::binary) << log;
  unit::errcap err;
  ASSERT_EQ(scanfile("M.LOG"), 0);
  ASSERT_EQ(joinconf("lounge/m"), 2);
  settings.hdrmode = 2;
  msginf m = {};
  ASSERT_EQ(rgetmsg(ctx, &m, 1), RM_READ);
  m.log = nullptr;  // as showing the next message does
  ASSERT_EQ(rgetmsg(ctx, &m, 2), RM_READ);
  EXPECT_EQ(written([&](hfile *out) { put_header(ctx, &m, out, ""); }),
            "\n[> lounge/m 2番 taro 1 14???96 12:34\n");
}

TEST_F(Copy, TemporaryFileIsADosTextFileAndAMissingMessageWritesNone) {
  msginf m = {};
  m.msgno = 3;
  ASSERT_EQ(msg_to_tmp(ctx, &m, "> "), 1);
  EXPECT_EQ(readfile(tmpfile1), "> ==========\r\n"
                                "> lounge/chat 3, jiro  Size: 4 bytes, Fri Jan 12 09:07:00 2001\r\n"
                                "> ----------\r\n"
                                "> tail\r\n");
  ASSERT_EQ(unlink(tmpfile1), 0);
  msginf none = {};
  none.msgno = 4;
  EXPECT_EQ(msg_to_tmp(ctx, &none, ""), 0);
  EXPECT_FALSE(std::filesystem::exists(tmpfile1));
}

TEST_F(Copy, ShownIntoTheRedirectionWithTheLastInTheDirection) {
  redir = hf_open("r.txt", "w");
  curpos.dir = 1;
  EXPECT_EQ(show_msg(1, PG_INTERNAL), SM_MORE);
  EXPECT_EQ(show_msg(3, PG_INTERNAL), SM_LAST);
  curpos.dir = -1;
  EXPECT_EQ(show_msg(2, PG_INTERNAL), SM_MORE);
  EXPECT_EQ(show_msg(1, PG_INTERNAL), SM_LAST);
  EXPECT_EQ(show_msg(4, PG_INTERNAL), SM_NONE);
  hf_close(redir);
  redir = nullptr;
  std::string one = crlf({"==========", "lounge/chat 1, taro  Size: 100 bytes, Fri Jan 12 09:05:00 2001",
                          "コメントあり。", "----------", "first line", longline, "", "last"});
  std::string three = crlf({"==========", "lounge/chat 3, jiro  Size: 4 bytes, Fri Jan 12 09:07:00 2001",
                            "----------", "tail"});
  std::string two = crlf({"==========", "lounge/chat 2, hana  Size: 0 bytes, Fri Jan 12 09:06:00 2001",
                          "1 へのコメント。", "----------"});
  EXPECT_EQ(readfile("r.txt"), one + three + two + one);
}

// A log that vanished, or that now holds another message where the index
// points, shows nothing at all.
TEST_F(Copy, VanishedOrChangedLogShowsNothing) {
  redir = hf_open("r.txt", "w");
  logclose(CL_ALL);
  std::string log = readfile("A.LOG");
  std::string changed = log;
  size_t at = changed.find("lounge/chat 2,");
  changed.replace(at, 14, "lounge/chat 9,");
  std::ofstream("A.LOG", std::ios::binary) << changed;
  EXPECT_EQ(show_msg(2, PG_INTERNAL), SM_NONE);
  EXPECT_EQ(show_msg(1, PG_INTERNAL), SM_MORE);
  logclose(CL_ALL);
  ASSERT_EQ(unlink("A.LOG"), 0);
  EXPECT_EQ(show_msg(1, PG_INTERNAL), SM_NONE);
  hf_close(redir);
  redir = nullptr;
  std::string out = readfile("r.txt");
  EXPECT_EQ(out.find("lounge/chat 9"), std::string::npos);
  EXPECT_EQ(out.find("lounge/chat 1,"), out.rfind("lounge/chat 1,"));
}

// A message written from where its text lies in the log is what the line
// reader gives, over texts made hard: line ends of both kinds, lone CRs,
// NUL bytes, long lines and pieces ending on a CR, a Ctrl-Z, the end of the
// log inside a line, and a text of more than the log file's buffer.
TEST_F(Dir, TextTakenFromTheBufferIsTheLineReadersText) {
  const std::string h = "lounge/chat %d, taro  Size: 100 bytes, Fri Jan 12 09:05:00 2001";
  std::string log;
  int n = 0;
  auto msg = [&](const std::string &text) {
    char b[100];
    snprintf(b, sizeof b, h.c_str(), ++n);
    log += "==========\r\n" + std::string(b) + "\r\n----------\r\n" + text;
  };
  const std::string x99(99, 'x'), x100(100, 'x');
  msg("a\r\nb\nc\rd\r\n\r\n\nR:\r\n");
  msg(x99 + "\r\n" + x100 + "\r\n" + x99 + "\rz\r\n" + x100 + "\r" + "\r\n" + x100 + "\n");
  msg(std::string("nul\0after\r\n", 11) + x99 + std::string("\0", 1) + "tail\r\n" + std::string(30, 'y') +
      std::string("\0", 1) + std::string(80, 'y') + "\r\nend\r\nRf:\r\n");
  msg("line\r\n" + std::string(250, 'w') + "==========\r\nafter a separator piece\r\n");
  msg(std::string(200000, 'q') + "\r\nend of a long text\r\n");
  msg("before\r\n\x1A" "after the end\r\n");
  std::ofstream("A.LOG", std::ios::binary) << log;
  ASSERT_EQ(scanfile("A.LOG"), 0);
  ASSERT_EQ(joinconf("lounge/chat"), 2);
  settings.hdrmode = 0;
  for (int k = 1; k <= n; k++)
    for (const char *prefix : {"", "> "}) {
      SCOPED_TRACE(std::to_string(k) + " [" + prefix + "]");
      msginf m = {};
      ASSERT_EQ(rgetmsg(ctx, &m, k), RM_READ);
      std::string got = written([&](hfile *out) { copy_msg(ctx, &m, out, prefix); });
      m = {};
      ASSERT_EQ(rgetmsg(ctx, &m, k), RM_READ);
      std::string want = written([&](hfile *out) { put_header(ctx, &m, out, prefix); });
      bool start = true;
      while (loggets(m.log) == LG_LINE && !isbodyend()) {
        if (start) want += prefix;
        size_t len = strlen(logline);
        want.append(logline, len);
        start = logline_ends(logline);
        if (start && (len == 0 || logline[len - 1] != '\n')) want += '\n';
      }
      if (!start) want += '\n';
      EXPECT_EQ(got, want);
    }
}

}  // namespace
