// A scan killed at any moment leaves an index directory that the next run
// reads without an error, and a scan after it files every message.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <ctime>
#include <unistd.h>
#include <vector>

#include "pty.h"

namespace {

constexpr int NLOGS = 6;
constexpr int NKILLS = 30;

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

// What "show all" lists, the proof that every topic's index reads back.
std::string listing(const std::string &dir, const std::string &idx) {
  std::string out = dir + "/list.txt";
  EXPECT_EQ(run(dir, {"-T-", "-I" + idx, "show", "all", "bye"}, out), 0);
  std::string text = pty::read_file(out);
  return text.substr(text.find("\n") + 1);  // past the "confs loaded" line
}

TEST(Kill, ScanSurvivesSigkillAtAnyMoment) {
  pty::tmpdir d;
  std::vector<std::string> logs;
  for (int i = 0; i < NLOGS; i++) {
    std::string name = "L" + std::to_string(i) + ".LOG";
    std::string cmd = "'" + pty::mklog_bin() + "' -s " + std::to_string(40 + i) + " -b 600K -c 3 -o '" +
                      d.file(name) + "' 2>/dev/null";
    ASSERT_EQ(system(cmd.c_str()), 0);
    logs.push_back(name);
  }
  std::vector<std::string> scan = {"-Q", "-T-", "-IIDX"};
  scan.insert(scan.end(), logs.begin(), logs.end());

  // The reference: one scan from nothing into another index directory.
  std::vector<std::string> clean = scan;
  clean[2] = "-ICLEAN";
  long long t0 = now_us();
  ASSERT_EQ(run(d.path, clean, d.file("clean.txt")), 0);
  long long whole = now_us() - t0;
  std::string want = listing(d.path, "CLEAN");
  ASSERT_NE(want.find("会議: "), std::string::npos);

  for (int k = 0; k < NKILLS; k++) {
    pid_t pid = spawn(d.path, scan, d.file("scan.txt"));
    usleep((useconds_t)(whole * k / NKILLS));
    kill(pid, SIGKILL);
    finish(pid);
    // The next run reads every table and every index without complaint.
    std::string out = d.file("check.txt");
    ASSERT_EQ(run(d.path, {"-T-", "-IIDX", "show", "all", "bye"}, out), 0) << k;
    std::string text = pty::read_file(out);
    for (const char *bad : {"igets", "copen", "invalid", "No such file", "denied", "ありません"})
      EXPECT_EQ(text.find(bad), std::string::npos) << k << text;
  }
  ASSERT_EQ(run(d.path, scan, d.file("last.txt")), 0);
  EXPECT_EQ(listing(d.path, "IDX"), want);
}

}  // namespace
