// Runs that meet hostile input or each other: an overlong typed line, two
// runs on one index directory, a capture of more conferences than the
// table holds.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "pty.h"

namespace {

// A directory with logs and the index directory IDX, and runs of kvar in it
// with raw CP932 output.
struct place {
  pty::tmpdir dir;
  std::vector<std::string> env;
  place() {
    env = pty::raw_env(dir.path);
  }
  bool start(pty::child &c, std::vector<std::string> args) {
    std::vector<std::string> argv = {pty::kvar_bin(), "-T-", "-Iidx"};
    argv.insert(argv.end(), args.begin(), args.end());
    return pty::start(c, {.argv = argv, .env = env, .dir = dir.path});
  }
  // A run of kvar -T- -Iidx args... to its end: its status and output.
  int run(std::vector<std::string> args, std::string *out = nullptr) {
    pty::child c;
    if (!start(c, args)) return -1;
    int st = pty::wait_exit(c, 60000);
    if (out) *out = pty::output(c);
    return st;
  }
  std::map<std::string, std::string> idx() const {
    std::map<std::string, std::string> m;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(dir.file("IDX"), ec))
      m[e.path().filename().string()] = pty::read_file(e.path().string());
    return m;
  }
};

// One message in each of the conferences named, topic x, whose text names
// its conference.
std::string capture(const std::vector<std::string> &confs) {
  std::string s;
  for (const std::string &c : confs)
    s += "==========\r\n" + c + "/x 1, taro  Size: 8 bytes, Fri Jan 12 09:05:00 2001\r\n"
         "----------\r\nfrom " + c + "\r\nR:\r\n";
  return s;
}

bool has(const std::string &out, const std::string &text) {
  return out.find(text) != std::string::npos;
}

// Only 126 bytes of a line are kept; reading the rest of a long one from a
// pipe takes time and memory for what is kept, not for what is dropped.
TEST(Hostile, OverlongPipedLineCostsNeitherMemoryNorSquareTime) {
  place p;
  const long long len = 256LL << 20;
  std::string script = "{ printf 'option -Nabc'; head -c " + std::to_string(len) +
                       " /dev/zero | tr '\\0' x; printf '\\nshow option\\nbye\\n'; } | exec '" +
                       pty::kvar_bin() + "' -T- -Iidx";
  pty::child c;
  ASSERT_TRUE(pty::start(c, {.argv = {"/bin/sh", "-c", script}, .env = p.env, .dir = p.dir.path}));
  ASSERT_EQ(pty::wait_exit(c, 60000), 0);
  // The word as the first 126 bytes of the line hold it, cut to the field.
  EXPECT_TRUE(has(pty::output(c), "userName:   abc" + std::string(32, 'x') + "\r\n"))
      << pty::output(c).substr(0, 2000);
  struct rusage ru;
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &ru), 0);
  EXPECT_LT(ru.ru_maxrss, 64L * 1024) << "kilobytes";
}

// A run holds its index directory to its end; a second run gives up with a
// message and status 4 and changes nothing there.  A killed run holds
// nothing.
TEST(Hostile, OneRunAtATimeOnAnIndexDirectory) {
  place p;
  ASSERT_TRUE(pty::write_file(p.dir.file("A.LOG"), capture({"a"})));
  ASSERT_TRUE(pty::write_file(p.dir.file("B.LOG"), capture({"b"})));
  pty::child first;
  ASSERT_TRUE(p.start(first, {"A.LOG"}));
  ASSERT_TRUE(pty::wait_for(first, "\r:")) << first.out;
  auto before = p.idx();
  std::string out;
  EXPECT_EQ(p.run({"-Q", "B.LOG"}, &out), 4);
  EXPECT_EQ(out, "IDX\\: index directory in use by another run\r\n");
  EXPECT_EQ(p.idx(), before);
  // Neither does it wait, nor does a dialogue get further.
  EXPECT_EQ(p.run({"show"}, &out), 4);
  pty::type(first, "bye\r");
  EXPECT_EQ(pty::wait_exit(first), 0);

  // Killed at its prompt: the next run goes ahead.
  pty::child killed;
  ASSERT_TRUE(p.start(killed, {}));
  ASSERT_TRUE(pty::wait_for(killed, "confs loaded."));
  ASSERT_TRUE(pty::wait_for(killed, ":"));
  pty::send_signal(killed, SIGKILL);
  EXPECT_EQ(pty::wait_exit(killed), -SIGKILL);
  EXPECT_EQ(p.run({"-Q", "B.LOG"}, &out), 0) << out;
  EXPECT_EQ(p.run({"join", "a/x", "1", "join", "b/x", "1", "bye"}, &out), 0);
  EXPECT_TRUE(has(out, "from a\r\n")) << out;
  EXPECT_TRUE(has(out, "from b\r\n")) << out;
}

// A run with -I elsewhere locks only that directory: the default one is
// neither made nor locked, and a run that holds it is no reason to refuse.
TEST(Hostile, OnlyTheIndexDirectoryInUseIsLocked) {
  place p;
  ASSERT_TRUE(pty::write_file(p.dir.file("A.LOG"), capture({"a"})));
  std::filesystem::create_directory(p.dir.file("!IDX"));
  std::string out;
  EXPECT_EQ(p.run({"-Q", "A.LOG"}, &out), 0) << out;
  EXPECT_FALSE(pty::file_exists(p.dir.file("!IDX/!KVARLCK.DAT")));
  pty::child first;
  std::vector<std::string> argv = {pty::kvar_bin(), "-T-"};
  ASSERT_TRUE(pty::start(first, {.argv = argv, .env = p.env, .dir = p.dir.path}));
  ASSERT_TRUE(pty::wait_for(first, ":")) << first.out;
  EXPECT_EQ(p.run({"-Q", "A.LOG"}, &out), 0) << out;
  EXPECT_EQ(p.run({"-I!IDX", "-Q", "A.LOG"}, &out), 4) << out;
  pty::type(first, "bye\r");
  EXPECT_EQ(pty::wait_exit(first), 0);
}

// A scan that is still reading (here a FIFO as its second log) when another
// run scans into the same index directory: without turns the later run's
// log table was overwritten by the first, and the index entries it wrote
// then pointed into the first run's log.
TEST(Hostile, ConcurrentScansNeverMixTheirLogs) {
  place p;
  ASSERT_TRUE(pty::write_file(p.dir.file("A.LOG"), capture({"a"})));
  ASSERT_TRUE(pty::write_file(p.dir.file("B.LOG"), capture({"b", "c"})));
  ASSERT_EQ(mkfifo(p.dir.file("F.LOG").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(p.dir.file("IDX").c_str(), 0755), 0);
  pty::child first;
  ASSERT_TRUE(p.start(first, {"-Q", "A.LOG", "F.LOG"}));
  // The first run is blocked opening the FIFO, A.LOG filed.
  for (int i = 0; i < 200 && !pty::file_exists(p.dir.file("IDX/A.IDX")); i++) usleep(10000);
  std::string out;
  int second = p.run({"-Q", "B.LOG"}, &out);
  // The first run may close the FIFO before anything is written to it.
  signal(SIGPIPE, SIG_IGN);
  FILE *fifo = fopen(p.dir.file("F.LOG").c_str(), "w");
  ASSERT_NE(fifo, nullptr);
  fputs(capture({"f"}).c_str(), fifo);
  fclose(fifo);
  EXPECT_EQ(pty::wait_exit(first), 0);
  EXPECT_EQ(second, 4) << out;
  // What the second run could not do, a later run does.
  EXPECT_EQ(p.run({"-Q", "B.LOG"}, &out), 0) << out;
  EXPECT_EQ(p.run({"join", "a/x", "1", "join", "b/x", "1", "join", "c/x", "1", "bye"}, &out), 0);
  for (const char *text : {"from a\r\n", "from b\r\n", "from c\r\n"}) EXPECT_TRUE(has(out, text)) << out;
}

// A FIFO among logs that the readers of the run read ahead is left to the
// program: a reader that opened it would take its text, or wait for a
// writer that never comes to it.
TEST(Hostile, AFifoAmongLogsReadAheadIsReadOnceByTheProgram) {
  place p;
  ASSERT_TRUE(pty::write_file(p.dir.file("A.LOG"), capture({"a"})));
  ASSERT_TRUE(pty::write_file(p.dir.file("B.LOG"), capture({"b"})));
  ASSERT_EQ(mkfifo(p.dir.file("F.LOG").c_str(), 0644), 0);
  pty::child c;
  // Readers whatever the machine (with one processor there are none).
  ASSERT_TRUE(p.start(c, {"-Q", "-j3", "A.LOG", "F.LOG", "B.LOG"}));
  signal(SIGPIPE, SIG_IGN);
  FILE *fifo = fopen(p.dir.file("F.LOG").c_str(), "w");
  ASSERT_NE(fifo, nullptr);
  fputs(capture({"f"}).c_str(), fifo);
  fclose(fifo);
  EXPECT_EQ(pty::wait_exit(c, 20000), 0) << pty::output(c);
  // A FIFO's messages cannot be shown again, but they are filed.
  EXPECT_EQ(p.idx().count("F.IDX"), 1u);
  std::string out;
  EXPECT_EQ(p.run({"join", "a/x", "1", "join", "b/x", "1", "bye"}, &out), 0);
  for (const char *text : {"from a\r\n", "from b\r\n"}) EXPECT_TRUE(has(out, text)) << out;
}

// More conferences than the table holds: the run ends as it always did,
// but what it filed stays readable, no file is left for a conference the
// table does not know, and the log is recorded, so that the next run
// reaches its dialogue.
TEST(Hostile, FullConferenceTableLeavesAConsistentIndex) {
  place p;
  std::vector<std::string> confs;
  for (int i = 1; i <= 400; i++) confs.push_back("c" + std::to_string(i));
  ASSERT_TRUE(pty::write_file(p.dir.file("A.LOG"), capture(confs)));
  std::string out;
  EXPECT_EQ(p.run({"-Q", "A.LOG"}, &out), 1);
  EXPECT_TRUE(has(out, "addconf: conf table over.\r\n")) << out;

  auto files = p.idx();
  std::vector<std::string> table;
  std::string cnf = files["!KVARCNF.DAT"];
  for (size_t at = 0; at < cnf.size();) {
    size_t end = cnf.find("\r\n", at);
    std::string line = cnf.substr(at, end - at);
    table.push_back(line.substr(line.rfind(' ') + 1));
    at = end + 2;
  }
  ASSERT_EQ(table.size(), 360u);
  EXPECT_EQ(table.front(), "C1");
  EXPECT_EQ(table.back(), "C360");
  for (const auto &[name, bytes] : files) {
    if (name[0] == '!') continue;
    std::string stem = name.substr(0, name.find('.'));
    EXPECT_NE(std::find(table.begin(), table.end(), stem), table.end()) << name;
  }
  EXPECT_EQ(files.size(), 3u + 2 * 360);
  EXPECT_TRUE(has(files["!KVARLOG.DAT"], "A.LOG")) << files["!KVARLOG.DAT"];

  EXPECT_EQ(p.run({"-Q", "A.LOG"}, &out), 0) << out;
  EXPECT_FALSE(has(out, "conf table over")) << out;
  EXPECT_EQ(p.run({"join", "c1/x", "1", "join", "c360/x", "1", "bye"}, &out), 0);
  EXPECT_TRUE(has(out, "from c1\r\n")) << out;
  EXPECT_TRUE(has(out, "from c360\r\n")) << out;
}

}  // namespace
