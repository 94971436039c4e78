// The capture generator: what a scan of its output finds must be exactly what
// its manifest lists, text lengths included, for any mix of options.

#include <gtest/gtest.h>

#include "pty.h"
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Each object owns its directory and deletes it with all its contents on destruction, so it must
// not be copied. A failed mkdtemp leaves path empty, and then nothing is removed.
struct tmpdir {
  std::string path;
  tmpdir() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array, not a
    // pointer to a literal.
    char t[] = "/tmp/mklogXXXXXX";
    path = mkdtemp(t) ? t : "";
  }
  ~tmpdir() {
    if (!path.empty()) std::filesystem::remove_all(path);
  }
};

std::string mklogbin() { return pty::mklog_bin(); }

// Returns the exit status, or -1 when there is no binary or it did not exit normally. The shell
// splits args into words, so paths in it must hold no blanks.
int mklog(const std::string &args) {
  std::string bin = mklogbin();
  if (bin.empty()) return -1;
  std::string cmd = "'" + bin + "' " + args + " 2>/dev/null";
  int st = std::system(cmd.c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string slurp(const std::string &name) {
  // Binary mode keeps every CR, which the offsets in the manifest depend on.
  std::ifstream f(name, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The file as a reader in text mode sees it: CR LF becomes LF, and a line is
// delivered in pieces of at most 100 bytes, each with its file offset.
struct piece {
  long pos;
  std::string text;
};

std::vector<piece> pieces(const std::string &d) {
  std::vector<piece> out;
  size_t i = 0;
  while (i < d.size()) {
    size_t j = d.find('\n', i);
    size_t end = j == d.npos ? d.size() : j + 1;
    std::string line = d.substr(i, end - i);
    if (line.size() >= 2 && line[line.size() - 2] == '\r') line.erase(line.size() - 2, 1);
    // The dropped CR stood just before the LF, so the offsets of the bytes ahead of it still hold.
    // A line of 100 characters gives two pieces, at i and i + 100, the second a bare "\n".
    for (size_t k = 0; k < line.size(); k += 100) out.push_back({(long)(i + k), line.substr(k, 100)});
    i = end;
  }
  return out;
}

bool issep(const std::string &l) {
  size_t b = 0, q = 0;
  if (q < l.size() && l[q] == '*') q++;
  if (q < l.size() && l[q] == 'R') {
    size_t c = l.find_first_of(":\n", q);
    if (c == l.npos || l[c] != ':') return false;
    // Counting restarts after the prompt: in "R:==========\n" b is 2 and q stops at 12, which
    // makes 10.
    b = q = c + 1;
  }
  while (q < l.size() && l[q] == '=') q++;
  return q < l.size() && l[q] == '\n' && (q - b == 10 || q - b == 26);
}

bool isend(const std::string &l) {
  static const char *const phrases[] = {
      "次の分科会に参加", "次の会議/分科会", "この分科会にメッセージ", "この分科会で読んでいない",
      "この分科会では読んでいな", "この分科会はこれ以上", "この分科会はリードオンリー",
      "メッセージNoを入力して下さい", "読み込み方向は", "読み込みを行う方向は",
      "読んでいないメッセージ", "会議で読んでいないメッセージ", "参加会議を一巡しました。",
      "会議の状態を調べています。", "他にコメントは"};
  if (issep(l)) return true;
  if (l.size() >= 3 && l[0] == 'R' && (l[1] == ':' || ((l[1] == 'f' || l[1] == 'B') && l[2] == ':')))
    return true;
  if (l.rfind("Read", 0) == 0 && l.find(':') != l.npos) return true;
  // isalnum is undefined for negative values, so a byte from 0x80 up must not reach it as a plain
  // char.
  unsigned char c = l.empty() ? 0 : (unsigned char)l[0];
  // Text may well begin with a letter or digit, so such a line ends it only if it holds both parts
  // of the join notice. The phrases below all begin with double-byte characters and need no check
  // here.
  if ((c < 0x80 && isalnum(c)) || c == '\'')
    return l.find("に参加します。") != l.npos && l.find("メッセージが") != l.npos;
  for (const char *p : phrases)
    if (l.rfind(p, 0) == 0) return true;
  return false;
}

// One message as a scan finds it, in the manifest's line format, and the
// length of its text as a reader reads it (up to the line that ends it).
struct found {
  std::string line;
  long textbytes;
};

std::vector<found> scan(const std::string &data) {
  static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::vector<piece> p = pieces(data);
  std::vector<found> out;
  size_t k = 0;
  while (k < p.size()) {
    // A message's position is that of its separator, not of its header line.
    long hdrpos = p[k].pos;
    if (!issep(p[k++].text) || k >= p.size()) continue;
    const std::string &h = p[k++].text;
    char room[64] = "", author[64] = "", mon[16] = "";
    int no = 0, day, hh, mm, ss, year;
    long size = 0;
    // Starred fields are skipped and not counted, so a full match is 10. "lounge/chat 1, taro
    // Size: 7 bytes, Tue Oct 1 03:46:35 1996" gives room lounge/chat, number 1, author taro and
    // size 7.
    if (sscanf(h.c_str(), "%35s %d%*s %35s %*s %ld %*s %*s %9s %d %d:%d:%d %d", room, &no, author,
               &size, mon, &day, &hh, &mm, &ss, &year) == 10) {
    } else if (sscanf(h.c_str(), "%22[^/]/** 掲示板 ** #%d, %35[^,], %ld %*s %*s %9s %d %d:%d:%d %d",
                      room, &no, author, &size, mon, &day, &hh, &mm, &ss, &year) == 10) {
      size_t n = strlen(room);
      // At most 22 bytes were read into room and the suffix adds 13, so the result fits.
      snprintf(room + n, sizeof room - n, "/bulletin.old");
    } else {
      continue;
    }
    bool monthok = false;
    for (const char *m : months) monthok |= strcmp(m, mon) == 0;
    EXPECT_TRUE(monthok) << h;
    int orig = 0, nhead = 0;
    for (int n = 3; n <= 6 && k < p.size(); n++) {
      const std::string &l = p[k++].text;
      if (l[0] == '-') {
        nhead = n;
        break;
      }
      if (n == 3) {
        size_t d = l.find_first_of("0123456789");
        if (d != l.npos) orig = atoi(l.c_str() + d);
      }
    }
    if (!nhead || no == 0) continue;
    long text = 0;
    // k stays at the start of the text. The outer loop walks over the text again and stops at the
    // next separator, which isend also treats as an end. Each line break counts as one byte:
    // "text\r\n" adds 5.
    for (size_t t = k; t < p.size() && !isend(p[t].text); t++) text += (long)p[t].text.size();
    char line[200];
    // This must match the manifest's line byte for byte, since the test compares whole strings.
    snprintf(line, sizeof line, "%s %d %d %s %ld %ld", room, no, orig, author, size, hdrpos);
    out.push_back({line, text});
  }
  return out;
}

TEST(mklog, ScanFindsExactlyTheManifest) {
  const char *cases[] = {
      "-s 1 -n 300",
      "-s 2 -n 200 -c 5 -t 6 -p 80 -B 5",
      "-s 3 -b 150K -c 1 -t 1 -f 16300",  // a topic fills up and gets a successor
      "-s 4 -n 100 -p 0 -B 0 -c 14",
      "-s 5 -n 0",
      "-O g -n 300 -c 3 -t 4",
      "-O r -n 300 -c 3 -t 4",
  };
  for (const char *c : cases) {
    SCOPED_TRACE(c);
    tmpdir d;
    ASSERT_EQ(mklog(std::string(c) + " -o " + d.path + "/a.log -m " + d.path + "/a.man"), 0);
    std::vector<found> got = scan(slurp(d.path + "/a.log"));
    std::istringstream man(slurp(d.path + "/a.man"));
    std::vector<std::string> want;
    for (std::string l; std::getline(man, l);) want.push_back(l);
    // The loop below indexes got by the size of want, so unequal counts have to stop the test
    // here.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
      ASSERT_EQ(got[i].line, want[i]);
      std::string head = want[i].substr(0, want[i].rfind(' '));  // size is the last field but one
      // With the position cut off, the number after the last blank is the size: "lounge/chat 1 0
      // taro 7 0" becomes "lounge/chat 1 0 taro 7", which yields 7.
      ASSERT_EQ(got[i].textbytes, atol(head.c_str() + head.rfind(' ') + 1)) << want[i];
    }
  }
}

// The two orders of messages only hold the same messages, one topic after
// the other or one of each topic in turn.
TEST(mklog, BothOrdersHoldTheSameMessages) {
  tmpdir d;
  std::vector<std::vector<std::string>> rooms, msgs;
  for (const char *o : {"g", "r"}) {
    ASSERT_EQ(mklog(std::string("-O ") + o + " -n 120 -c 2 -t 3 -o " + d.path + "/a.log -m " + d.path + "/a.man"), 0);
    std::istringstream man(slurp(d.path + "/a.man"));
    rooms.emplace_back();
    msgs.emplace_back();
    for (std::string l; std::getline(man, l);) {
      rooms.back().push_back(l.substr(0, l.find(' ')));
      msgs.back().push_back(l.substr(0, l.rfind(' ')));  // without the position
    }
    // Only msgs is sorted, to compare contents; rooms keeps the order of the file for the checks
    // below.
    std::sort(msgs.back().begin(), msgs.back().end());
  }
  EXPECT_EQ(msgs[0], msgs[1]);
  ASSERT_EQ(rooms[0].size(), 120u);
  for (size_t i = 1; i < 120; i++) {
    // In topic order the room changes at 20, 40, 60, 80 and 100 and nowhere else.
    EXPECT_EQ(rooms[0][i] == rooms[0][i - 1], i % 20 != 0) << i;  // 6 topics of 20
    // In turn order message 7 is in the room of message 1, as 7 % 6 is 1.
    EXPECT_EQ(rooms[1][i], rooms[1][i % 6]) << i;
  }
  // Without this, a capture with a single room would pass the check on turns.
  EXPECT_NE(rooms[1][0], rooms[1][1]);
}

TEST(mklog, SeedDecidesTheBytes) {
  tmpdir d;
  std::string a = d.path + "/a.log", b = d.path + "/b.log", c = d.path + "/c.log";
  ASSERT_EQ(mklog("-s 9 -n 80 -o " + a), 0);
  ASSERT_EQ(mklog("-s 9 -n 80 -o " + b), 0);
  ASSERT_EQ(mklog("-s 10 -n 80 -o " + c), 0);
  EXPECT_EQ(slurp(a), slurp(b));
  // A generator that ignored its seed would pass the comparison above but not this one.
  EXPECT_NE(slurp(a), slurp(c));
}

TEST(mklog, SizeTargetIsReachedNotOvershot) {
  tmpdir d;
  ASSERT_EQ(mklog("-s 6 -b 300K -o " + d.path + "/a.log"), 0);
  size_t n = slurp(d.path + "/a.log").size();
  EXPECT_GE(n, 300u * 1024);
  // The size must lie from 307200 up to, but not including, 323584 bytes.
  EXPECT_LT(n, 300u * 1024 + 16 * 1024);
}

// More messages than a topic can number: every topic is filled to its last
// number, the capture is written, and the run says where it stopped.
TEST(mklog, MoreThanTheTopicsHoldFillsThemAll) {
  tmpdir d;
  for (const char *o : {"g", "r"}) {
    std::string log = d.path + "/a.log", man = d.path + "/a.man";
    EXPECT_EQ(mklog(std::string("-O ") + o + " -n 20000 -c 1 -t 1 -o " + log + " -m " + man), 1) << o;
    std::string m = slurp(man);
    EXPECT_EQ(std::count(m.begin(), m.end(), '\n'), 16383) << o;
    std::string l = slurp(log);
    size_t seps = 0;
    for (size_t p = 0; (p = l.find("==========\r\n", p)) != std::string::npos; p++) seps++;
    EXPECT_EQ(seps, 16383u) << o;
    EXPECT_NE(l.find(" 16383, "), std::string::npos) << o;
  }
}

TEST(mklog, HelpIsShownForEitherForm) {
  for (const char *h : {"-h", "--help"}) EXPECT_EQ(mklog(std::string(h) + " >/dev/null"), 0) << h;
}

TEST(mklog, BadOptionsAreRefused) {
  const char *cases[] = {"-c 0", "-c 361", "-t 27", "-p 101", "-b 3G", "-b 10X", "-f 0", "-n", "-x", "extra"};
  // Status 2 tells a refusal from the -1 that mklog() returns when the program could not be run.
  for (const char *c : cases) EXPECT_EQ(mklog(std::string(c) + " -o /dev/null"), 2) << c;
}

}  // namespace
