// A scan killed at any moment and then run again with the same command
// leaves every file of the index directory byte for byte as one scan that
// was never interrupted writes it, and nothing else there.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <sys/wait.h>
#include <ctime>
#include <unistd.h>
#include <vector>

#include "pty.h"

namespace {

constexpr int NLOGS = 6;
constexpr int NKILLS = 40;

// Starts kvar in dir with its output in out; returns its pid.
pid_t spawn(const std::string &dir, const std::vector<std::string> &args, const std::string &out) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<char *> argv;
    std::string bin = pty::kvar_bin();
    argv.push_back(bin.data());
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    setenv("KVAR_CHARSET", "CP932", 1);
    execv(bin.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

int finish(pid_t pid) {
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
}

// Microseconds of the monotonic clock (<chrono> does not build with the
// CP932 execution charset).
long long now_us() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000LL + t.tv_nsec / 1000;
}

int run(const std::string &dir, const std::vector<std::string> &args, const std::string &out) {
  return finish(spawn(dir, args, out));
}

// Every file of a directory, by name, with its bytes.
std::map<std::string, std::string> files(const std::string &dir) {
  std::map<std::string, std::string> m;
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator(dir, ec))
    m[e.path().filename().string()] = pty::read_file(e.path().string());
  return m;
}

// The names of the files that differ, are missing or are extra.
std::string differences(const std::map<std::string, std::string> &got,
                        const std::map<std::string, std::string> &want) {
  std::string d;
  for (const auto &[name, bytes] : want) {
    auto it = got.find(name);
    if (it == got.end()) d += "missing " + name + "\n";
    else if (it->second != bytes) d += "differs " + name + "\n";
  }
  for (const auto &[name, bytes] : got)
    if (!want.count(name)) d += "extra " + name + "\n";
  return d;
}

// Kills a scan of logs (names in d) at kills moments spread over the time
// of a clean scan, reruns it each time, and compares the index directory
// with the clean one.  With SIGINT the scan is stopped instead: it must end
// by itself, and soon.
void killed_scans_agree(pty::tmpdir &d, const std::vector<std::string> &logs, int kills, int sig = SIGKILL) {
  std::vector<std::string> scan = {"-Q", "-T-", "-IIDX"};
  scan.insert(scan.end(), logs.begin(), logs.end());

  // The reference: one scan from nothing into another index directory.
  std::vector<std::string> clean = scan;
  clean[2] = "-ICLEAN";
  std::filesystem::remove_all(d.file("CLEAN"));
  long long t0 = now_us();
  ASSERT_EQ(run(d.path, clean, d.file("clean.txt")), 0);
  long long whole = now_us() - t0;
  auto want = files(d.file("CLEAN"));
  ASSERT_GT(want.size(), 4u);

  for (int k = 0; k < kills; k++) {
    std::filesystem::remove_all(d.file("IDX"));
    pid_t pid = spawn(d.path, scan, d.file("scan.txt"));
    // A stop before the program is ready for one ends it as a signal does:
    // stops come from the first tenth of the scan on.
    long long at = sig == SIGKILL ? whole * k / kills : whole / 10 + whole * k / kills;
    usleep((useconds_t)at);
    kill(pid, sig);
    long long stopped = now_us();
    int st = finish(pid);
    if (sig != SIGKILL) {
      EXPECT_GE(st, 0) << "ended by a signal at " << k << "/" << kills;
      EXPECT_LT(now_us() - stopped, whole + 2000000) << "slow to stop at " << k << "/" << kills;
    }
    ASSERT_EQ(run(d.path, scan, d.file("again.txt")), 0) << k << pty::read_file(d.file("again.txt"));
    EXPECT_EQ(differences(files(d.file("IDX")), want), "") << "killed at " << k << "/" << kills;
  }
  // Nothing was left outside the index directories either.
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator(d.path, ec)) {
    std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "IDX" || name == "CLEAN" || name.ends_with(".LOG") || name.ends_with(".txt"))
        << name;
  }
}

bool mklog(pty::tmpdir &d, const std::string &opts, const std::string &name) {
  std::string cmd = "'" + pty::mklog_bin() + "' " + opts + " -o '" + d.file(name) + "' 2>/dev/null";
  return system(cmd.c_str()) == 0;
}

TEST(Kill, ARerunAfterSigkillAtAnyMomentWritesWhatACleanScanWrites) {
  pty::tmpdir d;
  // Logs that capture the same numbers in the same topics again, with
  // comments: which capture an entry names and how often a comment counts
  // depend on what the killed run filed.
  std::vector<std::string> logs;
  for (int i = 0; i < NLOGS; i++) {
    std::string name = "L" + std::to_string(i) + ".LOG";
    ASSERT_TRUE(mklog(d, "-s " + std::to_string(40 + i) + " -b 600K -c 3 -f 1 -p 40", name));
    logs.push_back(name);
  }
  killed_scans_agree(d, logs, NKILLS);
}

// A capture that moves between hundreds of conferences.
TEST(Kill, ManyConferencesToo) {
  pty::tmpdir d;
  ASSERT_TRUE(mklog(d, "-s 9 -b 3M -c 360 -p 40", "C360.LOG"));
  killed_scans_agree(d, {"C360.LOG"}, 4);
}

// A capture of mklog's, cut into logs of one session each where the modem
// is set up; their names, in order.
std::vector<std::string> sessions(pty::tmpdir &d, const std::string &opts) {
  std::vector<std::string> logs;
  if (!mklog(d, opts, "ALL.TXT")) return logs;
  std::string all = pty::read_file(d.file("ALL.TXT"));
  std::filesystem::remove(d.file("ALL.TXT"));
  for (size_t at = 0; at < all.size();) {
    size_t next = all.find("\r\nATZ\r\n", at + 1);
    next = next == std::string::npos ? all.size() : next + 2;
    char name[16];
    snprintf(name, sizeof name, "L%04zu.LOG", logs.size() + 1);
    if (!pty::write_file(d.file(name), std::string_view(all).substr(at, next - at))) return {};
    logs.push_back(name);
    at = next;
  }
  return logs;
}

// A thousand logs, whose run is written out in parts (an option between
// logs ends a part).
TEST(Kill, ManyLogsToo) {
  pty::tmpdir d;
  std::vector<std::string> logs = sessions(d, "-s 11 -b 15M -c 40 -p 40"), args;
  ASSERT_GE(logs.size(), 1000u);
  for (size_t i = 0; i < logs.size(); i++) {
    if (i % 250 == 249) args.push_back("-Q");
    args.push_back(logs[i]);
  }
  killed_scans_agree(d, args, 5);
}

// A thousand logs read at once by the readers of the run, stopped as Ctrl-C
// stops them.
TEST(Kill, AStoppedScanOfManyLogsToo) {
  pty::tmpdir d;
  std::vector<std::string> logs = sessions(d, "-s 14 -b 15M -c 40 -p 40");
  ASSERT_GE(logs.size(), 1000u);
  killed_scans_agree(d, logs, 5, SIGINT);
}

// The same logs scanned in one run, in a run of parts, or over several runs
// give the same files, for a thousand logs and for hundreds of conferences.
TEST(Runs, OneRunOrManyWriteTheSameFiles) {
  struct shape {
    const char *opts;
    size_t minlogs, parts;
  } shapes[] = {{"-s 12 -b 15M -c 40 -p 40", 1000, 10}, {"-s 13 -b 2M -c 360 -p 40", 20, 5}};
  for (const shape &sh : shapes) {
    pty::tmpdir d;
    std::vector<std::string> logs = sessions(d, sh.opts);
    ASSERT_GE(logs.size(), sh.minlogs) << sh.opts;
    std::vector<std::string> one = {"-Q", "-T-", "-IONE"}, parted = {"-Q", "-T-", "-IPARTS"};
    size_t per = (logs.size() + sh.parts - 1) / sh.parts;
    for (size_t i = 0; i < logs.size(); i++) {
      one.push_back(logs[i]);
      if (i % per == 0 && i > 0) parted.push_back("-Q");
      parted.push_back(logs[i]);
    }
    ASSERT_EQ(run(d.path, one, d.file("one.txt")), 0) << pty::read_file(d.file("one.txt"));
    ASSERT_EQ(run(d.path, parted, d.file("parts.txt")), 0);
    for (size_t i = 0; i < logs.size(); i += per) {
      std::vector<std::string> some = {"-Q", "-T-", "-ISEVERAL"};
      for (size_t k = i; k < logs.size() && k < i + per; k++) some.push_back(logs[k]);
      ASSERT_EQ(run(d.path, some, d.file("several.txt")), 0);
    }
    auto want = files(d.file("ONE"));
    EXPECT_EQ(differences(files(d.file("PARTS")), want), "") << sh.opts;
    EXPECT_EQ(differences(files(d.file("SEVERAL")), want), "") << sh.opts;
  }
}

}  // namespace
