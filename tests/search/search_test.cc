// kvarsearch as a user runs it, on indexes that the real kvar made, and
// against the read-level search run here over the same index: the messages
// it lists in a topic are the ones the read-level search marks there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "logfile/logfile.h"
#include "need.h"
#include "options/options.h"
#include "platform/file.h"
#include "platform/lock.h"
#include "pty.h"
#include "reader/search.h"
#include "search.h"
#include "state/curpos.h"
#include "state/settings.h"
#include "store/conf.h"
#include "store/index.h"
#include "store/room.h"
#include "unit.h"

namespace fs = std::filesystem;

namespace {

std::string bindir() { return fs::read_symlink("/proc/self/exe").parent_path().string(); }
std::string kvarsearch() { return bindir() + "/kvarsearch"; }

using result = pty::ran;

// A command line run in the current directory; the program's own CP932
// unless env says otherwise.
result sh(const std::string &cmd, const std::string &input = "", const std::string &env = "KVAR_CHARSET=CP932") {
  return pty::shell(".", cmd, input, env);
}

// A message as the service shows it.
std::string msg(const std::string &room, int n, const std::string &author, int orig, const std::string &text) {
  std::string s = "==========\r\n" + room + " " + std::to_string(n) + ", " + author +
                  "  Size: " + std::to_string(text.size()) + " bytes, Fri Jan " + std::to_string(10 + n % 10) +
                  " 09:00:00 2001\r\n";
  if (orig) s += std::to_string(orig) + " へのコメント。\r\n";
  return s + "----------\r\n" + text + "R:\r\n";
}

// The current directory, as kvar names it.
std::string dosdir() {
  std::string s = "C:";
  for (char c : fs::current_path().string()) s += c == '/' ? '\\' : (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  return s + "\\";
}

const std::string TAR = "-ZTAR;tar_cf_$A_$l;tar_xf_$A_-C_$L_$l";

class Search : public unit::scratch {
 protected:
  void scan(const std::string &logs) {
    result r = sh(pty::quote(pty::kvar_bin()) + " -Q -T- -IIDX " + logs);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  result run(const std::string &args, const std::string &env = "KVAR_CHARSET=CP932") {
    return sh(pty::quote(kvarsearch()) + " -IIDX " + args, "", env);
  }
};

// ---------------------------------------------------------------------------

// Per topic, the messages that the read-level search marks, run here over
// the index from the topic's last message (where it wraps round and looks
// at every message).
std::map<std::string, std::set<int>> marked(const std::string &srch) {
  std::map<std::string, std::set<int>> got;
  for (int i = 0; i < confcount; i++) {
    char name[CPATHBUF];
    snprintf(name, sizeof name, "%s", conftab[i].name);
    confctx *c = copen(name, "r");
    if (!c) continue;
    ctx = c;
    for (int s = 0; s < MAXROOM && c->rooms[s].name[0]; s++) {
      roominf *r = ropenslot(c, s);
      if (!r) continue;
      c->cur = static_cast<uint16_t>(r->last);
      curpos.dir = 1;
      unit::capture(1, [&] { unit::capture(2, [&] { msgsearch(c, srch.c_str()); }); });
      for (int n = r->first; n <= r->last; n++) {
        const idxent *e = ipos(c, n, 0);
        if (e && e->mark) got[std::string(conftab[i].name) + "/" + r->name].insert(n);
      }
      rclose(c);
    }
    cfree(c);
    ctx = nullptr;
  }
  return got;
}

std::map<std::string, std::set<int>> listed(const std::string &out) {
  std::map<std::string, std::set<int>> got;
  size_t at = 0;
  for (size_t nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) {
    std::string l = out.substr(at, nl - at);
    size_t hash = l.rfind(" #");
    if (hash == std::string::npos) continue;
    got[l.substr(0, hash)].insert(std::atoi(l.c_str() + hash + 2));
  }
  return got;
}

// Japanese, half-width and both codes of doubled characters (mklog -x),
// comment chains and boards; one log taken out of its archive, one gone.
// Seven workers pass over the logs in parts and share the topics; A.LOG
// holds places past 4 MiB, beyond what two digits of their sort cover.
TEST_F(Search, ListsInEveryTopicWhatTheReadLevelSearchMarks) {
  NEED_TOOL("tar", "tar");
  ASSERT_EQ(sh(pty::quote(pty::mklog_bin()) + " -s 5 -b 5M -c 2 -t 3 -B 2 -p 40 -x 20 -o A.LOG").status, 0);
  ASSERT_EQ(sh(pty::quote(pty::mklog_bin()) + " -s 6 -n 200 -c 3 -t 2 -B 1 -p 30 -x 20 -o B.LOG").status, 0);
  ASSERT_EQ(sh(pty::quote(pty::mklog_bin()) + " -s 7 -n 200 -c 2 -t 2 -B 1 -p 30 -x 20 -o C.LOG").status, 0);
  scan("A.LOG B.LOG C.LOG");
  fs::create_directory("arc");
  std::string z = pty::quote(TAR) + " -Aarc -L" + pty::quote(dosdir());
  ASSERT_EQ(sh(pty::quote(pty::kvar_bin()) + " -T- -IIDX " + z + " archive B.LOG bye", "y").status, 0);
  ASSERT_TRUE(fs::exists("arc/B.TAR"));
  fs::remove("B.LOG");
  fs::remove("C.LOG");

  struct {
    const char8_t *pattern;  // as typed on a UTF-8 terminal
    bool exact;
  } cases[] = {
      {u8"remember", false},      {u8"REMEMBER", false},      {u8"rs-232c", false},  {u8"ＣＯＮＦＩＧ.sys", false},
      {u8"CONFIG.SYS", true},     {u8"ＣＯＮＦＩＧ", true},      {u8"ラーメン", false},     {u8"ｺﾝﾆﾁﾊ", false},
      {u8"コンニチハ", false},       {u8"Ⅰ", false},             {u8"≒", false},        {u8"∵ ∵", false},
      {u8"-", false},             {u8"へのコメント", false},     {u8"yuko", false},     {u8"zzqqxx", false},
      {u8"the number", false},    {u8"Ⅰ", true},
  };
  // The read-level search, here, takes archived logs out as kvar -X does.
  logmissing = logextract;
  for (const char *o : {"-X", "-Aarc"}) setopt(o);
  setopt(TAR.c_str());
  setopt(("-L" + dosdir()).c_str());
  getloginf();
  loadallconf();
  for (const auto &c : cases) {
    std::string typed = reinterpret_cast<const char *>(c.pattern);
    SCOPED_TRACE(typed);
    std::string srch = std::string(c.exact ? "'" : " ") + pty::to_cp932(typed);
    // kvarsearch first: the first one takes B.LOG out of its archive.
    result r = run("-j7 -X " + z + " -l " + (c.exact ? "-e " : "") + pty::quote(typed), "KVAR_CHARSET=UTF-8");
    auto want = marked(srch);
    EXPECT_EQ(r.status, 2) << r.err;  // C.LOG is gone
    EXPECT_EQ(listed(pty::to_cp932(r.out)), want);
    EXPECT_NE(r.err.find("C.LOG: No such file or directory"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("B.LOG:"), std::string::npos) << r.err;
  }
  // Something was found in the extracted log and in every kind of text.
  for (const char *p : {" ｺﾝﾆﾁﾊ", " Ⅰ", " remember"}) EXPECT_GT(marked(p).size(), 3u) << p;
  logmissing = nullptr;
}

// ---------------------------------------------------------------------------

TEST(Hitspans, WhereTheComparisonFindsThePattern) {
  struct {
    const char *line, *srch;
    std::vector<std::pair<size_t, size_t>> want;
  } cases[] = {
      {"abc ABC ａｂｃ", " abc", {{0, 3}, {4, 7}, {8, 14}}},
      {"abc ABC", "'abc", {{0, 3}}},
      {"aaaa", " aa", {{0, 2}, {2, 4}}},
      {"xyz", " q", {}},
      {"表示 表示", " 示", {{2, 4}, {7, 9}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    srchpat p;
    srchprepare(&p, c.srch);
    EXPECT_EQ(hitspans(c.line, &p), c.want);
    srchrelease(&p);
  }
}

TEST(Parseday, TakesOnlyRealDays) {
  int y, m, d;
  EXPECT_TRUE(parseday("2001-01-12", y, m, d));
  EXPECT_EQ(y * 10000 + m * 100 + d, 20010112);
  for (const char *bad : {"2001-1-12", "2001-13-01", "2001-02-30", "20010112", "2001-01-1x", ""})
    EXPECT_FALSE(parseday(bad, y, m, d)) << bad;
}

}  // namespace

namespace {

// lounge/chat 10 and 13, its board and tech/dos 5 hold "hello" in some form.
std::string handmade() {
  std::string s = "ATZ\r\nCONNECT 2400\r\n";
  s += msg("lounge/chat", 10, "taro", 0, "Hello World\r\nsecond line ｈｅｌｌｏ\r\n");
  s += msg("lounge/chat", 12, "hana", 10, "nothing here \"q\"\r\n");
  s += msg("lounge/chat", 13, "helloman", 12, "a comment\r\n");
  s += "==========\r\nlounge/** 掲示板 ** #3, Ken Ito, 11 bytes, Sun Jun  9 11:54:21 1996\r\n"
       "----------\r\nboard hello\r\nR:\r\n";
  s += msg("tech/dos", 5, "Taro", 0, "HELLO dos\r\n");
  return s + ":bye\r\nNO CARRIER\r\n";
}

// On a terminal the hits are highlighted and a progress line is shown and
// wiped; NO_COLOR and a pipe leave the text plain.
TEST_F(Search, OnATerminal) {
  unit::writefile("H.LOG", handmade());
  scan("H.LOG");
  std::string here = fs::current_path().string();
  for (bool nocolour : {false, true}) {
    pty::child c;
    std::vector<std::string> env = pty::raw_env(here);
    if (nocolour) pty::set_env(env, "NO_COLOR=1");
    ASSERT_TRUE(pty::start(c, {.argv = {kvarsearch(), "-IIDX", "-j1", "hello", "tech"}, .env = env, .dir = here}));
    EXPECT_EQ(pty::wait_exit(c), 0);
    std::string out = pty::output(c);
    EXPECT_NE(out.find("Searching.. "), std::string::npos) << out;
    EXPECT_NE(out.find(nocolour ? "2001-01-15: HELLO dos\r\n" : "2001-01-15: \x1b[01;31m\x1b[KHELLO\x1b[m\x1b[K dos\r\n"),
              std::string::npos)
        << out;
    // The hit stands on the first line: nothing else is left on the screen.
    EXPECT_EQ(pty::screen(c, true)[0], "tech/dos #5 Taro 2001-01-15: HELLO dos");
  }
}

TEST_F(Search, OutputFormsFiltersAndStatus) {
  unit::writefile("H.LOG", handmade());
  scan("H.LOG");
  const std::string lines =
      "lounge/chat #10 taro 2001-01-10: Hello World\n"
      "lounge/chat #10 taro 2001-01-10: second line ｈｅｌｌｏ\n"
      "lounge/chat #13 helloman 2001-01-13: lounge/chat 13, helloman  Size: 11 bytes, Fri Jan 13 09:00:00 2001\n"
      "lounge/bulletin.old #3 Ken Ito 1996-06-09: board hello\n"
      "tech/dos #5 Taro 2001-01-15: HELLO dos\n";
  struct {
    std::string args;
    int status;
    std::string out;
  } cases[] = {
      {"hello", 0, lines},
      {"-l hello", 0, "lounge/chat #10\nlounge/chat #13\nlounge/bulletin.old #3\ntech/dos #5\n"},
      {"-c hello", 0, "lounge/chat: 2\nlounge/bulletin.old: 1\ntech/dos: 1\n"},
      {"-l -e hello", 0, "lounge/chat #13\nlounge/bulletin.old #3\n"},
      {"-l --from=TARO hello", 0, "lounge/chat #10\ntech/dos #5\n"},
      {"-l --since=2001-01-11 --until=2001-01-15 hello", 0, "lounge/chat #13\ntech/dos #5\n"},
      {"-l hello tech lounge/bu", 0, "lounge/bulletin.old #3\ntech/dos #5\n"},
      {"-l hello nowhere tech", 2, "tech/dos #5\n"},
      {"--color=always -l hello tech", 0, "tech/dos #5\n"},
      {"--color=always hello tech", 0, "tech/dos #5 Taro 2001-01-15: \x1b[01;31m\x1b[KHELLO\x1b[m\x1b[K dos\n"},
      {"nowhere-to-be-found", 1, ""},
      {"--bogus hello", 2, ""},
      {"--since=2001-02-30 hello", 2, ""},
      {"", 2, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args);
    for (const char *j : {"-j1", "-j3"}) {
      result r = run(std::string(j) + " " + c.args);
      EXPECT_EQ(r.status, c.status) << r.err;
      EXPECT_EQ(r.out, c.out);
      // Standard error is for trouble alone.
      if (c.status < 2) {
        EXPECT_EQ(r.err, "");
      }
    }
  }
  // JSON and mbox are UTF-8 whatever the terminal's charset.
  result j = run("--json hello tech lounge/chat");
  EXPECT_EQ(run("-j3 --json hello tech lounge/chat").out, j.out);
  EXPECT_EQ(pty::to_cp932(j.out),
            "{\"conference\":\"lounge\",\"topic\":\"chat\",\"number\":10,\"author\":\"taro\","
            "\"date\":\"2001-01-10T09:00:00+09:00\",\"field\":\"text\",\"line\":\"Hello World\",\"lineno\":1}\n"
            "{\"conference\":\"lounge\",\"topic\":\"chat\",\"number\":10,\"author\":\"taro\","
            "\"date\":\"2001-01-10T09:00:00+09:00\",\"field\":\"text\",\"line\":\"second line ｈｅｌｌｏ\",\"lineno\":2}\n"
            "{\"conference\":\"lounge\",\"topic\":\"chat\",\"number\":13,\"author\":\"helloman\","
            "\"date\":\"2001-01-13T09:00:00+09:00\",\"field\":\"author\",\"line\":\"lounge/chat 13, helloman  "
            "Size: 11 bytes, Fri Jan 13 09:00:00 2001\",\"lineno\":0}\n"
            "{\"conference\":\"tech\",\"topic\":\"dos\",\"number\":5,\"author\":\"Taro\","
            "\"date\":\"2001-01-15T09:00:00+09:00\",\"field\":\"text\",\"line\":\"HELLO dos\",\"lineno\":1}\n");
  result q1 = run("--json --zone=-0500 quot");
  EXPECT_EQ(q1.status, 1);
  result q2 = run("--json \\\"q");
  EXPECT_NE(q2.out.find("\"line\":\"nothing here \\\"q\\\"\""), std::string::npos) << q2.out;
  // The mbox holds what kvarexport writes for the same messages.
  for (const char *j : {"-j1", "-j3"}) {
    result m = run(std::string(j) + " --mbox=hits.mbox hello tech lounge/chat");
    EXPECT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(m.out, "");
    EXPECT_NE(m.err.find("3 messages written to hits.mbox"), std::string::npos) << m.err;
    ASSERT_EQ(sh(pty::quote(bindir() + "/kvarexport") + " -IIDX -o out").status, 0);
    std::string chat = unit::readfile("out/lounge/chat.mbox");
    std::string want = chat.substr(0, chat.find("From hana")) + chat.substr(chat.find("From helloman")) +
                       unit::readfile("out/tech/dos.mbox");
    EXPECT_EQ(unit::readfile("hits.mbox"), want);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Readers beside kvar.

namespace {

// kvarsearch and kvarexport run while a dialogue sits at its prompt on the
// same index, even one that has read a topic; a second kvar is refused.
TEST_F(Search, ReadersRunBesideAnOpenDialogue) {
  unit::writefile("H.LOG", handmade());
  scan("H.LOG");
  pty::child k;
  std::string here = fs::current_path().string();
  ASSERT_TRUE(pty::start(k, {.argv = {pty::kvar_bin(), "-T-", "-IIDX", "-Ntaro"},
                             .env = pty::raw_env(here),
                             .dir = here}));
  ASSERT_TRUE(pty::wait_for(k, ":")) << k.out;
  pty::type(k, "join lounge/chat\r");
  ASSERT_TRUE(pty::wait_for(k, "):")) << k.out;
  pty::type(k, "10\r");
  ASSERT_TRUE(pty::wait_for(k, "):")) << k.out;
  for (const char *j : {"-j1", "-j3"}) {
    result r = run(std::string(j) + " -l hello");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "lounge/chat #10\nlounge/chat #13\nlounge/bulletin.old #3\ntech/dos #5\n");
    EXPECT_EQ(r.err.find("waits"), std::string::npos) << r.err;
  }
  result x = sh(pty::quote(bindir() + "/kvarexport") + " -IIDX -o out");
  EXPECT_EQ(x.status, 0) << x.err;
  EXPECT_NE(x.err.find("5 messages written"), std::string::npos) << x.err;
  result again = sh(pty::quote(pty::kvar_bin()) + " -Q -T- -IIDX");
  EXPECT_EQ(again.status, 4);
  EXPECT_EQ(again.err, "IDX\\: index directory in use by another run\n");
  // The reading positions it saves on leaving the topic wait for no reader.
  int reader = dir_lock("IDX\\", LK_SHARED | LK_DIR);
  ASSERT_GE(reader, 0);
  pty::type(k, "quit\r");
  EXPECT_TRUE(pty::wait_for(k, "\n:", 3000)) << k.out;
  dir_unlock(reader);
  pty::type(k, "bye\r");
  EXPECT_EQ(pty::wait_exit(k), 0) << k.out;
}

// What a scan filed is written before the log-in asks for a name: a reader
// started at that question waits for nothing and finds it.
TEST_F(Search, ReadersDoNotWaitForTheLogIn) {
  unit::writefile("H.LOG", handmade());
  pty::child k;
  std::string here = fs::current_path().string();
  ASSERT_TRUE(pty::start(k, {.argv = {pty::kvar_bin(), "-IIDX", "H.LOG"}, .env = pty::raw_env(here), .dir = here}));
  ASSERT_TRUE(pty::wait_for(k, "Name? ")) << k.out;
  result r = run("--no-wait -l hello tech");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "tech/dos #5\n");
  pty::type(k, "taro\r");
  ASSERT_TRUE(pty::wait_for(k, ":")) << k.out;
  pty::type(k, "bye\r");
  EXPECT_EQ(pty::wait_exit(k), 0) << k.out;
}

// While a scan rewrites the index, readers wait for it with a line that
// says so, and then read all it filed; with --no-wait they end at once.
TEST_F(Search, ReadersWaitForAScan) {
  unit::writefile("H.LOG", handmade());
  scan("H.LOG");
  ASSERT_EQ(sh(pty::quote(pty::mklog_bin()) + " -s 3 -b 40M -o BIG.LOG").status, 0);
  // The scan is caught holding the index and stopped there.
  pid_t scanner = fork();
  if (scanner == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl(pty::kvar_bin().c_str(), "kvar", "-Q", "-T-", "-IIDX", "BIG.LOG", (char *)nullptr);
    _exit(127);
  }
  // A failing test leaves no scan stopped behind.
  struct reap {
    pid_t pid;
    ~reap() {
      if (pid > 0 && kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
    }
  } guard{scanner};
  bool caught = false;
  for (int i = 0; i < 200000 && !caught; i++) {
    int h = dir_lock("IDX\\", LK_SHARED | LK_DIR);
    if (h == LK_BUSY) caught = kill(scanner, SIGSTOP) == 0;
    dir_unlock(h);
  }
  if (!caught) {
    waitpid(scanner, nullptr, 0);
    guard.pid = -1;
    GTEST_SKIP() << "the scan ended before it could be caught holding the index";
  }
  result nowait = run("--no-wait -c remember");
  EXPECT_EQ(nowait.status, 3);
  EXPECT_EQ(nowait.err, "IDX\\: index directory in use by another run\n");
  result xnowait = sh(pty::quote(bindir() + "/kvarexport") + " --no-wait -IIDX -o out");
  EXPECT_EQ(xnowait.status, 3) << xnowait.err;
  // Started while the scan is stopped, they wait until it goes on and ends.
  std::string cmd = "(" + pty::quote(kvarsearch()) + " -IIDX -c remember >wait.out 2>wait.err; echo $? >wait.st) & " +
                    "(" + pty::quote(bindir() + "/kvarexport") + " -IIDX -o out >x.out 2>x.err; echo $? >x.st) &";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  for (int i = 0; i < 100 && (unit::readfile("wait.err").find("waits") == std::string::npos ||
                              unit::readfile("x.err").find("waits") == std::string::npos);
       i++)
    usleep(20000);
  EXPECT_EQ(unit::readfile("wait.err"), "IDX\\: kvarsearch waits while kvar rewrites the index\n");
  EXPECT_EQ(unit::readfile("x.err"), "IDX\\: kvarexport waits while kvar rewrites the index\n");
  EXPECT_EQ(unit::readfile("wait.st"), "");
  // Ctrl-C ends a wait as it ends a search.
  pid_t stopped = fork();
  if (stopped == 0) {
    int err = open("int.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    execl(kvarsearch().c_str(), "kvarsearch", "-IIDX", "remember", (char *)nullptr);
    _exit(127);
  }
  for (int i = 0; i < 200 && unit::readfile("int.err").find("waits") == std::string::npos; i++) usleep(10000);
  kill(stopped, SIGINT);
  int ist;
  ASSERT_EQ(waitpid(stopped, &ist, 0), stopped);
  EXPECT_TRUE(WIFEXITED(ist) && WEXITSTATUS(ist) == 130) << ist << unit::readfile("int.err");
  kill(scanner, SIGCONT);
  int st;
  ASSERT_EQ(waitpid(scanner, &st, 0), scanner);
  guard.pid = -1;
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  for (int i = 0; i < 500 && (unit::readfile("wait.st").empty() || unit::readfile("x.st").empty()); i++)
    usleep(20000);
  EXPECT_EQ(unit::readfile("wait.st"), "0\n") << unit::readfile("wait.err");
  EXPECT_EQ(unit::readfile("x.st"), "0\n") << unit::readfile("x.err");
  // What they read is the index as the scan left it.
  result after = run("-c remember");
  EXPECT_EQ(after.status, 0);
  EXPECT_EQ(unit::readfile("wait.out"), after.out);
  EXPECT_GT(after.out.size(), 100u);
}

}  // namespace

namespace {

// A log scanned between the plan and the reading adds a message to a topic
// the search reads: the search reports what it set out to read and ends 0,
// not 2 for a message of a log it never loaded.
TEST_F(Search, ALogScannedWhileItRunsIsLeftForTheNextSearch) {
  NEED_TOOL("tar", "tar");
  unit::writefile("H.LOG", handmade());
  scan("H.LOG");
  fs::create_directory("arc");
  std::string z = pty::quote(TAR) + " -Aarc -L" + pty::quote(dosdir());
  ASSERT_EQ(sh(pty::quote(pty::kvar_bin()) + " -T- -IIDX " + z + " archive H.LOG bye", "y").status, 0);
  fs::remove("H.LOG");
  unit::writefile("N.LOG", "ATZ\r\n" + msg("tech/dos", 6, "Jiro", 5, "hello again\r\n") + ":bye\r\nNO CARRIER\r\n");
  std::string here = fs::current_path().string();
  pty::child c;
  // The search waits, asked whether to take H.LOG out, after its plan.
  ASSERT_TRUE(pty::start(c, {.argv = {kvarsearch(), "-IIDX", "-j1", "-X-", TAR, "-Aarc", "-L" + dosdir(), "-l", "hello", "tech"},
                             .env = pty::raw_env(here),
                             .dir = here}));
  ASSERT_TRUE(pty::wait_for(c, "(y/n/a)"));
  scan("N.LOG");
  pty::type(c, "y");
  // At its end it offers to delete the log it took out, as kvar does.
  ASSERT_TRUE(pty::wait_for(c, "(y/n/a)"));
  pty::type(c, "n");
  int st = pty::wait_exit(c);
  std::string out = pty::output(c);
  EXPECT_EQ(st, 0) << out;
  EXPECT_NE(out.find("tech/dos #5\r\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("tech/dos #6"), std::string::npos) << out;
  EXPECT_EQ(run("-l hello tech").out, "tech/dos #5\ntech/dos #6\n");
}

}  // namespace
