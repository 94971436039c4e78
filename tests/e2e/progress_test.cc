// The scan's progress line on a terminal: it fits the window, so every
// carriage return brings it back to the start of its own row, and nothing of
// it is left on the screen when the scan is done.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <string>
#include <vector>

#include "pty.h"

namespace {

// Messages in rooms with long names, changing room at each message, so that
// a progress line is written for every one.
std::string capture(int n) {
  std::string s;
  for (int i = 1; i <= n; i++) {
    char head[160];
    snprintf(head, sizeof head,
             "conference%d/a_topic_with_long_name %d, taro         Size:     7 bytes, Tue Oct  1 03:46:35 1996\r\n",
             i % 3, i);
    s += "==========\r\n" + std::string(head) + "----------\r\ntext\r\n";
  }
  return s + "R:\r\n";
}

const std::string NAME = "L:\\A_RATHER_LONG_FOLDER\\CAPTURE_JUNE.LOG";  // 40 characters

// A directory with the capture as NAME on drive L:.
struct place {
  pty::tmpdir d;
  std::vector<std::string> env;
  explicit place(int messages) {
    mkdir(d.file("A_RATHER_LONG_FOLDER").c_str(), 0755);
    pty::write_file(d.file("A_RATHER_LONG_FOLDER/CAPTURE_JUNE.LOG"), capture(messages));
    env = pty::raw_env(d.path);
    pty::set_env(env, "KVAR_DRIVE_L=" + d.path);
  }
};

TEST(Progress, FitsTheWindowAndIsErasedWhole) {
  ASSERT_EQ(NAME.size(), 40u);
  struct {
    int cols;
    const char *size;  // -W; the window is the terminal's
  } cases[] = {{80, "-W80*22"}, {50, "-W50*22"}};
  for (const auto &t : cases) {
    place p(40);
    pty::child c;
    ASSERT_TRUE(pty::start(c, {.argv = {pty::kvar_bin(), "-Q", "-T-", "-IIDX", t.size, NAME},
                               .env = p.env, .dir = p.d.path, .rows = 24, .cols = t.cols}));
    ASSERT_EQ(pty::wait_exit(c), 0);
    std::string out = pty::output(c);
    // Each line, up to its carriage return, stays off the last column and
    // keeps its percentage; the log's name gives way, cut at its front.
    int lines = 0;
    for (size_t at = 0; (at = out.find("Scanning.. ", at)) != std::string::npos; at++) {
      std::string line = out.substr(at, out.find('\r', at) - at);
      lines++;
      EXPECT_LE(line.size(), (size_t)t.cols - 1) << line;
      EXPECT_NE(line.find("% "), std::string::npos) << line;
      EXPECT_EQ(line.rfind("Scanning.. ..", 0), 0u) << line;
      EXPECT_NE(line.find("JUNE.LOG "), std::string::npos) << line;
      EXPECT_EQ(line.find(NAME), std::string::npos) << line;
    }
    EXPECT_GE(lines, 2) << out;  // the first and the last at least
    EXPECT_NE(out.find(" 100% conference1/a_topic"), std::string::npos) << out;
    // The screen is blank again: no row of progress left behind.
    auto screen = pty::screen(c, true);
    EXPECT_EQ(pty::join(screen), "") << t.cols << " columns:\n" << pty::join(screen);
    EXPECT_TRUE(pty::file_exists(p.d.file("IDX/!KVARLOG.DAT")));
  }
}

// A terminal that draws a line at each change of topic slows the scan
// down: it is shown the line at most about ten times a second, and always
// the last one.  Off a terminal every line is written.
TEST(Progress, ATerminalIsShownTheLineTenTimesASecond) {
  constexpr int N = 20000;
  place p(N);
  pty::child c;
  timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  ASSERT_TRUE(pty::start(c, {.argv = {pty::kvar_bin(), "-Q", "-T-", "-IIDX", "-W80*22", NAME},
                             .env = p.env, .dir = p.d.path, .rows = 24, .cols = 80}));
  ASSERT_EQ(pty::wait_exit(c), 0);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  double secs = (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9;
  std::string out = pty::output(c);
  int lines = 0;
  for (size_t at = 0; (at = out.find("Scanning.. ", at)) != std::string::npos; at++) lines++;
  EXPECT_GE(lines, 2);
  EXPECT_LE(lines, 2 + (int)(secs * 10) + 1) << secs << " s";
  EXPECT_NE(out.find(" 100% conference"), std::string::npos);

  std::string line = "'" + pty::kvar_bin() + "' -Q -T- -IIDX2 '" + NAME + "' 2>err";
  pty::child d;
  ASSERT_TRUE(pty::start(d, {.argv = {"/bin/sh", "-c", line}, .env = p.env, .dir = p.d.path}));
  ASSERT_EQ(pty::wait_exit(d), 0);
  std::string err = pty::read_file(p.d.file("err"));
  lines = 0;
  for (size_t at = 0; (at = err.find("Scanning.. ", at)) != std::string::npos; at++) lines++;
  EXPECT_EQ(lines, N + 1);
}

// The search writes a line for every number it examines: in a window too
// narrow for the search text, each would leave a row behind.
TEST(Progress, SearchLineFitsTheWindowToo) {
  struct {
    int cols;
    const char *size;
    std::string word;
  } cases[] = {{80, "-W80*22", std::string(78, 'q')}, {40, "-W40*22", "a search text wider than the window"}};
  for (const auto &t : cases) {
    place p(40);
    pty::child c;
    ASSERT_TRUE(pty::start(c, {.argv = {pty::kvar_bin(), "-T-", "-IIDX", t.size, NAME, "conference1/a_topic_with_long_name"},
                               .env = p.env, .dir = p.d.path, .rows = 24, .cols = t.cols}));
    ASSERT_TRUE(pty::wait_for(c, "R(0):"));
    size_t from = c.mark;
    pty::type(c, "search '" + t.word + "'\r");
    ASSERT_TRUE(pty::wait_for(c, "は見つかりませんでした。"));
    std::string out = pty::output(c).substr(from);
    // The lines come one after the other, each up to its carriage return.
    size_t at = out.find("\r\n#");
    ASSERT_NE(at, std::string::npos) << out;
    int lines = 0;
    for (at += 2; at < out.size() && out[at] == '#'; lines++) {
      size_t cr = out.find('\r', at);
      ASSERT_NE(cr, std::string::npos) << out;
      EXPECT_LT(cr - at, (size_t)t.cols) << t.cols << ": " << out.substr(at, cr - at);
      at = cr + 1;
    }
    EXPECT_GE(lines, 13) << out;
    for (const std::string &row : pty::screen(c, true)) EXPECT_NE(row.rfind("#", 0), 0u) << t.cols << ": " << row;
    pty::type(c, "bye\r");
    EXPECT_EQ(pty::wait_exit(c), 0);
  }
}

// Off a terminal the line is written as it always was.
TEST(Progress, IsUncutOffATerminal) {
  place p(2);
  pty::child c;
  std::string line = "'" + pty::kvar_bin() + "' -Q -T- -IIDX '" + NAME + "' 2>err";
  ASSERT_TRUE(pty::start(c, {.argv = {"/bin/sh", "-c", line}, .env = p.env, .dir = p.d.path}));
  ASSERT_EQ(pty::wait_exit(c), 0);
  char want[400];
  snprintf(want, sizeof want, "Scanning.. %-20s %3d%% %-36s\r", NAME.c_str(), 0,
           "conference1/a_topic_with_long_name");
  std::string err = pty::read_file(p.d.file("err"));
  EXPECT_EQ(err.rfind(want, 0), 0u) << err;
  EXPECT_EQ(err.substr(err.size() - 122), std::string(60, ' ') + "\r" + std::string(60, ' ') + "\r") << err;
}

}  // namespace
