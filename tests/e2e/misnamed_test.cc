// Errors name their real cause: a log on the command line that is not there
// is not answered as a missing conference, and a message whose log has
// vanished names the log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "pty.h"

namespace {

std::string capture() {
  std::string s;
  for (int i = 1; i <= 2; i++)
    s += "==========\r\nlounge/chat " + std::to_string(i) +
         ", taro         Size:     7 bytes, Tue Oct  1 03:46:35 1996\r\n----------\r\ntext\r\n";
  return s + "R:\r\n";
}

struct place {
  pty::tmpdir d;
  std::vector<std::string> env;
  place() {
    env = pty::raw_env(d.path);
    mkdir(d.file("logs").c_str(), 0755);
    mkdir(d.file("SUB.LOG").c_str(), 0755);
    pty::write_file(d.file("logs/june.log"), capture());
    pty::write_file(d.file("A.LOG"), capture());
  }
  // Runs kvar with args; unless it is a batch run, says "bye" at the prompt.
  // Returns all it wrote.
  std::string run(std::vector<std::string> args, const std::string &prompt = "", int *rc = nullptr) {
    args.insert(args.begin(), {pty::kvar_bin(), "-T-", "-Iidx"});
    pty::child c;
    if (!pty::start(c, {.argv = args, .env = env, .dir = d.path})) return "not started";
    // A prompt at the start of a line: a drive's colon is none.
    if (!prompt.empty() && pty::wait_for(c, "\n" + prompt)) pty::type(c, "bye\r");
    int r = pty::wait_exit(c);
    if (rc) *rc = r;
    return pty::lf(pty::output(c));
  }
};

TEST(Misnamed, LogThatIsNotThereIsNoMissingConference) {
  place p;
  ASSERT_EQ(p.run({"-Q", "A.LOG"}).find("No such"), std::string::npos);  // lounge exists now
  const std::string noconf = " という会議/分科会はありません。\n";
  const std::string loaded = "1 confs loaded.                    \n";
  struct {
    std::vector<std::string> args;
    std::string want;  // what comes before the first prompt
  } cases[] = {
      {{"J:\\NOPE.LOG"}, "J:\\NOPE.LOG: No such file or directory\n"},  // an unmapped drive
      {{"NOPE.TXT", "lounge/chat"}, "NOPE.TXT: No such file or directory\n"},  // nothing of the rest runs
      {{"A.LOG", "Q:\\OLD\\B.LOG", "join", "lounge"}, "Q:\\OLD\\B.LOG: No such file or directory\n"},
      {{"SUB.LOG"}, "SUB.LOG: Is a directory\n"},
      {{"logs/june.log"},
       "logs/june.log: \"/\" を含む名前は会議/分科会の名前です。ログは \\ で区切って指定してください。\n"},
      {{p.d.file("logs/june.log")},
       p.d.file("logs/june.log") +
           ": \"/\" を含む名前は会議/分科会の名前です。ログは \\ で区切って指定してください。\n"},
      // Words that do not look like files are conferences as before.
      {{"nosuch"}, "nosuch" + noconf},
      {{"nosuch/topic"}, "nosuch/topic" + noconf},
      {{"lounge/chat"}, "lounge/chat に参加。2 個のメッセージがあります。\n"},
  };
  for (const auto &t : cases) {
    std::string prompt = t.want.find("に参加。") != std::string::npos ? "R(0):" : ":";
    EXPECT_EQ(p.run(t.args, prompt), loaded + t.want + prompt + "bye\n") << t.args[0];
  }
  // A batch run says it too.
  int rc;
  EXPECT_EQ(p.run({"-Q", "J:\\NOPE.LOG"}, "", &rc), loaded + "J:\\NOPE.LOG: No such file or directory\n");
  EXPECT_EQ(rc, 0);
}

TEST(Misnamed, MessageOfAVanishedLogNamesTheLogOnce) {
  place p;
  pty::set_env(p.env, "KVAR_DRIVE_L=" + p.d.path);
  ASSERT_EQ(p.run({"-Q", "L:\\A.LOG"}).find("No such"), std::string::npos);
  // The next run has no drive L:.
  p.env.pop_back();
  pty::child c;
  ASSERT_TRUE(pty::start(c, {.argv = {pty::kvar_bin(), "-T-", "-Iidx", "lounge/chat"}, .env = p.env,
                             .dir = p.d.path}));
  ASSERT_TRUE(pty::wait_for(c, "R(0):"));
  for (const char *line : {"1\r", "2\r", "1 to 2\r"}) {
    pty::type(c, line);
    ASSERT_TRUE(pty::wait_for(c, "):")) << line;
  }
  pty::type(c, "bye\r");
  EXPECT_EQ(pty::wait_exit(c), 0);
  std::string out = pty::lf(pty::output(c));
  const std::string named = "L:\\A.LOG: No such file or directory\n";
  size_t at = out.find("R(0):1\n" + named + "1 番というメッセージはありません。\n");
  EXPECT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.find(named, at + 10), std::string::npos) << "named once:\n" << out;
  EXPECT_NE(out.find("):2\n2 番というメッセージはありません。\n"), std::string::npos) << out;
}

}  // namespace
