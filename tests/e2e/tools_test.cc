// Participant statistics of a topic and the index check, at the read level.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "pty.h"

namespace {

// One captured message: separator, header, "-" line, text of size bytes.
std::string message(int no, const char *author, int size) {
  char head[128];
  // The Size field carries the same number that the text below is built to, so the sizes the
  // statistics add up can be worked out from the calls.
  snprintf(head, sizeof head, "lounge/chat %d, %-12s Size: %5d bytes, Tue Oct  1 03:46:35 1996\r\n", no,
           author, size);
  // The closing CR LF counts towards size: 50 gives 48 letters and two line-end bytes. A size
  // below 2 would wrap round to a huge length and make the string constructor throw.
  std::string text(size - 2, 'x');
  return "==========\r\n" + std::string(head) + "----------\r\n" + text + "\r\n";
}

// Both runs work in the one directory, so the index the first leaves in IDX is what the second
// reads. The child is declared after the directory and is therefore destroyed before it.
struct reader {
  pty::tmpdir d;
  pty::child c;
  // Scans the logs in a batch run, then starts the dialogue.
  bool start(const std::vector<std::string> &logs) {
    auto env = pty::raw_env(d.path);
    std::vector<std::string> scan = {pty::kvar_bin(), "-Q", "-T-", "-IIDX"};
    scan.insert(scan.end(), logs.begin(), logs.end());
    pty::child s;
    // The scan has to have ended with status 0 before the dialogue starts, since that run is given
    // no log names and relies on the finished index.
    if (!pty::start(s, {.argv = scan, .env = env, .dir = d.path}) || pty::wait_exit(s) != 0) return false;
    // The fixed width of 80 decides the participants' layout: five cells of 16 columns fill a
    // line.
    return pty::start(c, {.argv = {pty::kvar_bin(), "-T-", "-IIDX", "-W80*22"}, .env = env, .dir = d.path});
  }
  // Passing the next prompt as then means the command has finished, so a file it was redirected to
  // can be read straight away.
  bool say(const std::string &line, const std::string &then) {
    return pty::type(c, line + "\r") && pty::wait_for(c, then);
  }
};

TEST(Participants, TableWhenRedirectedColumnsOnTheScreen) {
  reader r;
  std::string log;
  // "taro" and "Taro" count as two authors, and byte order puts the capital first in the expected
  // output.
  const char *authors[] = {"taro", "Taro", "hanako", "jiro", "saburo", "ume", "kiku"};
  int no = 1;
  for (const char *a : authors) log += message(no++, a, 50);
  log += message(no++, "taro", 450);  // taro: 3 messages, 1000 bytes
  log += message(no++, "taro", 500);
  log += "R:\r\n";
  ASSERT_TRUE(pty::write_file(r.d.file("W.LOG"), log));
  ASSERT_TRUE(r.start({"W.LOG"}));
  ASSERT_TRUE(pty::wait_for(r.c, "\r\n:"));
  ASSERT_TRUE(r.say("join lounge/chat", "R(0):"));
  ASSERT_TRUE(r.say("show p >who.txt", "R(0):"));
  // The average drops its fraction: taro's 50 + 450 + 500 = 1000 bytes over 3 messages give 00333.
  EXPECT_EQ(pty::read_file(r.d.file("who.txt")),
            "*NAME        CNT  SIZE   AVE\r\n"
            "Taro         001 000050 00050\r\n"
            "hanako       001 000050 00050\r\n"
            "jiro         001 000050 00050\r\n"
            "kiku         001 000050 00050\r\n"
            "saburo       001 000050 00050\r\n"
            "taro         003 001000 00333\r\n"
            "ume          001 000050 00050\r\n");
  // "who", as the main help offers it, in any abbreviation.
  for (const char *w : {"w", "WHO"}) {
    ASSERT_TRUE(r.say(std::string("show ") + w + " >w.txt", "R(0):"));
    EXPECT_EQ(pty::read_file(r.d.file("w.txt")), pty::read_file(r.d.file("who.txt"))) << w;
  }
  ASSERT_TRUE(r.say("show participants", "R(0):"));
  std::string out = pty::output(r.c);
  // Seven authors in five columns run down two lines; empty cells are blanks.
  EXPECT_NE(out.find("Taro          1 jiro          1 saburo        1 ume           1                \r\n"
                     "hanako        1 kiku          1 taro          3                                \r\n"),
            std::string::npos)
      << out;
  ASSERT_TRUE(r.say("quit", "\r\n:"));
  ASSERT_TRUE(r.say("show p", "入力が不適当です。"));  // not at the main level
  ASSERT_TRUE(r.say("show who", "入力が不適当です。"));
  ASSERT_TRUE(r.say("bye", "bye"));
  EXPECT_EQ(pty::wait_exit(r.c), 0);
}

TEST(Check, RemovesTheEntriesOfAVanishedLog) {
  reader r;
  ASSERT_TRUE(pty::write_file(r.d.file("A.LOG"), message(1, "taro", 20) + message(2, "jiro", 20) + "R:\r\n"));
  ASSERT_TRUE(pty::write_file(r.d.file("B.LOG"), message(3, "ume", 20) + message(4, "kiku", 20) + "R:\r\n"));
  ASSERT_TRUE(r.start({"A.LOG", "B.LOG"}));
  ASSERT_TRUE(pty::wait_for(r.c, "\r\n:"));
  // The log goes only after the scan has filed it, so the index still counts four messages at the
  // join.
  ASSERT_EQ(unlink(r.d.file("B.LOG").c_str()), 0);
  ASSERT_TRUE(r.say("join lounge/chat", "4 個のメッセージがあります。\r\nR(0):"));
  ASSERT_TRUE(r.say("check", "R(0):"));
  std::string out = pty::output(r.c);
  EXPECT_NE(out.find("invalid index. 3\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("invalid index. 4\r\n"), std::string::npos) << out;
  // Message 2 is the last one of the log that remains, next to the first removed entry.
  EXPECT_EQ(out.find("invalid index. 2"), std::string::npos) << out;
  ASSERT_TRUE(r.say("quit", "\r\n:"));
  // The index file was rebuilt without them.
  ASSERT_TRUE(r.say("join lounge/chat", "2 個のメッセージがあります。\r\nR(0):"));
  ASSERT_TRUE(r.say("bye", "bye"));
  EXPECT_EQ(pty::wait_exit(r.c), 0);
}

}  // namespace
