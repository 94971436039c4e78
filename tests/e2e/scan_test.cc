// Scanning captured logs into the index directory, and the main level over
// what a scan stored, as a user meets them with the real program: the exact
// bytes of the tables and indexes, reload modes, makeindex, joining and
// listing, and hostile input that must never crash or hang.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pty.h"

namespace {

// ---------------------------------------------------------------------------
// Captures and runs

// A capture as the service shows it, CR LF line ends, with the offset of
// every message's separator line.
struct capture {
  std::string s;
  std::vector<long> at;

  capture &line(const std::string &l) {
    s += l + "\r\n";
    return *this;
  }
  capture &msg(const std::string &room, int n, const std::string &author = "taro", int orig = 0,
               const std::string &text = "hello") {
    at.push_back(static_cast<long>(s.size()));
    line("==========");
    line(room + " " + std::to_string(n) + ", " + author +
         "  Size: " + std::to_string(text.size() + 1) + " bytes, Fri Jan 12 09:05:00 2001");
    if (orig) line(std::to_string(orig) + " へのコメント。");
    line("----------").line(text).line("R:");
    return *this;
  }
  capture &bbs(const std::string &conf, int n, const std::string &author) {
    at.push_back(static_cast<long>(s.size()));
    line("==========");
    line(conf + "/** 掲示板 ** #" + std::to_string(n) + ", " + author +
         ", 11 bytes, Sun Jun  9 11:54:21 1996");
    line("----------").line("board text").line("R:");
    return *this;
  }
};

// Two conferences met in the order tech, lounge; three topics of lounge,
// one of them the bulletin board; 2 comments on 1.
capture small() {
  capture c;
  c.line("ATZ").line("CONNECT 2400").line(":j tech/dos");
  c.msg("tech/dos", 5);
  c.line(":j lounge/chat");
  c.msg("lounge/chat", 1, "taro");
  c.msg("lounge/chat", 2, "hana", 1);
  c.msg("lounge/news", 7, "jiro");
  c.line(":j lounge");
  c.bbs("lounge", 3, "Ken Ito");
  c.line(":bye").line("NO CARRIER");
  return c;
}

// Terminal output with the terminal's CR LF back to a line feed.
std::string lf(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++)
    if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
  return out;
}

std::string crlf(std::string_view s) {
  std::string out;
  for (char ch : s) {
    if (ch == '\n') out += '\r';
    out += ch;
  }
  return out;
}

std::string upper(std::string s) {
  for (char &ch : s)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return s;
}

std::string pad(const std::string &s, size_t n) {
  return s.size() < n ? s + std::string(n - s.size(), ' ') : s;
}

const std::string CLEAR = std::string(60, ' ') + "\r";  // the progress line erased

// A fixed local time, so that the log table's date field is known.
time_t local(int y, int mon, int d, int h, int mi, int s) {
  struct tm t = {};
  t.tm_year = y - 1900;
  t.tm_mon = mon - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  t.tm_isdst = -1;
  return mktime(&t);
}
const time_t T0 = local(2001, 1, 12, 9, 5, 0);

// One user's directory: the logs, the index directory IDX, and runs of kvar
// in it.
struct place {
  pty::tmpdir dir;
  std::vector<std::string> env;

  place() {
    env = pty::raw_env(dir.path);
  }
  // The DOS name of a file here, as the program writes it.
  std::string dos(const std::string &name = "") const {
    std::string d = "C:";
    for (char ch : dir.path) d += ch == '/' ? '\\' : ch;
    if (!name.empty()) d += "\\" + name;
    for (char &ch : d)
      if (ch == '/') ch = '\\';
    return upper(d);
  }
  void put(const std::string &name, const std::string &data, time_t mtime = T0) const {
    ASSERT_TRUE(pty::write_file(dir.file(name), data));
    touch(name, mtime);
  }
  void touch(const std::string &name, time_t mtime) const {
    struct utimbuf u = {mtime, mtime};
    ASSERT_EQ(utime(dir.file(name).c_str(), &u), 0);
  }
  std::string idx(const std::string &name) const { return pty::read_file(dir.file("IDX/" + name)); }
  void putidx(const std::string &name, const std::string &data) const {
    ASSERT_TRUE(pty::write_file(dir.file("IDX/" + name), data));
  }
  // Every file of the index directory, by name, but the runs' empty lock file.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> m;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(dir.file("IDX"), ec))
      m[e.path().filename().string()] = pty::read_file(e.path().string());
    m.erase("!KVARLCK.DAT");
    return m;
  }
  // A run without dialogue: kvar -Q -T- -Iidx args...; its status, and its
  // output in out.  With shell, the run goes through the shell: "%s" in it
  // stands for the command.
  int batch(std::vector<std::string> args, std::string *out = nullptr,
            const char *shell = nullptr) {
    pty::child c;
    std::vector<std::string> argv = {pty::kvar_bin(), "-Q", "-T-", "-Iidx"};
    argv.insert(argv.end(), args.begin(), args.end());
    if (shell) {
      std::string cmd;
      for (const std::string &a : argv) cmd += " '" + a + "'";
      std::string line = shell;
      line.replace(line.find("%s"), 2, cmd);
      argv = {"/bin/sh", "-c", line};
    }
    if (!pty::start(c, {.argv = argv, .env = env, .dir = dir.path})) {
      ADD_FAILURE() << c.out;
      return -1;
    }
    int st = pty::wait_exit(c);
    if (out) *out = lf(pty::output(c));
    return st;
  }
};

// A dialogue with kvar -T- -Iidx args...
struct session {
  place &p;
  pty::child c;

  explicit session(place &pl) : p(pl) {}
  bool start(std::vector<std::string> args) {
    std::vector<std::string> argv = {pty::kvar_bin(), "-T-", "-Iidx", "-W80*22"};
    argv.insert(argv.end(), args.begin(), args.end());
    return pty::start(c, {.argv = argv, .env = p.env, .dir = p.dir.path});
  }
  // Waits for text (line feeds as the program writes them) and returns what
  // came before it since the last wait; a line feed that text begins with
  // (as in "\n:", the main prompt at the start of a line) is kept.
  std::string upto(const std::string &text) {
    size_t from = c.mark;
    std::string raw = crlf(text);
    if (!pty::wait_for(c, raw)) {
      ADD_FAILURE() << "no \"" << text << "\" in:\n" << c.out.substr(from);
      return "";
    }
    std::string s = lf(std::string_view(c.out).substr(from, c.mark - from - raw.size()));
    return text[0] == '\n' ? s + "\n" : s;
  }
  // Types a line at the prompt that has just appeared; what the program
  // answered, without the echo of the line, before next.
  std::string cmd(const std::string &line, const std::string &next) {
    pty::type(c, line + "\r");
    std::string s = upto(next);
    if (s.rfind(line + "\n", 0) != 0) {
      ADD_FAILURE() << "no echo of \"" << line << "\" in:\n" << s;
      return s;
    }
    return s.substr(line.size() + 1);
  }
  int bye() {
    pty::type(c, "bye\r");
    return pty::wait_exit(c);
  }
};

// ---------------------------------------------------------------------------
// The index files

// One 12-byte record of an index file.
std::string rec(int topic, int no, int ncomment, int logno, int orig, long hdrpos) {
  std::string r;
  auto le = [&](unsigned long v, int bytes) {
    for (int k = 0; k < bytes; k++) r += static_cast<char>(v >> (8 * k));
  };
  le(topic, 1);
  le(no, 2);
  le(ncomment, 1);
  le(logno, 2);
  le(orig, 2);
  le(hdrpos, 4);
  return r;
}

struct record {
  int topic, no, ncomment, logno, orig;
  long hdrpos;
  bool operator==(const record &) const = default;
};

std::vector<record> records(const std::string &d) {
  std::vector<record> v;
  auto u = [&](size_t i) { return static_cast<unsigned char>(d[i]); };
  for (size_t i = 0; i + 12 <= d.size(); i += 12)
    v.push_back({u(i), u(i + 1) | u(i + 2) << 8, static_cast<signed char>(u(i + 3)),
                 u(i + 4) | u(i + 5) << 8, u(i + 6) | u(i + 7) << 8,
                 static_cast<long>(u(i + 8) | u(i + 9) << 8 | u(i + 10) << 16 |
                                   static_cast<unsigned long>(u(i + 11)) << 24)});
  return v;
}

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    v.push_back(l);
  }
  return v;
}

// What the index directory holds, by "conf/topic" and message number.
struct stored {
  std::map<std::string, std::map<int, record>> msgs;
  std::vector<std::string> rooms;  // in table and topic file order
  std::string faults;              // runs out of order, wrong idxpos
};

stored readstore(const place &p) {
  stored s;
  for (const std::string &cl : lines(p.idx("!KVARCNF.DAT"))) {
    char name[80] = "", stem[80] = "";
    if (sscanf(cl.c_str(), "%79s %79s", name, stem) != 2) continue;
    std::map<int, std::string> topic;
    std::map<int, long> idxpos;
    for (const std::string &l : lines(p.idx(std::string(stem) + ".CNF"))) {
      int no;
      char t[80];
      long pos;
      if (l[0] == '#' && sscanf(l.c_str(), "#%d %79s %ld", &no, t, &pos) == 3) {
        topic[no] = t;
        idxpos[no] = pos;
        s.rooms.push_back(std::string(name) + "/" + t);
      }
    }
    std::vector<record> v = records(p.idx(std::string(stem) + ".IDX"));
    for (size_t i = 0; i < v.size(); i++) {
      const record &r = v[i];
      if (i > 0 && (v[i - 1].topic > r.topic || (v[i - 1].topic == r.topic && v[i - 1].no >= r.no)))
        s.faults += std::string(stem) + ": record " + std::to_string(i) + " out of order\n";
      if ((i == 0 || v[i - 1].topic != r.topic) && idxpos[r.topic] != static_cast<long>(i * 12))
        s.faults += std::string(stem) + ": run of topic " + std::to_string(r.topic) +
                    " not at its idxpos\n";
      s.msgs[std::string(name) + "/" + topic[r.topic]][r.no] = r;
    }
  }
  return s;
}

bool clean_end(const std::string &out) {
  return out.find("runtime error") == std::string::npos &&
         out.find("Sanitizer") == std::string::npos;
}

// ---------------------------------------------------------------------------

TEST(Scanning, SmallCaptureWritesExactTablesAndIndexes) {
  place p;
  capture c = small();
  p.put("A.LOG", c.s);
  std::string out;
  // Off a terminal every progress line is written.
  ASSERT_EQ(p.batch({"A.LOG"}, &out, "%s 2>&1 | cat"), 0);

  const std::string name = p.dos("A.LOG");
  ASSERT_LE(name.size(), 40u);
  const long size = static_cast<long>(c.s.size());
  auto progress = [&](long pct, const std::string &room) {
    char b[200];
    snprintf(b, sizeof b, "Scanning.. %-20s %3ld%% %-36s\r", name.c_str(), pct, room.c_str());
    return std::string(b);
  };
  // A line at each change of topic, none for the second message of chat.
  EXPECT_EQ(out, progress(c.at[0] * 100 / size, "tech/dos") +
                     progress(c.at[1] * 100 / size, "lounge/chat") +
                     progress(c.at[3] * 100 / size, "lounge/news") +
                     progress(c.at[4] * 100 / size, "lounge/bulletin.old") +
                     progress(100, "lounge/bulletin.old") + CLEAR + CLEAR);

  char dat[200];
  snprintf(dat, sizeof dat, "0001 %-20s 01-01-12 09:05:00     0 %7ld \r\n", name.c_str(), size);
  EXPECT_EQ(p.idx("!KVARLOG.DAT"), dat);
  EXPECT_EQ(p.idx("!KVARCNF.DAT"),
            "tech                 TECH\r\n"
            "lounge               LOUNGE\r\n");
  EXPECT_EQ(p.idx("TECH.CNF"),
            "!tech\r\n"
            "#00 dos              000000 00000\r\n");
  EXPECT_EQ(p.idx("LOUNGE.CNF"),
            "!lounge\r\n"
            "#00 chat             000000 00000\r\n"
            "#01 news             000024 00000\r\n"
            "#02 bulletin.old     000036 00000\r\n");
  EXPECT_EQ(p.idx("TECH.IDX"), rec(0, 5, 0, 1, 0, c.at[0]));
  EXPECT_EQ(p.idx("LOUNGE.IDX"), rec(0, 1, 1, 1, 0, c.at[1]) + rec(0, 2, 0, 1, 1, c.at[2]) +
                                     rec(1, 7, 0, 1, 0, c.at[3]) + rec(2, 3, 0, 1, 0, c.at[4]));
  // Nothing else is left in the index directory (no parked topic, no
  // rebuild file).
  EXPECT_EQ(p.snapshot().size(), 6u);

  // All of it on standard error, which on a terminal leaves lines out
  // between the first and the last, at most ten a second.
  std::string err, std;
  std::filesystem::remove_all(p.dir.file("IDX"));
  ASSERT_EQ(p.batch({"A.LOG"}, &err, "exec %s >/dev/null"), 0);
  auto split = [](const std::string &t) {
    std::vector<std::string> v;
    for (size_t at = 0, cr; (cr = t.find('\r', at)) != std::string::npos; at = cr + 1)
      v.push_back(t.substr(at, cr + 1 - at));
    return v;
  };
  std::vector<std::string> shown = split(err), all = split(out);
  ASSERT_GE(shown.size(), 4u) << err;
  EXPECT_EQ(shown.front(), all.front());
  EXPECT_TRUE(std::equal(shown.end() - 3, shown.end(), all.end() - 3)) << err;
  // Each line shown is one of the lines written off a terminal, in order.
  size_t k = 0;
  bool inorder = true;
  for (const std::string &l : shown) {
    while (k < all.size() && all[k] != l) k++;
    if (k == all.size()) inorder = false;
    else k++;
  }
  EXPECT_TRUE(inorder) << err;
  std::filesystem::remove_all(p.dir.file("IDX"));
  ASSERT_EQ(p.batch({"A.LOG"}, &std, "exec %s 2>/dev/null"), 0);
  EXPECT_EQ(std, "");
}

// A generated capture of a few hundred messages: the listing and the index
// agree with the generator's manifest, comments on uncaptured messages
// included.
TEST(Scanning, GeneratedCaptureIsIndexedCompletely) {
  place p;
  std::string cmd = "'" + pty::mklog_bin() + "' -s 11 -n 400 -c 3 -t 4 -p 40 -B 2 -o '" +
                    p.dir.file("M.LOG") + "' -m '" + p.dir.file("M.MAN") + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

  // What the index must hold, by "conf/topic" and number; the conferences
  // and their topics in the order the capture meets them.
  std::map<std::string, std::map<int, record>> w;
  std::vector<std::string> confs;
  std::map<std::string, std::vector<std::string>> topics;
  for (const std::string &l : lines(pty::read_file(p.dir.file("M.MAN")))) {
    std::istringstream in(l);
    std::vector<std::string> f;
    for (std::string x; in >> x;) f.push_back(x);
    ASSERT_GE(f.size(), 6u) << l;
    std::string room = f[0], conf = room.substr(0, room.find('/'));
    int no = std::stoi(f[1]), orig = std::stoi(f[2]);
    long hdrpos = std::stol(f.back());
    if (std::find(confs.begin(), confs.end(), conf) == confs.end()) confs.push_back(conf);
    auto &tl = topics[conf];
    if (std::find(tl.begin(), tl.end(), room) == tl.end()) tl.push_back(room);
    auto &m = w[room];
    bool fresh = !m.count(no) || m[no].logno == 0;
    int ncomment = m.count(no) ? m[no].ncomment : 0;
    m[no] = {0, no, ncomment, 1, orig, hdrpos};
    // A comment counts once, when its number is first captured.
    if (fresh && orig > 0) {
      if (!m.count(orig)) m[orig] = {0, orig, 0, 0, 0, 0};
      m[orig].ncomment++;
    }
  }
  ASSERT_GE(confs.size(), 3u);

  session s(p);
  ASSERT_TRUE(s.start({"M.LOG", "show", "all"}));
  std::string listing = s.upto("\n:");
  size_t end = listing.find(CLEAR + CLEAR);  // of the progress lines
  ASSERT_NE(end, std::string::npos) << listing;
  listing = listing.substr(end + 2 * CLEAR.size());
  EXPECT_EQ(s.bye(), 0);

  std::string expect;
  for (const std::string &conf : confs) {
    expect += "会議: " + conf + "\n";
    for (const std::string &room : topics[conf]) {
      const auto &m = w[room];
      char b[100];
      snprintf(b, sizeof b, "        %16s %5d/%-5d\n", room.substr(conf.size() + 1).c_str(),
               static_cast<int>(m.size()), m.rbegin()->first);
      expect += b;
    }
  }
  EXPECT_EQ(listing, expect);

  stored st = readstore(p);
  EXPECT_EQ(st.faults, "");
  size_t total = 0;
  for (const auto &[room, x] : w) {
    for (const auto &[no, r] : x) {
      auto it = st.msgs[room].find(no);
      if (it == st.msgs[room].end()) {
        ADD_FAILURE() << room << " " << no << " not in the index";
        continue;
      }
      record got = it->second;
      got.topic = 0;
      EXPECT_EQ(got, r) << room << " " << no << ": log " << got.logno << " at " << got.hdrpos
                        << ", orig " << got.orig << ", " << got.ncomment << " comments";
    }
    EXPECT_EQ(st.msgs[room].size(), x.size()) << room;
    total += x.size();
  }
  EXPECT_GT(total, 400u);  // some messages commented on were never captured
}

TEST(Scanning, ReloadModesAndLogNumbers) {
  place p;
  capture c = small();
  p.put("A.LOG", c.s);
  ASSERT_EQ(p.batch({"A.LOG"}), 0);
  auto first = p.snapshot();
  const std::string loaded = "2 confs loaded.                    \n";

  // Unchanged: nothing is read, nothing is written.
  std::string out;
  ASSERT_EQ(p.batch({"A.LOG"}, &out), 0);
  EXPECT_EQ(out, loaded);
  EXPECT_EQ(p.snapshot(), first);

  // -R2 reads it all again, and filing the same messages changes nothing.
  ASSERT_EQ(p.batch({"-R2", "A.LOG"}, &out), 0);
  EXPECT_NE(out.find("Scanning.. " + p.dos("A.LOG")), std::string::npos) << out;
  EXPECT_EQ(out.find("remake index"), std::string::npos);
  EXPECT_EQ(p.snapshot(), first);

  // The log grows; its old part is changed behind the program's back
  // (chat 2 becomes 9, same length), which only a whole reading can see.
  capture g = c;
  size_t two = g.s.find("lounge/chat 2,");
  ASSERT_NE(two, std::string::npos);
  g.s[two + 12] = '9';
  g.msg("tech/dos", 6).msg("lounge/misc", 1).msg("lounge/chat", 4, "hana", 3);
  p.put("A.LOG", g.s, T0 + 60);
  ASSERT_EQ(p.batch({"A.LOG"}, &out), 0);
  EXPECT_EQ(out.rfind("remake index " + pad(p.dos("A.LOG"), 30) + "\n" + loaded, 0), 0u) << out;
  stored st = readstore(p);
  EXPECT_EQ(st.faults, "");
  auto nums = [&](const std::string &room) {
    std::vector<int> v;
    for (const auto &[n, r] : st.msgs[room]) v.push_back(n);
    return v;
  };
  EXPECT_EQ(nums("lounge/chat"), (std::vector<int>{1, 2, 3, 4}));  // 3: commented on by 4
  EXPECT_EQ(nums("lounge/misc"), (std::vector<int>{1}));
  EXPECT_EQ(nums("tech/dos"), (std::vector<int>{5, 6}));
  EXPECT_EQ(st.msgs["tech/dos"][6].hdrpos, g.at[5]);
  char dat[200];
  snprintf(dat, sizeof dat, "0001 %-20s 01-01-12 09:06:00     0 %7ld \r\n", p.dos("A.LOG").c_str(),
           static_cast<long>(g.s.size()));
  EXPECT_EQ(p.idx("!KVARLOG.DAT"), dat);

  // A second log gets number 2.
  capture b;
  b.msg("art/paint", 1);
  p.put("B.LOG", b.s);
  ASSERT_EQ(p.batch({"B.LOG"}), 0);
  std::vector<std::string> dl = lines(p.idx("!KVARLOG.DAT"));
  ASSERT_EQ(dl.size(), 2u);
  EXPECT_EQ(dl[1].substr(0, 5 + p.dos("B.LOG").size()), "0002 " + p.dos("B.LOG"));

  // -R, after A changed again: the whole of A is read (9 appears), without
  // the "remake index" notice; the unchanged B is not read; the numbers stay.
  p.touch("A.LOG", T0 + 120);
  ASSERT_EQ(p.batch({"-R", "A.LOG", "B.LOG"}, &out), 0);
  EXPECT_EQ(out.find("remake index"), std::string::npos);
  EXPECT_EQ(out.find("Scanning.. " + p.dos("B.LOG")), std::string::npos);
  st = readstore(p);
  EXPECT_EQ(nums("lounge/chat"), (std::vector<int>{1, 2, 3, 4, 9}));
  EXPECT_EQ(st.msgs["lounge/chat"][9].hdrpos, g.at[2]);
  EXPECT_EQ(st.msgs["art/paint"][1].logno, 2);
  dl = lines(p.idx("!KVARLOG.DAT"));
  ASSERT_EQ(dl.size(), 2u);
  EXPECT_EQ(dl[0].substr(0, 5 + p.dos("A.LOG").size()), "0001 " + p.dos("A.LOG"));
  EXPECT_EQ(dl[1].substr(0, 5 + p.dos("B.LOG").size()), "0002 " + p.dos("B.LOG"));

  // An entry removed from the table frees its number for the next new log.
  p.putidx("!KVARLOG.DAT", dl[1] + "\r\n");
  capture cc;
  cc.msg("art/paint", 2);
  p.put("C.LOG", cc.s);
  ASSERT_EQ(p.batch({"C.LOG"}), 0);
  dl = lines(p.idx("!KVARLOG.DAT"));
  ASSERT_EQ(dl.size(), 2u);
  EXPECT_EQ(dl[0].substr(0, 5 + p.dos("C.LOG").size()), "0001 " + p.dos("C.LOG"));
  EXPECT_EQ(dl[1].substr(0, 5 + p.dos("B.LOG").size()), "0002 " + p.dos("B.LOG"));
  st = readstore(p);
  EXPECT_EQ(st.msgs["art/paint"][2].logno, 1);
  EXPECT_EQ(st.msgs["art/paint"][1].logno, 2);
}

TEST(Scanning, MakeindexTakesNamesFromTheLogDirectory) {
  place p;
  ASSERT_EQ(mkdir(p.dir.file("LOGS").c_str(), 0755), 0);
  capture here, there;
  here.msg("here/x", 1);
  there.msg("there/y", 1);
  p.put("A.LOG", here.s);
  p.put("LOGS/A.LOG", there.s);
  const std::string logdir = p.dos("LOGS") + "\\";

  session s(p);
  ASSERT_TRUE(s.start({"-L" + logdir, "A.LOG"}));  // the command line means ./A.LOG
  s.upto(CLEAR + CLEAR + ":");
  // makeindex means the log directory's A.LOG.
  std::string o = s.cmd("makeindex A.LOG", CLEAR + ":");
  EXPECT_NE(o.find("Scanning.. " + p.dos("LOGS/A.LOG") + "  "), std::string::npos) << o;
  EXPECT_EQ(o.find("Scanning.. " + p.dos("A.LOG") + " "), std::string::npos) << o;

  // Nothing changed: makeindex of all logs reads nothing.
  EXPECT_EQ(s.cmd("makeindex", CLEAR + ":"), "");
  // One changed: only that one is read again.
  p.touch("A.LOG", T0 + 60);
  o = s.cmd("makeindex", CLEAR + ":");
  EXPECT_EQ(
      o.rfind("remake index " + pad(p.dos("A.LOG"), 30) + "\nScanning.. " + p.dos("A.LOG") + " ",
              0),
      0u)
      << o;
  EXPECT_EQ(o.find("Scanning.. " + p.dos("LOGS/A.LOG")), std::string::npos) << o;
  // -r2 for this rebuild only: both, in the order of their numbers.
  o = s.cmd("make -r2", CLEAR + ":");
  size_t a = o.find("Scanning.. " + p.dos("A.LOG") + " ");
  size_t b = o.find("Scanning.. " + p.dos("LOGS/A.LOG") + " ");
  EXPECT_TRUE(a != std::string::npos && b != std::string::npos && a < b) << o;
  o = s.cmd("show option", "\n:");
  EXPECT_NE(o.find("logReload:  noload\n"), std::string::npos) << o;
  EXPECT_EQ(s.cmd("opt -R2", ":"), "");
  EXPECT_EQ(s.cmd("make -r-", CLEAR + ":"), "");  // mode 0 for this one: nothing is new
  o = s.cmd("option", "\n:");
  EXPECT_NE(o.find("logReload:  reload\n"), std::string::npos) << o;
  EXPECT_EQ(s.bye(), 0);

  std::vector<std::string> dl = lines(p.idx("!KVARLOG.DAT"));
  ASSERT_EQ(dl.size(), 2u);
  EXPECT_EQ(dl[0].substr(0, 5 + p.dos("A.LOG").size() + 1), "0001 " + p.dos("A.LOG") + " ");
  // Under the log directory the table keeps the short name.
  EXPECT_EQ(dl[1].substr(0, 26), "0002 A.LOG                ");
  stored st = readstore(p);
  EXPECT_EQ(st.rooms, (std::vector<std::string>{"here/x", "there/y"}));
  EXPECT_EQ(st.msgs["there/y"][1].logno, 2);
}

TEST(Scanning, MainLevelJoinsListsAndSorts) {
  place p;
  p.put("A.LOG", small().s);
  const std::string chat = "lounge/chat に参加。2 個のメッセージがあります。\n";
  const std::string choose = "分科会は：'chat', 'news', 'bulletin.old'.\n分科会？";
  auto row = [](std::vector<std::string> names) {
    std::string r;
    for (size_t i = 0; i < 4; i++) r += pad(i < names.size() ? names[i] : "", 15) + " ";
    return r + "\n";
  };
  {
    session s(p);
    ASSERT_TRUE(s.start({"A.LOG"}));
    s.upto(CLEAR + CLEAR + ":");
    EXPECT_EQ(s.cmd("show", "\n:"), "conf list :\n" + row({"tech", "lounge"}));
    EXPECT_EQ(s.cmd("sort", "\n:"), "");
    EXPECT_EQ(s.cmd("show", "\n:"), "conf list :\n" + row({"lounge", "tech"}));
    EXPECT_EQ(s.cmd("show all", "\n:"),
              "会議: lounge\n"
              "                    chat     2/2    \n"
              "                    news     1/7    \n"
              "            bulletin.old     1/3    \n"
              "会議: tech\n"
              "                     dos     1/5    \n");
    EXPECT_EQ(s.cmd("join nosuch", "\n:"), "nosuch という会議/分科会はありません。\n");
    EXPECT_EQ(s.cmd("join lounge/chat", "R(0):"), chat);
    s.cmd("", "R(1):");  // Return shows the first message
    EXPECT_EQ(s.cmd("quit", "\n:"), "");
    // Leaving the read level wrote the reading position.
    EXPECT_EQ(lines(p.idx("LOUNGE.CNF"))[1], "#00 chat             000000 00001");
    // An abbreviation of the conference, and the topic asked for.
    EXPECT_EQ(s.cmd("join lou", choose), "");
    EXPECT_EQ(s.cmd("ne", "R(6):"), "lounge/news に参加。1 個のメッセージがあります。\n");
    s.cmd("quit", "\n:");
    EXPECT_EQ(s.cmd("join lounge", choose), "");
    EXPECT_EQ(s.cmd("", "R(1):"), chat);  // Return: the first topic, where it was left
    s.cmd("", "R(2):");
    EXPECT_EQ(s.bye(), 0);  // bye at the read level
  }
  EXPECT_EQ(p.idx("LOUNGE.CNF"),
            "!lounge\r\n"
            "#00 chat             000000 00002\r\n"
            "#01 news             000024 00006\r\n"
            "#02 bulletin.old     000036 00000\r\n");
  // The sorted table was written back; the stems went with their names.
  EXPECT_EQ(p.idx("!KVARCNF.DAT"),
            "lounge               LOUNGE\r\n"
            "tech                 TECH\r\n");
  {
    // The next run: words after the logs form the first command line.
    session s(p);
    ASSERT_TRUE(s.start({"lounge/chat"}));
    EXPECT_EQ(s.upto("R(2):"), "2 confs loaded.                    \n" + chat);
    s.cmd("quit", "\n:");
    EXPECT_EQ(s.cmd("tech", "分科会？"), "分科会は：'dos'.\n");  // a bare word joins
    EXPECT_EQ(s.cmd("", "R(4):"), "tech/dos に参加。1 個のメッセージがあります。\n");
    s.cmd("quit", "\n:");
    EXPECT_EQ(s.cmd("tech/dos", "R(4):"), "tech/dos に参加。1 個のメッセージがあります。\n");
    EXPECT_EQ(s.bye(), 0);
  }
}

TEST(Scanning, BadInputNeverCrashesOrHangs) {
  // Random bytes, and headers whose words are random bytes.
  std::string junk;
  unsigned x = 12345;
  auto rnd = [&](int lo, int hi) {
    x = x * 1103515245 + 12345;
    return lo + static_cast<int>((x >> 8) % static_cast<unsigned>(hi - lo + 1));
  };
  for (int i = 0; i < 300; i++) {
    // A Ctrl-Z ends a text file: only the last chunk has one.
    for (int k = rnd(0, 400); k > 0; k--) {
      int b = rnd(0, 255);
      junk += static_cast<char>(b == 0x1a ? 0 : b);
    }
    junk += "\r\n==========\r\n";
    std::string room = i % 3 ? "lounge/" : "";
    for (int k = rnd(1, 40); k > 0; k--) room += static_cast<char>(rnd(0x21, 0xff));
    junk += room + " " + std::to_string(rnd(0, 20000)) +
            ", a Size: " + std::to_string(rnd(-9, 999)) + " bytes, Fri Jan 12 09:05:00 2001\r\n";
    if (i % 2) junk += std::to_string(rnd(0, 70000)) + "\r\n";
    junk += "-\r\n";
  }
  junk += "\x1a==========\r\nlounge/after 1, a Size: 1 bytes, Fri Jan 12 09:05:00 2001\r\n-\r\n";
  // NUL bytes in text lines and in header words.
  std::string nul = small().s;
  for (size_t i; (i = nul.find("hello")) != std::string::npos;) nul[i + 2] = '\0';
  nul[nul.find("hana")] = '\0';
  nul[nul.find("lounge/news") + 3] = '\0';
  capture big;
  big.msg("lounge/chat", 1, "taro", 0, std::string(1 << 20, 'x'));
  big.line("==========").line("lounge/chat 2, " + std::string(1 << 20, 'y'));
  big.line("==========").line(std::string(1 << 20, '='));
  capture sjis;
  sjis.msg("lounge\x81/chat", 1).msg("\x81", 2).msg("lounge/chat\x9f", 3, "\xe0");
  sjis.msg("表表表表表表表表表表表表表表表表表表/x", 4);  // longer than a room
  sjis.line("\x81\x81\x81\x81").line("\xfc");
  sjis.bbs("表表表表表表表表表表表表表表表表", 5, "\x81");
  const std::string head = "lounge/chat 3, taro  Size: 5 bytes, Fri Jan 12 09:05:00 2001";
  const std::string okay = small().s;
  // The small capture's listing: the broken header at its end added nothing.
  const std::string intact =
      "2 confs loaded.                    \n"
      "会議: tech\n"
      "                     dos     1/5    \n"
      "会議: lounge\n"
      "                    chat     2/2    \n"
      "                    news     1/7    \n"
      "            bulletin.old     1/3    \n"
      "申し訳ありませんが、";
  struct {
    const char *what;
    std::string log;
    std::string listing;  // empty: anything but nothing
  } cases[] = {
      {"binary junk", junk, ""},
      {"NUL bytes", nul, ""},
      {"1 MB lines", big.s, ""},
      {"invalid Shift-JIS", sjis.s, ""},
      {"ends after a separator", okay + "==========", intact},
      {"ends in a header line", okay + "==========\r\n" + head, intact},
      {"ends after a header line", okay + "==========\r\n" + head + "\r\n", intact},
      {"ends in the comment line", okay + "==========\r\n" + head + "\r\n1 へのコメント", intact},
      {"no dash line", okay + "==========\r\n" + head + "\r\na\r\nb\r\nc\r\nd\r\n", intact},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    place p;
    p.put("A.LOG", k.log);
    std::string out;
    EXPECT_EQ(p.batch({"A.LOG"}, &out), 0);
    EXPECT_TRUE(clean_end(out)) << out;
    // Everything stored can be listed and joined.
    session s(p);
    ASSERT_TRUE(s.start({"show", "all", "mail"}));
    std::string all = s.upto("mailは使えません。\n:");
    if (k.listing.empty())
      EXPECT_NE(all.find("会議: "), std::string::npos) << all;  // something was filed
    else
      EXPECT_EQ(all, k.listing);
    EXPECT_EQ(s.bye(), 0);
    EXPECT_TRUE(clean_end(pty::output(s.c)));
    session j(p);
    ASSERT_TRUE(j.start({"lounge/chat"}));
    // At a read prompt, a topic question or the main prompt: the end of
    // input cancels the question and ends the dialogue.
    pty::send_eof(j.c);
    pty::send_eof(j.c);
    EXPECT_EQ(pty::wait_exit(j.c), 0);
    EXPECT_TRUE(clean_end(pty::output(j.c)));
  }
}

TEST(Scanning, DamagedTablesAreSurvivedOrEndTheRunCleanly) {
  place p;
  p.put("A.LOG", small().s);
  ASSERT_EQ(p.batch({"A.LOG"}), 0);
  const std::string idx = p.idx("LOUNGE.IDX");
  auto run = [&](std::vector<std::string> args, std::string *out) {
    session s(p);
    if (!s.start(args)) return -1;
    int st = pty::wait_exit(s.c);
    *out = lf(pty::output(s.c));
    return st;
  };

  // A topic number above 27 in the index is a damaged file; 27 is not.
  struct {
    int topic, status;
  } idxcases[] = {{27, 0}, {28, 2}, {255, 2}};
  for (const auto &k : idxcases) {
    std::string d = idx;
    d[12] = static_cast<char>(k.topic);  // the second record of chat
    p.putidx("LOUNGE.IDX", d);
    std::string out;
    EXPECT_EQ(run({"lounge/chat", "bye"}, &out), k.status) << k.topic << out;
    EXPECT_EQ(out.find("igets: bno invalid\x07\n") != std::string::npos, k.status == 2) << out;
  }
  p.putidx("LOUNGE.IDX", idx);

  // Damaged log table and topic file lines: passed over, and the run goes on.
  const std::string good = p.idx("!KVARLOG.DAT");
  p.putidx("!KVARLOG.DAT",
           "0000 ZERO.LOG 01-01-01 00:00:00 0 1 \r\n"
           "10000 BIG.LOG 01-01-01 00:00:00 0 1 \r\n"
           "0003\r\n\r\nabc def\r\n" +
               good + "0002 " + std::string(300, 'N') + " 01-01-01 00:00:00 0 1\r\n" +
               "0004 X.LOG 99-99-99 99:99:99 0 -5 " + std::string(40, 'Z') + "\r\n" +
               std::string("0005 \x81\xff\0\x01 01-01-01\r\n", 20) +
               "0006 Y.LOG 1-1-1 1:1:1 0 99999999999999999999\r\n" + std::string(500, '7'));
  p.putidx("LOUNGE.CNF",
           "!lounge\r\n/hand 5 1 9\r\n#00 chat 999999999999 -7\r\n#99 far 0 0\r\n"
           "#-1 neg 0 0\r\n#00\r\n#01 " +
               std::string(200, 't') + " 12 0\r\n#02 news 000024 99999999\r\n#03 x\r\n" +
               std::string(100, '#') + "\r\n");
  std::string tech = p.idx("TECH.CNF");
  for (int i = 1; i <= 30; i++)
    tech += "#" + std::to_string(i % 27) + " t" + std::to_string(i) + "\r\n";
  p.putidx("TECH.CNF", tech);
  capture b;
  b.msg("art/paint", 1);
  p.put("B.LOG", b.s);
  std::string out;
  {
    session s(p);
    ASSERT_TRUE(s.start({"A.LOG", "B.LOG", "show", "all"}));
    s.upto("\n:");
    s.cmd("makeindex", CLEAR + ":");  // every entry of the table, odd names too
    s.cmd("join lounge/chat", "):");
    s.cmd("", "):");
    s.cmd("-", "):");
    s.cmd("quit", "\n:");
    s.cmd("tech/t20", "):");
    EXPECT_EQ(s.bye(), 0);
    out = lf(pty::output(s.c));
  }
  EXPECT_TRUE(clean_end(out)) << out;
  EXPECT_NE(out.find("copen: room No. invaild.\n"), std::string::npos) << out;
  EXPECT_NE(out.find("copen: Over topic table.\n"), std::string::npos) << out;
  // The table written back keeps the usable entries only; B took the first
  // free number.
  std::vector<std::string> nums;
  for (const std::string &l : lines(p.idx("!KVARLOG.DAT"))) nums.push_back(l.substr(0, 5));
  EXPECT_EQ(nums, (std::vector<std::string>{"0001 ", "0002 ", "0004 ", "0005 ", "0006 "}));
  EXPECT_EQ(lines(p.idx("!KVARLOG.DAT"))[1].substr(0, 5 + p.dos("B.LOG").size()),
            "0002 " + p.dos("B.LOG"));

  // A log name longer than 40 characters ends the run with status 3.
  const std::string lname = "ABCDEFGHIJKLMNOPQRSTUVWXYZ.LOG";
  ASSERT_GT(p.dos(lname).size(), 40u);
  p.put(lname, small().s);
  ASSERT_EQ(p.batch({lname}, &out), 3);
  EXPECT_EQ(out, "log file name to long 40chars!\n");
  // So does one longer than any buffer of the program: it is no command word.
  std::string deep = std::string(100, 'D');
  ASSERT_EQ(mkdir(p.dir.file(deep).c_str(), 0755), 0);
  p.put(deep + "/" + std::string(100, 'L'), small().s);
  ASSERT_EQ(p.batch({deep + "\\" + std::string(100, 'L')}, &out), 3);
  EXPECT_EQ(out, "log file name to long 40chars!\n");

  // The 361st conference ends the run with status 1.
  place q;
  std::string tab;
  for (int i = 1; i <= 360; i++) {
    char b[64];
    snprintf(b, sizeof b, "c%03d                 C%03d\r\n", i, i);
    tab += b;
  }
  ASSERT_EQ(mkdir(q.dir.file("IDX").c_str(), 0755), 0);
  q.putidx("!KVARCNF.DAT", tab);
  capture c;
  c.msg("c360/x", 1).msg("extra/x", 1);
  q.put("A.LOG", c.s);
  ASSERT_EQ(q.batch({"A.LOG"}, &out), 1);
  EXPECT_NE(out.find("addconf: conf table over.\n"), std::string::npos) << out;
  EXPECT_TRUE(clean_end(out)) << out;
}

TEST(Scanning, TooFewOpenFilesStillScanEverything) {
  place ref;
  ref.put("A.LOG", small().s);
  ASSERT_EQ(ref.batch({"A.LOG"}), 0);
  auto want = ref.snapshot();
  want.erase("!KVARLOG.DAT");
  int scanned = 0;
  // From too few to open anything to enough: opening a conference's files
  // takes the scanned log's place among the open files at some point; the
  // scan opens it again and goes on.  The index directory is there before
  // the run, whose lock on it then takes a descriptor from the start.
  for (const char *limit : {"4", "5", "6", "7", "8"}) {
    SCOPED_TRACE(limit);
    place p;
    ASSERT_EQ(mkdir(p.dir.file("IDX").c_str(), 0755), 0);
    p.put("A.LOG", small().s);
    std::string out;
    // (A leak checker could not look at the process at its end.)
    std::string shell = std::string("ulimit -n ") + limit + "; ASAN_OPTIONS=detect_leaks=0 exec %s";
    EXPECT_EQ(p.batch({"A.LOG"}, &out, shell.c_str()), 0) << out;
    EXPECT_TRUE(clean_end(out)) << out;
    if (out.find("Scanning..") == std::string::npos) continue;  // the log never opened
    scanned++;
    auto got = p.snapshot();
    got.erase("!KVARLOG.DAT");
    EXPECT_EQ(got, want);
  }
  EXPECT_GE(scanned, 2);
}

// Topic names are matched exactly when scanning, and a conference name
// never makes a file outside the index directory.
TEST(Scanning, NamesFileMessagesWhereTheyBelong) {
  place p;
  capture c;
  c.msg("lounge/chat", 1).msg("lounge/ch", 2).msg("lounge/chat", 3).msg("lounge/CH", 4);
  const std::vector<std::string> odd = {"..\\..\\zq9k", "c:\\zq9k", "d:zq9k",
                                        "zq9k\\..",     "表示",     ".."};
  for (const std::string &conf : odd) c.msg(conf + "/x", 1);
  c.msg("/chat", 5);  // no conference name: not filed
  p.put("A.LOG", c.s);
  ASSERT_EQ(p.batch({"A.LOG"}), 0);
  // Two conferences whose names give one stem keep their own files, and
  // every message filed under either stays there.
  place q;
  capture d;
  d.msg("abc.def/x", 1)
      .msg("abcdef/y", 1)
      .msg("abc.def/x", 2)
      .msg("abcdef/y", 2)
      .msg("abc.def/y", 3);
  q.put("A.LOG", d.s);
  ASSERT_EQ(q.batch({"A.LOG"}), 0);
  stored sh = readstore(q);
  EXPECT_EQ(sh.faults, "");
  EXPECT_EQ(sh.rooms, (std::vector<std::string>{"abc.def/x", "abc.def/y", "abcdef/y"}));
  EXPECT_EQ(sh.msgs["abc.def/x"].size(), 2u);
  EXPECT_EQ(sh.msgs["abc.def/y"].size(), 1u);
  EXPECT_EQ(sh.msgs["abcdef/y"].size(), 2u);

  stored st = readstore(p);
  EXPECT_EQ(st.faults, "");
  std::vector<std::string> rooms = {"lounge/chat", "lounge/ch"};
  for (const std::string &conf : odd) rooms.push_back(conf + "/x");
  EXPECT_EQ(st.rooms, rooms);
  EXPECT_EQ(st.msgs["lounge/chat"].size(), 2u);
  EXPECT_EQ(st.msgs["lounge/chat"].count(3), 1u);
  EXPECT_EQ(st.msgs["lounge/ch"].size(), 2u);
  EXPECT_EQ(st.msgs["lounge/ch"].count(4), 1u);

  // Every file lies in the index directory.
  std::set<std::string> files;
  for (const auto &e : std::filesystem::recursive_directory_iterator(p.dir.path))
    if (!e.is_directory()) files.insert(std::filesystem::relative(e.path(), p.dir.path).string());
  for (const std::string &f : files)
    EXPECT_TRUE(f == "A.LOG" || (f.rfind("IDX/", 0) == 0 && f.find('/', 4) == std::string::npos))
        << f;
  EXPECT_EQ(files.size(), 1u + 3 + 2 * (1 + odd.size()));  // the lock file too
  for (const char *outside : {"/tmp/ZQ9K.CNF", "/tmp/ZQ9K.IDX", "/ZQ9K.CNF", "/ZQ9K.IDX"})
    EXPECT_FALSE(pty::file_exists(outside)) << outside;

  // The next run finds them all again, and "ch" joins ch, not chat.
  session s(p);
  ASSERT_TRUE(s.start({"show", "all"}));
  std::string all = s.upto("\n:");
  for (const std::string &conf : odd)
    EXPECT_NE(all.find("会議: " + conf + "\n                       x     1/1    \n"),
              std::string::npos)
        << conf << "\n"
        << all;
  EXPECT_EQ(s.cmd("join lounge/ch", "R(1):"), "lounge/ch に参加。2 個のメッセージがあります。\n");
  s.cmd("quit", "\n:");
  EXPECT_EQ(s.cmd("join ..\\..\\zq9k/x", "R(0):"),
            "..\\..\\zq9k/x に参加。1 個のメッセージがあります。\n");
  EXPECT_EQ(s.bye(), 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Nothing filed is lost

// The numbers a topic holds.
std::vector<int> numbers(const stored &st, const std::string &room) {
  std::vector<int> v;
  auto it = st.msgs.find(room);
  if (it != st.msgs.end())
    for (const auto &[n, r] : it->second) v.push_back(n);
  return v;
}

// Files that look like a parked topic index (STEM.n) in a directory.
std::vector<std::string> parkedfiles(const std::string &dir) {
  std::vector<std::string> v;
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator(dir, ec)) {
    std::string ext = e.path().extension().string();
    if (ext.size() > 1 && ext.find_first_not_of("0123456789", 1) == std::string::npos)
      v.push_back(e.path().filename().string());
  }
  return v;
}

// A scan too large to keep every changed index in memory parks some in
// files of their own; one that comes back into memory later in the scan,
// and is changed there, must not leave its outdated file behind for the
// next scan, and a parked file is never read into another index directory.
TEST(Scanning, ParkedIndexesNeverComeBackStale) {
  place p;
  ASSERT_EQ(mkdir(p.dir.file("T").c_str(), 0755), 0);
  pty::set_env(p.env, "TMP=" + p.dir.file("T"));
  auto conf = [](int c) {
    char b[8];
    snprintf(b, sizeof b, "c%02d", c);
    return std::string(b);
  };
  // 36 topics of 16 blocks each, more than a scan keeps in memory.
  std::vector<int> full;
  for (int k = 0; k < 16; k++) full.push_back(1 + 1024 * k);
  capture a;
  for (int c = 1; c <= 12; c++)
    for (int t = 1; t <= 3; t++)
      for (int n : full) a.msg(conf(c) + "/t" + std::to_string(t), n);
  // More conferences than a scan keeps open: closing the first one frees
  // room, and a parked topic comes back into memory.
  for (int c = 13; c <= 17; c++) a.msg(conf(c) + "/t1", 1);
  a.msg("c12/t1", 2);
  p.put("A.LOG", a.s);
  ASSERT_EQ(p.batch({"A.LOG"}), 0);
  capture b;
  b.msg("c12/t1", 3);
  p.put("B.LOG", b.s);
  ASSERT_EQ(p.batch({"B.LOG"}), 0);

  stored st = readstore(p);
  EXPECT_EQ(st.faults, "");
  std::vector<int> want = full;
  want.insert(want.begin() + 1, {2, 3});
  EXPECT_EQ(numbers(st, "c12/t1"), want);
  for (int c = 1; c <= 12; c++)
    for (int t = 1 + (c == 12); t <= 3; t++)
      EXPECT_EQ(numbers(st, conf(c) + "/t" + std::to_string(t)), full) << c << " " << t;
  EXPECT_EQ(parkedfiles(p.dir.file("T")), std::vector<std::string>{});
  EXPECT_EQ(parkedfiles(p.dir.file("IDX")), std::vector<std::string>{});

  // Another index directory, with the same temporary directory.
  capture c;
  c.msg("c12/t1", 5);
  p.put("C.LOG", c.s);
  ASSERT_EQ(p.batch({"-IIDX2", "C.LOG"}), 0);
  session s(p);
  ASSERT_TRUE(s.start({"-IIDX2", "show", "all"}));
  EXPECT_NE(s.upto("\n:").find("会議: c12\n                      t1     1/5    \n"),
            std::string::npos);
  EXPECT_EQ(s.bye(), 0);
}

// A run that scans and then ends on its own, without reaching the dialogue,
// still writes back what the scan recorded: the end of input at "Name?" (a
// batch scan with -N and no terminal) and an option refused at start-up.
TEST(Scanning, TablesAreWrittenBackOnEveryWayOut) {
  struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"-N", "A.LOG"}, 0},
      {{"-@N.CFG", "A.LOG"}, 0},
      {{"A.LOG", "-$"}, 1},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.args[0] + " " + k.args[1]);
    place p;
    p.put("A.LOG", small().s);
    p.put("N.CFG", "-N  ask for the name\r\n");
    std::string out;
    EXPECT_EQ(p.batch(k.args, &out, "exec %s </dev/null"), k.status) << out;
    EXPECT_NE(p.idx("!KVARLOG.DAT").find(p.dos("A.LOG")), std::string::npos);
    EXPECT_EQ(p.idx("!KVARCNF.DAT"), "tech                 TECH\r\nlounge               LOUNGE\r\n");
    session s(p);
    ASSERT_TRUE(s.start({"show"}));
    EXPECT_EQ(s.upto("\n:").rfind("2 confs loaded.                    \nconf list :\ntech            lounge ", 0), 0u);
    EXPECT_EQ(s.bye(), 0);
  }
}

// A rebuild that cannot write its index (a file size limit stands in for a
// full disk) loses nothing: the run says so and ends with a failure, the log
// is not recorded as scanned, and the next run files it all.
TEST(Scanning, AFailedRebuildLeavesTheLogToBeScannedAgain) {
  place p;
  capture c;
  c.msg("small/t", 1);
  for (int n = 1; n <= 400; n++) c.msg("big/t", n);
  p.put("A.LOG", c.s);
  std::string out;
  // 2 KB in 512-byte blocks: the tables fit, 400 index records do not.
  EXPECT_NE(p.batch({"A.LOG"}, &out, "trap '' XFSZ; ulimit -f 4; exec %s"), 0) << out;
  EXPECT_NE(out.find("IDX\\BIG.I$$: File too large\n"), std::string::npos) << out;
  EXPECT_NE(out.find(p.dos("A.LOG") + " は索引に書き込めませんでした。次の実行で読み直します。\n"),
            std::string::npos)
      << out;
  char dat[200];
  snprintf(dat, sizeof dat, "0001 %-20s 70-01-01 00:00:00     0       0 \r\n", p.dos("A.LOG").c_str());
  EXPECT_EQ(p.idx("!KVARLOG.DAT"), dat);

  ASSERT_EQ(p.batch({"A.LOG"}, &out), 0) << out;
  stored st = readstore(p);
  EXPECT_EQ(st.faults, "");
  EXPECT_EQ(st.msgs["big/t"].size(), 400u);
  EXPECT_EQ(st.msgs["small/t"].size(), 1u);
  snprintf(dat, sizeof dat, "0001 %-20s 01-01-12 09:05:00     0 %7ld \r\n", p.dos("A.LOG").c_str(),
           static_cast<long>(c.s.size()));
  EXPECT_EQ(p.idx("!KVARLOG.DAT"), dat);
}

// A conference table that cannot be written (the disk is full) leaves the
// log to be read again: recorded as scanned, its messages would belong to
// conferences the next run does not know, and it would never be read again.
TEST(Scanning, AConferenceTableThatCannotBeWrittenLeavesTheLogToBeScannedAgain) {
  const char *ways[] = {"trap '' XFSZ; ulimit -f 2; exec %s",
                        "trap '' XFSZ; ulimit -f 2; exec %s -N </dev/null"};
  for (const char *way : ways) {
    place p;
    capture c;
    // A table of 60 lines is over 1 KB; every other file is far smaller.
    for (int k = 0; k < 60; k++) c.msg("conference" + std::to_string(k) + "/chat", 1);
    p.put("A.LOG", c.s);
    std::string out;
    EXPECT_EQ(p.batch({"A.LOG"}, &out, way), 1) << way << out;
    EXPECT_NE(out.find("IDX\\!KVARCNF.DAT: File too large\n"), std::string::npos) << out;
    EXPECT_NE(out.find(p.dos("A.LOG") + " は索引に書き込めませんでした。次の実行で読み直します。\n"),
              std::string::npos)
        << out;
    char dat[200];
    snprintf(dat, sizeof dat, "0001 %-20s 70-01-01 00:00:00     0       0 \r\n", p.dos("A.LOG").c_str());
    EXPECT_EQ(p.idx("!KVARLOG.DAT"), dat) << way;

    ASSERT_EQ(p.batch({"A.LOG"}, &out), 0) << out;
    stored st = readstore(p);
    EXPECT_EQ(st.faults, "");
    EXPECT_EQ(st.msgs.size(), 60u) << way;
    for (int k = 0; k < 60; k++)
      EXPECT_EQ(st.msgs["conference" + std::to_string(k) + "/chat"][1].hdrpos, c.at[k]) << k;
  }
}

// A parked topic index that an earlier run could not remove after its
// rebuild, and a rebuild file of a run that ended during it, are removed by
// the next run on the directory, whatever topics that run opens; other files
// stay.
TEST(Scanning, ParkedIndexesLeftBehindAreSweptByTheNextRun) {
  place p;
  capture c;
  c.msg("tech/dos", 5);
  p.put("A.LOG", c.s);
  ASSERT_EQ(p.batch({"A.LOG"}), 0);
  auto clean = p.snapshot();
  const char *left[] = {"LOUNGE.3", "TECH.0", "lounge.26", "LOUNGE.I$$", "music.i$$"};
  const char *kept[] = {"LOUNGE.27", "NOTES.TXT", "TOOLONGSTEM.1", "TECH.X", "TECH.I$", "TECH.100"};
  for (const char *n : left) p.putidx(n, "junk");
  for (const char *n : kept) p.putidx(n, "mine");
  ASSERT_EQ(p.batch({"A.LOG"}), 0);
  auto after = p.snapshot();
  for (const char *n : left) EXPECT_EQ(after.count(n), 0u) << n;
  for (const char *n : kept) {
    EXPECT_EQ(after[n], "mine") << n;
    after.erase(n);
  }
  EXPECT_EQ(after, clean);
}

// A scan killed after it filed two logs, before it wrote the log table: the
// next run files the same comments again and must not count them twice.
// The third log is a FIFO that nobody writes, so the scan stops there.
TEST(Scanning, AKilledScanDoesNotCountCommentsTwice) {
  place p;
  capture a, b;
  a.msg("lounge/chat", 10).msg("lounge/chat", 12, "hana", 10);
  b.msg("lounge/chat", 5).msg("lounge/chat", 12, "hana", 10);
  p.put("A.LOG", a.s);
  p.put("B.LOG", b.s);
  ASSERT_EQ(mkfifo(p.dir.file("C.LOG").c_str(), 0644), 0);
  pty::child c;
  // The option between the logs writes out what the run read before it.
  std::vector<std::string> argv = {pty::kvar_bin(), "-Q", "-T-", "-Iidx", "A.LOG", "B.LOG", "-Q", "C.LOG"};
  ASSERT_TRUE(pty::start(c, {.argv = argv, .env = p.env, .dir = p.dir.path}));
  // Both logs are filed once the index holds 5, 10 and 12.
  for (int i = 0; i < 1000 && p.idx("LOUNGE.IDX").size() < 3 * 12; i++) usleep(10000);
  ASSERT_EQ(p.idx("LOUNGE.IDX").size(), 3u * 12);
  pty::send_signal(c, SIGKILL);
  EXPECT_EQ(pty::wait_exit(c), -SIGKILL);
  ASSERT_EQ(p.idx("!KVARLOG.DAT"), "");

  ASSERT_EQ(p.batch({"A.LOG", "B.LOG"}), 0);
  stored st = readstore(p);
  EXPECT_EQ(st.faults, "");
  ASSERT_EQ(st.msgs["lounge/chat"].count(10), 1u);
  EXPECT_EQ(st.msgs["lounge/chat"][10].ncomment, 1);
  EXPECT_EQ(st.msgs["lounge/chat"][12].logno, 2);
}

// An option between logs that names another index directory: the logs
// before it are filed there with its tables, those after it in the new one
// with tables of its own, as two runs file them.
TEST(Scanning, AnIndexDirectoryNamedBetweenLogsGetsItsOwnTables) {
  place p;
  capture a, b;
  a.msg("lounge/chat", 10).msg("tech/unix", 3);
  b.msg("lounge/chat", 11).msg("hobby/photo", 4);
  p.put("A.LOG", a.s);
  p.put("B.LOG", b.s);
  auto files = [&](const std::string &d) {
    std::map<std::string, std::string> m;
    for (const auto &e : std::filesystem::directory_iterator(p.dir.file(d)))
      m[e.path().filename().string()] = pty::read_file(e.path().string());
    m.erase("!KVARLCK.DAT");
    return m;
  };
  ASSERT_EQ(p.batch({"-II1", "A.LOG", "-II2", "B.LOG"}), 0);
  ASSERT_EQ(p.batch({"-IJ1", "A.LOG"}), 0);
  ASSERT_EQ(p.batch({"-IJ2", "B.LOG"}), 0);
  EXPECT_EQ(files("I1"), files("J1"));
  EXPECT_EQ(files("I2"), files("J2"));
  EXPECT_NE(files("I1")["!KVARLOG.DAT"].find("A.LOG"), std::string::npos);
  EXPECT_EQ(files("I2")["!KVARLOG.DAT"].find("A.LOG"), std::string::npos);
}

// A run that ended after it wrote a conference's index file but before its
// topic file and the conference table leaves an index under a stem the
// table does not know.  The next run meets the name as new, and still finds
// and keeps what is there.
TEST(Scanning, ANewConferenceStillReadsFilesLeftUnderItsStem) {
  place p;
  capture a, b;
  a.msg("lounge/chat", 10);
  b.msg("lounge/chat", 5).msg("lounge/news", 7);
  p.put("A.LOG", a.s);
  p.put("B.LOG", b.s);
  ASSERT_EQ(p.batch({"A.LOG"}), 0);
  for (const char *n : {"IDX/!KVARCNF.DAT", "IDX/LOUNGE.CNF"}) ASSERT_TRUE(std::filesystem::remove(p.dir.file(n))) << n;
  ASSERT_EQ(p.batch({"B.LOG"}), 0);
  stored st = readstore(p);
  EXPECT_EQ(st.faults, "");
  EXPECT_EQ(st.msgs["lounge/chat"].count(10), 1u);
  EXPECT_EQ(st.msgs["lounge/chat"].count(5), 1u);
  EXPECT_EQ(st.msgs["lounge/news"].count(7), 1u);
}

// A conference name is kept as the conference table can read it back: a
// bulletin board's name loses the blanks around it, and one with a blank
// inside is not filed.  Scanning the same log again adds no conference.
// Names that the stem cuts alike (the first eight letters, dots dropped)
// are different conferences: each keeps its own topics and messages, in
// this scan and in the next.
TEST(Scanning, ConferencesWhoseNamesStemAlikeKeepTheirOwnFiles) {
  place p;
  capture a;
  a.msg("conference1/chat", 1).msg("conference2/chat", 1).msg("conference2/news", 3);
  a.msg("abc.def/t", 1).msg("abcdef/t", 1);
  p.put("A.LOG", a.s);
  ASSERT_EQ(p.batch({"A.LOG"}), 0);
  capture b;
  b.msg("conference3/chat", 1).msg("conference1/chat", 2);
  p.put("B.LOG", b.s);
  ASSERT_EQ(p.batch({"B.LOG"}), 0);

  EXPECT_EQ(p.idx("!KVARCNF.DAT"), "conference1          CONFEREN\r\n"
                                   "conference2          CONFER~1\r\n"
                                   "abc.def              ABCDEF\r\n"
                                   "abcdef               ABCDEF~1\r\n"
                                   "conference3          CONFER~2\r\n");
  stored st = readstore(p);
  EXPECT_EQ(st.faults, "");
  EXPECT_EQ(st.rooms, (std::vector<std::string>{"conference1/chat", "conference2/chat",
                                                "conference2/news", "abc.def/t", "abcdef/t",
                                                "conference3/chat"}));
  struct {
    std::string room;
    int no, logno;
    long hdrpos;
  } want[] = {
      {"conference1/chat", 1, 1, a.at[0]}, {"conference1/chat", 2, 2, b.at[1]},
      {"conference2/chat", 1, 1, a.at[1]}, {"conference2/news", 3, 1, a.at[2]},
      {"abc.def/t", 1, 1, a.at[3]},        {"abcdef/t", 1, 1, a.at[4]},
      {"conference3/chat", 1, 2, b.at[0]},
  };
  size_t n = 0;
  for (const auto &[room, m] : st.msgs) n += m.size();
  EXPECT_EQ(n, std::size(want));
  for (const auto &w : want) {
    const record &r = st.msgs[w.room][w.no];
    EXPECT_EQ(r.logno, w.logno) << w.room << " " << w.no;
    EXPECT_EQ(r.hdrpos, w.hdrpos) << w.room << " " << w.no;
  }
}

TEST(Scanning, ConferenceNamesReadBackAsTheyWereFiled) {
  place p;
  capture c;
  c.bbs(" abc ", 1, "Ken Ito").bbs("abc", 2, "taro").bbs("my conf", 1, "taro");
  p.put("A.LOG", c.s);
  ASSERT_EQ(p.batch({"A.LOG"}), 0);
  EXPECT_EQ(p.idx("!KVARCNF.DAT"), "abc                  ABC\r\n");
  ASSERT_EQ(p.batch({"-R2", "A.LOG"}), 0);
  EXPECT_EQ(p.idx("!KVARCNF.DAT"), "abc                  ABC\r\n");
  stored st = readstore(p);
  EXPECT_EQ(numbers(st, "abc/bulletin.old"), (std::vector<int>{1, 2}));
}

// A batch run that refuses a log it was given ("/" on the command line
// parts a conference from its topic) says so and ends with a failure, so
// that a script can tell that nothing was scanned; a log taken ends well.
TEST(Scanning, BatchRunThatRefusesItsLogFails) {
  place p;
  ASSERT_EQ(mkdir(p.dir.file("LOGS").c_str(), 0755), 0);
  p.put("LOGS/A.LOG", small().s);
  std::string out;
  EXPECT_EQ(p.batch({"logs/a.log"}, &out), 1) << out;
  EXPECT_NE(out.find("を含む名前は会議/分科会の名前です"), std::string::npos) << out;
  EXPECT_EQ(p.batch({"LOGS\\A.LOG"}, &out), 0) << out;
}
