// The block reader of the scan against the line-by-line scanner it
// replaces: the same messages with the same fields, and the same index
// files, over generated captures and over captures made hard on purpose.
#include "logfile/blkscan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "logfile/logfile.h"
#include "logfile/scan.h"
#include "platform/file.h"
#include "platform/host.h"
#include "pty.h"
#include "scandrv/scandrv.h"
#include "state/bylines.h"
#include "state/settings.h"
#include "state/tmppath.h"
#include "store/conf.h"
#include "unit.h"

namespace {

namespace fs = std::filesystem;
using unit::readfile;
using unit::writefile;

// One message as a line of text, every field that scanmsg fills but the
// preview, which the block reader leaves alone.
std::string record(const msginf &m) {
  char b[600];
  const msgdate &d = m.date;
  snprintf(b, sizeof b, "%u at %d body %d head %u orig %u size %d %d-%d-%d %d:%d:%d [%s] [%s] [%s]",
           m.msgno, m.hdrpos, m.bodypos, m.nhead, m.orig, m.size, d.year, d.mon, d.mday, d.hour,
           d.min, d.sec, m.room, m.author, m.headline);
  return b;
}

struct found {
  std::vector<std::string> msgs;
  std::string err;
  bool operator==(const found &) const = default;
};

// The messages of the log T.LOG as the scan driver asks for them: by lines,
// or by blocks of the given size.
found messages(size_t block) {
  found f;
  unit::errcap err;
  loginf log = {};
  snprintf(log.fname, sizeof log.fname, "T.LOG");
  EXPECT_NE(logopen(&log), nullptr);
  msginf m = {};
  blkscan b;
  // The reference reads line by line, every header by the general patterns.
  scanbylines = block == 0;
  if (block) bsopen(&b, &log, 0, block);
  for (;;) {
    m.orig = 0;
    int r = block ? bsnext(&b, &m) : scanmsg(&log, &m);
    if (r == HD_END) break;
    if (r == HD_READ) {
      EXPECT_EQ(m.log, &log);
      EXPECT_EQ(log.scanst, SCAN_HEAD);
      f.msgs.push_back(record(m));
    }
  }
  EXPECT_EQ(log.scanst, SCAN_END);
  scanbylines = false;
  if (block) bsclose(&b);
  logfclose(&log);
  f.err = err.text();
  return f;
}

using snapshot = std::map<std::string, std::string>;

class Blocks : public unit::scratch {
 protected:
  void SetUp() override {
    unit::scratch::SetUp();
    snprintf(tmpdir, sizeof tmpdir, "TMP\\");
    reset();
  }
  void TearDown() override {
    scanbylines = false;
    unit::scratch::TearDown();
  }
  static void reset() {
    unit::forget_tables();
    for (const char *d : {"IDX", "TMP"}) {
      fs::remove_all(d);
      fs::create_directory(d);
    }
  }
  // Empty tables and the settings of a scan: with more than one worker,
  // every conference's topics are filed together.
  static void prepare(bool bylines, int workers, long chunk) {
    reset();
    scanbylines = bylines;
    settings.workers = static_cast<uint8_t>(workers);
    scanchunk = chunk;
    scanfiletogether = workers > 1 ? 1 : SCANFILETOGETHER;
  }
  // The settings put back; every file the scan left, and err, what it wrote
  // to standard error.
  static snapshot settle(const std::string &err) {
    scanbylines = false;
    settings.workers = 0;
    scanchunk = SCANCHUNK;
    scanfiletogether = SCANFILETOGETHER;
    snapshot s;
    s["stderr"] = err;
    for (const char *d : {"IDX", "TMP"})
      for (const auto &e : fs::directory_iterator(d))
        s[e.path().string()] = readfile(e.path().string());
    return s;
  }
  // Scans T.LOG into empty tables; every file the scan leaves, and what it
  // wrote to standard error.
  static snapshot scan(bool bylines, int workers = 1) {
    // Parts far smaller than a block, so that a part begins anywhere.
    prepare(bylines, workers, workers > 1 ? 1009 : SCANCHUNK);
    std::string text;
    {
      unit::errcap err;
      EXPECT_EQ(scanfile("T.LOG"), 0);
      if (confstate == TAB_CHANGED) saveallconf();
      putloginf();
      text = err.text();
    }
    return settle(text);
  }
  // Scans the names in one run, read ahead by the readers when workers
  // allows; the files and standard error, as scan gives them.
  static snapshot scanlogs(const std::vector<std::string> &names, bool bylines, int workers) {
    prepare(bylines, workers, 1009);
    std::string text;
    {
      unit::errcap err;
      scanrun run;
      scanahead(run, names);
      for (const std::string &n : names) scanfile(run, n.c_str());
      scanend(run);
      if (confstate == TAB_CHANGED) saveallconf();
      putloginf();
      text = err.text();
    }
    return settle(text);
  }
  // Both readers over bytes: the same messages at every block size, and the
  // same files.
  void same(const std::string &bytes, const std::string &what) {
    SCOPED_TRACE(what);
    writefile("T.LOG", bytes);
    found want = messages(0);
    for (size_t block : {BSBLOCKMIN, BSBLOCKMIN + 1, size_t{3001}, size_t{8192}, BSBLOCK}) {
      found got = messages(block);
      EXPECT_EQ(got.err, want.err) << "block " << block;
      ASSERT_EQ(got.msgs.size(), want.msgs.size()) << "block " << block;
      for (size_t i = 0; i < want.msgs.size(); i++)
        ASSERT_EQ(got.msgs[i], want.msgs[i]) << "block " << block << ", message " << i;
    }
    snapshot a = scan(true), b = scan(false);
    EXPECT_GT(a.size(), 2u);
    EXPECT_EQ(b, a);
    // Read in parts by copies of the program, the same again; and with some
    // parts read by the program while their readers answer for them too.
    if (bytes.size() > 3 * 1009) {
      EXPECT_EQ(scan(false, 3), a);
      scanreadhere = 4;
      EXPECT_EQ(scan(false, 3), a);
      scanreadhere = 0;
    }
    total += want.msgs.size();
  }
  size_t total = 0;
};

std::string mklog(const std::string &args) {
  std::string cmd = "'" + pty::mklog_bin() + "' " + args + " -o G.LOG";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::string s = readfile("G.LOG");
  fs::remove("G.LOG");
  return s;
}

std::string eq(int n) { return std::string(n, '='); }
std::string xs(int n) { return std::string(n, 'x'); }

const std::string head = "lounge/chat 7, taro  Size: 30 bytes, Fri Jan 12 09:05:00 2001";
const std::string head2 = "tech/dos 8, hana  Size: 900 bytes, Fri Jan 12 09:05:00 2001";

// A message with the given line end after every line.
std::string msg(const std::string &sep, const std::string &h, const std::string &nl = "\r\n") {
  return sep + nl + h + nl + "----------" + nl + "text line" + nl + "R:" + nl;
}

TEST_F(Blocks, GeneratedCapturesGiveTheSameIndex) {
  for (const char *args : {"-s 1 -n 300", "-s 2 -n 2000 -c 5 -t 6 -p 50", "-s 7 -b 3M",
                           "-s 9 -n 500 -c 1 -t 1 -B 0", "-s 13 -n 800 -c 8 -t 3 -B 4 -f 16000"})
    same(mklog(args), args);
  EXPECT_GT(total, 5000u);
}

// Many logs of one run read at once, small ones whole and longer ones in
// parts, give the files that reading them one after another by lines gives:
// logs cut anywhere in a message, the same log twice (read as in two
// runs), words that are no logs, a log that is not there.
TEST_F(Blocks, LogsReadAtOnceGiveTheSameIndex) {
  const std::string cap = mklog("-s 21 -n 1500 -c 6 -t 4 -p 40");
  std::vector<std::string> names;
  size_t at = 0;
  for (size_t n = 0; at < cap.size(); n++) {
    // Sizes from a few hundred bytes to many parts.
    size_t len = std::min(cap.size() - at, size_t{300} + (n * 7919) % 40000);
    std::string name = "T" + std::to_string(n) + ".LOG";
    writefile(name, cap.substr(at, len));
    names.push_back(name);
    at += len;
  }
  ASSERT_GT(names.size(), 8u);
  names.insert(names.begin() + 3, names[1]);
  names.insert(names.begin() + 5, "lounge/chat");
  names.insert(names.begin() + 6, "GONE.LOG");
  names.push_back(names[0]);
  snapshot want = scanlogs(names, true, 1);
  EXPECT_GT(want.size(), 8u);
  EXPECT_EQ(scanlogs(names, false, 1), want);
  for (int workers : {2, 5}) EXPECT_EQ(scanlogs(names, false, workers), want) << workers << " readers";
  // Jobs read by the program while their readers answer for them too.
  for (int every : {1, 3}) {
    scanreadhere = every;
    EXPECT_EQ(scanlogs(names, false, 3), want) << "every " << every << " read here";
  }
  scanreadhere = 0;
}

// Line ends changed at random, lines joined into long ones and cut into
// pieces, runs of "=" and prompts put where pieces begin, NUL bytes, a
// Ctrl-Z: the generated sessions bent out of shape, seed by seed.
std::string bend(const std::string &cap, uint64_t seed) {
  uint64_t s = seed;
  auto rnd = [&](uint32_t n) {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<uint32_t>((z ^ (z >> 31)) % n);
  };
  const std::string fronts[] = {eq(10), eq(26), "*" + eq(9), "R:" + eq(10), "Rf:" + eq(26),
                                "Read(3):" + eq(10), eq(11), "*" + eq(10), "-", "R:", "\r"};
  std::string out;
  size_t at = 0;
  while (at < cap.size()) {
    size_t lf = cap.find('\n', at);
    size_t end = lf == std::string::npos ? cap.size() : lf + 1;
    std::string l = cap.substr(at, end - at);
    at = end;
    switch (rnd(40)) {
      case 0: if (l.size() >= 2 && l[l.size() - 2] == '\r') l.erase(l.size() - 2, 1); break;
      case 1: if (!l.empty() && l.back() == '\n') l.pop_back(); break;  // joined with the next
      case 2: l = xs(static_cast<int>(rnd(3) * 100 + 90 + rnd(20))) + l; break;
      case 3: l = xs(100 * static_cast<int>(1 + rnd(2))) + fronts[rnd(11)] + "\r\n" + l; break;
      case 4: l.insert(rnd(static_cast<uint32_t>(l.size())), "\r"); break;
      case 5: l.insert(rnd(static_cast<uint32_t>(l.size())), std::string(1, '\0')); break;
      case 6: l = xs(98 + static_cast<int>(rnd(4))) + "\r" + l; break;
      case 7: l = fronts[rnd(11)] + (rnd(2) ? "\n" : "\r\n") + l; break;
      case 8: l = xs(static_cast<int>(rnd(120))) + eq(static_cast<int>(rnd(30))) + "\r\n" + l; break;
      default: break;
    }
    out += l;
  }
  if (seed % 3 == 0) out.insert(out.size() - rnd(static_cast<uint32_t>(out.size() / 4)), "\x1A");
  return out;
}

TEST_F(Blocks, BentCapturesGiveTheSameIndex) {
  const std::string base = mklog("-s 5 -n 400 -c 3 -t 3 -p 40");
  for (uint64_t seed = 1; seed <= 12; seed++) same(bend(base, seed), "seed " + std::to_string(seed));
  EXPECT_GT(total, 3000u);
}

// A header line of the usual form n bytes long, its author made as long as
// that takes.
std::string usualhead(size_t n) {
  const std::string a = "lounge/chat 7, ", z = "  Size: 30 bytes, Fri Jan 12 09:05:00 2001";
  return a + std::string(n - a.size() - z.size(), 'a') + z;
}

TEST_F(Blocks, HardCasesGiveTheSameMessages) {
  const std::string m = msg(eq(10), head), m2 = msg(eq(26), head2);
  const struct {
    const char *what;
    std::string bytes;
  } cases[] = {
      {"line feeds only", msg(eq(10), head, "\n") + msg("R:" + eq(26), head2, "\n")},
      {"mixed line ends", msg(eq(10), head, "\n") + m2 + msg("*" + eq(9), head, "\r\r\n") + m},
      {"separator as the last piece of a long line", xs(100) + eq(10) + "\r\n" + head + "\r\n-\r\nt\r\n" +
                                                          xs(200) + "*" + eq(25) + "\n" + head2 + "\n-\n"},
      {"pieces that are no separators", xs(99) + eq(10) + "\r\n" + xs(101) + eq(10) + "\r\n" + xs(100) +
                                            eq(10) + " \r\n" + xs(100) + "\r\n" + eq(10) + "\r\n" + head + "\r\n-\r\n"},
      {"lone CR before a separator piece", xs(99) + "\r" + eq(10) + "\r\n" + head + "\r\n-\r\n"},
      {"CR LF at the end of a full piece", xs(99) + "\r\n" + m + xs(100) + "\r\n" + m2 + xs(98) + "\r\r\n" + m},
      {"a long header line in pieces", eq(10) + "\r\n" + head + xs(150) + "\r\n-\r\n" + m},
      {"a long line as the - line", eq(10) + "\r\n" + head + "\r\n" + "-" + xs(150) + "=\r\n" + eq(10) +
                                           "\r\n" + head2 + "\r\n-\r\n"},
      {"comment line and header lines", eq(10) + "\r\n" + head + "\r\n70000 and 5\r\na\r\nb\r\n-\r\nx\r\n" +
                                            eq(10) + "\r\n" + head + "\r\n12\r\na\r\nb\r\nc\r\n-\r\n" + m},
      {"separator after separator", eq(10) + "\r\n" + m + eq(10) + "\r\n" + eq(10) + "\r\n" + m2},
      {"Ctrl-Z in a text", m + "abc\x1A" + m2},
      {"Ctrl-Z after a separator", m + eq(10) + "\r\n\x1A" + head + "\r\n-\r\n"},
      {"Ctrl-Z between CR and LF", m + eq(10) + "\r\x1A\n" + m2},
      {"Ctrl-Z in a header line", m + eq(10) + "\r\n" + head.substr(0, 20) + "\x1A" + head.substr(20)},
      {"Ctrl-Z in a preview", eq(10) + "\r\n" + head + "\r\n-\r\nab\r\ncd\x1A" + "efgh\r\n" + m},
      {"NUL bytes", m + eq(5) + std::string(1, '\0') + eq(4) + "\r\n" + head + "\r\n-\r\nab" +
                        std::string("\0cd\r\n", 5) + m2 + eq(10) + "\r\n" + std::string("\0", 1) + head},
      {"a month that is no month", msg(eq(10), "a/b 3, x  Size: 5 bytes, Fri Foo 12 09:05:00 2001") + m},
      // What the readers of the parts say of them is said once, in order.
      {"months that are no months in every part", [&] {
         std::string s;
         for (int i = 0; i < 60; i++)
           s += msg(eq(10), "a/b " + std::to_string(i + 1) + ", x  Size: 5 bytes, Fri F" + std::to_string(i) +
                                " 12 09:05:00 2001") + m;
         return s;
       }()},
      {"end of the file in a header", m + eq(10) + "\r\n" + head + "\r\n12\r\n"},
      {"end of the file on the - line", m + eq(10) + "\r\n" + head + "\r\n-"},
      {"end of the file after a lone CR", m + eq(10) + "\r\n" + head + "\r\n-\r\nab\r"},
      {"separator without its line feed at the end", m + eq(10)},
      {"separator with a CR at the end", m + eq(10) + "\r"},
      // Where a usual header line read in place ends.
      {"usual header lines of 98 to 101 bytes", msg(eq(10), usualhead(98)) + msg(eq(10), usualhead(99)) +
                                                  msg(eq(10), usualhead(100)) + msg(eq(10), usualhead(100), "\n") +
                                                  msg(eq(10), usualhead(101), "\n") + m},
      {"text after the year", msg(eq(10), head + " x") + msg(eq(10), head + "\t") + msg(eq(10), head + "5") + m},
      {"a lone CR after the year", eq(10) + "\r\n" + head + "\r-\r\n" + eq(10) + "\r\n" + head + "\r\r\n-\r\n" + m},
      {"a usual header at the end of the file", m + eq(10) + "\r\n" + head},
      {"a usual header and a CR at the end of the file", m + eq(10) + "\r\n" + head + "\r"},
  };
  for (const auto &c : cases) same(c.bytes, c.what);
}

// A message of the given room, commenting on orig unless that is 0.
std::string post(const std::string &room, int n, int orig = 0) {
  std::string s = eq(10) + "\r\n" + room + " " + std::to_string(n) +
                  ", taro  Size: 6 bytes, Fri Jan 12 09:05:00 2001\r\n";
  if (orig) s += std::to_string(orig) + " へのコメント。\r\n";
  return s + "----------\r\nhello\r\nR:\r\n";
}

// Filing collected topic by topic gives what filing each message at once
// gives, whatever the order of the topics: past the index blocks a scan
// keeps in memory, past the conferences it keeps open, with conferences
// that share their files, and with the practice conference, whose topics
// take over each other's slots.
TEST_F(Blocks, OrdersOfTopicsGiveTheSameIndex) {
  std::string kept, confs, stems, practice;
  for (int b = 0; b < 16; b++)  // 40 topics of 16 blocks: 640 blocks
    for (int t = 0; t < 40; t++) {
      std::string room = "c" + std::to_string(t % 4) + "/t" + std::to_string(t / 4);
      int n = 1 + 1024 * b;
      kept += post(room, n, b % 3 == 2 ? n - 1024 : 0);
    }
  for (int r = 1; r <= 3; r++)
    for (int c = 1; c <= 20; c++)
      for (const char *t : {"a", "b"})
        confs += post("conf" + std::to_string(c) + "/" + t, r, r == 3 ? 1 : 0);
  for (int r = 1; r <= 4; r++)
    for (const char *room : {"longname1/a", "longname2/a", "longname1/b", "other/a"})
      stems += post(room, r, r > 1 ? r - 1 : 0);
  for (const char *room : {"try/apple", "try/avocado", "lounge/x", "try/apple", "try/a", "try/b",
                           "try/banana", "try/b", "lounge/x", "try/avocado"})
    for (int n = 1; n <= 3; n++) practice += post(room, n + static_cast<int>(practice.size() % 7), n > 1 ? 1 : 0);
  same(kept, "past the kept blocks");
  same(confs, "past the open conferences");
  same(stems, "conferences sharing their files");
  same(practice, "the practice conference");
}

// A line longer than any block: its pieces are still counted from its start.
TEST_F(Blocks, LinesLongerThanABlock) {
  for (int n : {5000, 5001, 300000}) {
    std::string bytes = msg(eq(10), head) + xs(n) + eq(10) + "\r\n" + head2 + "\r\n-\r\n" +
                        eq(n + 10) + "\r\n" + head + "\r\n-\r\n" + msg(eq(26), head2);
    same(bytes, std::to_string(n));
  }
}

}  // namespace
