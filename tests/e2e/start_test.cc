// Start-up, the log-in and log-off imitation, options on the command line,
// "!" lines and output redirection, as a user at a terminal sees them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include <kvarversion.h>

#include "pty.h"

namespace {

const std::string title =
    "\nkVAR login (enter \"zel\"): zel\n\n"
    "================  K V A R    " KVAR_VERSION "  =================\n\n"
    "      ■■■■  ■■■■  ■\n"
    "            ■  ■        ■\n"
    "          ■    ■■■    ■\n"
    "        ■      ■        ■\n"
    "Ｓim  ■■■■  ■■■■  ■■■■\n"
    "\nOrvane Zel Offline Simulator \n"
    "----------------------------------------------------\n\n\n\n";
const std::string loaded = "";  // no conference table yet: nothing is reported

// Terminal output with the terminal's CR LF turned back into line feeds.
std::string lf(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++)
    if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
  return out;
}

struct session {
  pty::tmpdir dir;
  pty::child c;
  std::vector<std::string> env;
  session(const char *charset = "CP932") {
    env = pty::clean_env(dir.path, "C");
    pty::set_env(env, std::string("KVAR_CHARSET=") + charset);
  }
  bool start(std::vector<std::string> args) {
    args.insert(args.begin(), pty::kvar_bin());
    return pty::start(c, {.argv = args, .env = env, .dir = dir.path});
  }
  std::string all() { return lf(pty::output(c)); }
};

TEST(Startup, NoArgumentsShowsTitleMaskedNameAndPrompt) {
  session s;
  ASSERT_TRUE(s.start({}));
  ASSERT_TRUE(pty::wait_for(s.c, "\r\n:"));
  EXPECT_EQ(s.all(), title + "Name? xxxxxxxx\nPassword: \n" + loaded + ":");
  pty::type(s.c, "bye\r");
  EXPECT_EQ(pty::wait_exit(s.c), 0);
  std::string out = s.all();
  size_t off = out.find("bye\nOff at ");
  ASSERT_NE(off, std::string::npos) << out;
  // No greeting for the masked name; the calendar line, then the report.
  std::string rest = out.substr(off + 11);
  EXPECT_EQ(rest.substr(24), "\nTotal connect time for this session was 0 minutes.\n"
                             "Thank you for using KVAR! \n\nNO CARRIER\n");
}

TEST(Startup, NamedUserIsGreetedAndTitleCanBeSkipped) {
  session s;
  ASSERT_TRUE(s.start({"-Nguest"}));
  ASSERT_TRUE(pty::wait_for(s.c, "Password: \r\n"));
  EXPECT_NE(s.all().find("Name? guest\nPassword: \n"), std::string::npos);
  ASSERT_TRUE(pty::wait_for(s.c, ":"));
  pty::type(s.c, "by\r");
  EXPECT_EQ(pty::wait_exit(s.c), 0);
  EXPECT_NE(s.all().find("Goodbye..'guest'\nOff at "), std::string::npos);

  session t;
  ASSERT_TRUE(t.start({"-T-"}));
  ASSERT_TRUE(pty::wait_for(t.c, ":"));
  EXPECT_EQ(t.all(), loaded + ":");
  pty::type(t.c, "bye\r");
  EXPECT_EQ(pty::wait_exit(t.c), 0);
  EXPECT_EQ(t.all(), loaded + ":bye\n");
}

TEST(Startup, EmptyNameIsAskedUntilGiven) {
  session s;
  ASSERT_TRUE(s.start({"-T-", "-N"}));
  ASSERT_TRUE(pty::wait_for(s.c, "Name? "));
  pty::type(s.c, "\r");
  ASSERT_TRUE(pty::wait_for(s.c, "Name? "));
  pty::type(s.c, "taro\r");
  ASSERT_TRUE(pty::wait_for(s.c, ":"));
  pty::type(s.c, "bye\r");
  EXPECT_EQ(pty::wait_exit(s.c), 0);

  session eof;  // no name will come: the program ends cleanly
  ASSERT_TRUE(eof.start({"-N"}));
  ASSERT_TRUE(pty::wait_for(eof.c, "Name? "));
  pty::send_eof(eof.c);
  EXPECT_EQ(pty::wait_exit(eof.c), 0);
}

TEST(Startup, AutoQuitRunsNoDialogue) {
  session s;
  ASSERT_TRUE(s.start({"-Q", "join", "lounge"}));
  EXPECT_EQ(pty::wait_exit(s.c), 0);
  std::string out = s.all();
  EXPECT_EQ(out.find("\n:"), std::string::npos);  // no prompt at all
  EXPECT_NE(out.find("Password: \n" + loaded + "Off at "), std::string::npos);
}

TEST(Startup, UnknownOptionPrintsUsageAndEndsWithStatusOne) {
  for (const char *bad : {"-Y", "-"}) {
    session s;
    ASSERT_TRUE(s.start({"-T-", bad}));
    EXPECT_EQ(pty::wait_exit(s.c), 1) << bad;
    std::string out = s.all();
    EXPECT_EQ(out.rfind("Zel Simulator ver " KVAR_VERSION "\n\nUsage: kvar [-Idir ..options] [logfile..]\n\n", 0), 0u);
    EXPECT_NE(out.find("      -@file  : option file name\n\n"), std::string::npos);
  }
}

TEST(Dialogue, BangLinesRunTheCommandProcessor) {
  session s;
  ASSERT_TRUE(s.start({"-T-"}));
  ASSERT_TRUE(pty::wait_for(s.c, ":"));
  pty::type(s.c, "!echo hi-$((6*7))\r");
  ASSERT_TRUE(pty::wait_for(s.c, "hi-42"));
  ASSERT_TRUE(pty::wait_for(s.c, ":"));
  // A blank before "!" makes it an ordinary word, here a conference name.
  pty::type(s.c, " !echo no\r");
  ASSERT_TRUE(pty::wait_for(s.c, "!echo no という会議/分科会はありません。"));
  ASSERT_TRUE(pty::wait_for(s.c, ":"));
  pty::type(s.c, "bye\r");
  EXPECT_EQ(pty::wait_exit(s.c), 0);
  EXPECT_EQ(s.all().find("\nno\n"), std::string::npos);  // the processor never ran it
}

// A command processor that cannot be started loses the "!" line and the
// pipe's text: the user is told so once, with the program's name.
TEST(Dialogue, AMissingCommandProcessorIsToldOnce) {
  session s;
  pty::set_env(s.env, "COMSPEC=/nonexistent/sh");
  ASSERT_TRUE(s.start({"-T-"}));
  for (const char *line : {"!echo hi", "help | cat", "!echo again"}) {
    ASSERT_TRUE(pty::wait_for(s.c, ":")) << line;
    pty::type(s.c, std::string(line) + "\r");
  }
  ASSERT_TRUE(pty::wait_for(s.c, ":"));
  pty::type(s.c, "bye\r");
  EXPECT_EQ(pty::wait_exit(s.c), 0);
  std::string out = s.all();
  const std::string told = "COMSPEC=/nonexistent/sh: No such file or directory\n";
  size_t at = out.find(told);
  EXPECT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.find(told, at + 1), std::string::npos) << out;
}

TEST(Dialogue, OutputGoesToAFileOrThroughAPipe) {
  session s;
  ASSERT_TRUE(s.start({"-T-"}));
  ASSERT_TRUE(pty::wait_for(s.c, ":"));
  pty::type(s.c, "help >h.txt\r");
  ASSERT_TRUE(pty::wait_for(s.c, ":"));
  pty::type(s.c, "help >>h.txt\r");
  ASSERT_TRUE(pty::wait_for(s.c, ":"));
  pty::type(s.c, "help |sed -n 's/^BYe.*/piped/p'\r");
  ASSERT_TRUE(pty::wait_for(s.c, "piped"));
  ASSERT_TRUE(pty::wait_for(s.c, ":"));
  pty::type(s.c, "time >t.txt\r");  // "time" never uses the redirection
  ASSERT_TRUE(pty::wait_for(s.c, ":"));
  pty::type(s.c, "bye\r");
  EXPECT_EQ(pty::wait_exit(s.c), 0);

  std::string help = pty::read_file(s.dir.file("h.txt"));
  EXPECT_EQ(help.rfind("Join 会議[/分科会] ・・・・・ 会議に参加します。\r\n", 0), 0u);
  EXPECT_EQ(help.size() % 2, 0u);
  EXPECT_EQ(help.substr(0, help.size() / 2), help.substr(help.size() / 2));
  EXPECT_EQ(s.all().find("Join 会議"), std::string::npos);  // nothing of it on the screen
  EXPECT_FALSE(pty::file_exists(s.dir.file("~KVAR2.TMP")));
  EXPECT_TRUE(pty::file_exists(s.dir.file("t.txt")));
  EXPECT_EQ(pty::read_file(s.dir.file("t.txt")), "");
}

TEST(Dialogue, EndOfInputEndsAsByeDoes) {
  session s;
  ASSERT_TRUE(s.start({"-Nguest"}));
  ASSERT_TRUE(pty::wait_for(s.c, "\r\n:"));
  pty::send_eof(s.c);
  EXPECT_EQ(pty::wait_exit(s.c), 0);
  EXPECT_NE(s.all().find("Goodbye..'guest'\nOff at "), std::string::npos);
}

TEST(Dialogue, UnknownWordsAndMail) {
  session s;
  ASSERT_TRUE(s.start({"-T-", "-Iidx"}));
  ASSERT_TRUE(pty::wait_for(s.c, ":"));
  pty::type(s.c, "mail\r");
  ASSERT_TRUE(pty::wait_for(s.c, "申し訳ありませんが、mailは使えません。\r\n:"));
  pty::type(s.c, "nosuchconf\r");  // a bare word tries to join a conference
  ASSERT_TRUE(pty::wait_for(s.c, "nosuchconf という会議/分科会はありません。\r\n:"));
  pty::type(s.c, "join\r");
  ASSERT_TRUE(pty::wait_for(s.c, "入力が不適当です。\r\n:"));
  pty::type(s.c, "show p\r");
  ASSERT_TRUE(pty::wait_for(s.c, "入力が不適当です。\r\n:"));
  pty::type(s.c, "bye\r");
  EXPECT_EQ(pty::wait_exit(s.c), 0);
}

// A bare word names a conference whose name has trail bytes in A-Z (ア is
// 83 41), alone or with its topic.
TEST(Dialogue, BareWordJoinsAShiftJisName) {
  session s;
  pty::write_file(s.dir.file("A.LOG"),
                  "==========\r\nアニメ/chat 1, taro  Size: 10 bytes, Fri Jan 12 09:05:00 2001\r\n"
                  "----------\r\ntext\r\nR:\r\n");
  ASSERT_TRUE(s.start({"-T-", "-Iidx", "A.LOG"}));
  ASSERT_TRUE(pty::wait_for(s.c, ":"));
  const std::string joined = "アニメ/chat に参加。1 個のメッセージがあります。\r\nR(0):";
  for (const char *w : {"アニメ/chat", "アニメ/CHAT", "アニメ"}) {
    pty::type(s.c, std::string(w) + "\r");
    if (!strchr(w, '/')) {  // the conference alone asks for the topic
      ASSERT_TRUE(pty::wait_for(s.c, "分科会は：'chat'.\r\n分科会？")) << s.all();
      pty::type(s.c, "\r");
    }
    ASSERT_TRUE(pty::wait_for(s.c, joined)) << w << "\n" << s.all();
    pty::type(s.c, "quit\r");
    ASSERT_TRUE(pty::wait_for(s.c, "\r\n:"));
  }
  pty::type(s.c, "bye\r");
  EXPECT_EQ(pty::wait_exit(s.c), 0);
}

// The temporary directory keeps the second byte of its characters as it is
// (ッ is 83 62, ソ ends in 5C): the pipe's file is made inside it.
TEST(Dialogue, TemporaryDirectoryWithAShiftJisName) {
  for (const char *name : {"ッ", "ソ"}) {
    session s;
    std::string tmp = s.dir.file(name);
    ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
    pty::set_env(s.env, "TMP=" + tmp);
    ASSERT_TRUE(s.start({"-T-", "-Iidx"}));
    ASSERT_TRUE(pty::wait_for(s.c, ":"));
    pty::type(s.c, "help | readlink /proc/$$/fd/0 >where.txt\r");
    ASSERT_TRUE(pty::wait_for(s.c, "\r\n:"));
    pty::type(s.c, "bye\r");
    EXPECT_EQ(pty::wait_exit(s.c), 0);
    EXPECT_EQ(pty::read_file(s.dir.file("where.txt")), tmp + "/~KVAR2.TMP\n") << name;
  }
}

// ">" or ">>" without a name is no file: the output stays on the screen and
// nothing is reported.
TEST(Dialogue, EmptyRedirectionTargetLeavesTheOutputOnTheScreen) {
  session s;
  ASSERT_TRUE(s.start({"-T-"}));
  ASSERT_TRUE(pty::wait_for(s.c, ":"));
  for (const char *line : {"help >", "help >>"}) {
    pty::type(s.c, std::string(line) + "\r");
    ASSERT_TRUE(pty::wait_for(s.c, std::string(line) + "\r\nJoin 会議[/分科会] ・・・・・ 会議に参加します。\r\n"))
        << s.all();
    ASSERT_TRUE(pty::wait_for(s.c, "Help ・・・・・・・・・・・・ ヘルプメッセージを表示します。\r\n:")) << s.all();
  }
  pty::type(s.c, "bye\r");
  EXPECT_EQ(pty::wait_exit(s.c), 0);
  EXPECT_EQ(s.all().find("Is a directory"), std::string::npos) << s.all();
}

TEST(Charset, TitleIsConvertedForAUtf8TerminalAndRawOtherwise) {
  session u("UTF-8");
  ASSERT_TRUE(u.start({}));
  ASSERT_TRUE(pty::wait_for(u.c, "\r\n:"));
  EXPECT_NE(u.all().find(pty::to_utf8("Ｓim  ■ ■ ■ ■ ")), std::string::npos);
  pty::type(u.c, "bye\r");
  EXPECT_EQ(pty::wait_exit(u.c), 0);

  session raw;  // LANG=C and no KVAR_CHARSET: the bytes stay CP932
  raw.env = pty::clean_env(raw.dir.path, "C");
  ASSERT_TRUE(raw.start({}));
  ASSERT_TRUE(pty::wait_for(raw.c, "\r\n:"));
  EXPECT_NE(raw.all().find("Ｓim  ■■■■"), std::string::npos);
  pty::type(raw.c, "bye\r");
  EXPECT_EQ(pty::wait_exit(raw.c), 0);
}

}  // namespace

namespace {

TEST(Dialogue, OptionEditClsTimeAndShowHelp) {
  session s;
  pty::write_file(s.dir.file("ed.sh"), "#!/bin/sh\necho \"edit:$1\" > edited.txt\n");
  pty::set_env(s.env, "EDITOR=sh " + s.dir.file("ed.sh"));
  ASSERT_TRUE(s.start({"-T-", "-Iidx"}));
  ASSERT_TRUE(pty::wait_for(s.c, ":"));
  // Options apply up to the first word that is no option; 5 is then a
  // conference name to join.
  pty::type(s.c, "opt -mc -t- 5\r");
  ASSERT_TRUE(pty::wait_for(s.c, "5 という会議/分科会はありません。\r\n:"));
  pty::type(s.c, "opt\r");
  ASSERT_TRUE(pty::wait_for(s.c, "Title:      skip\r\n"));
  ASSERT_TRUE(pty::wait_for(s.c, "pagerMode:  internal (each cls)\r\n"));
  ASSERT_TRUE(pty::wait_for(s.c, "\r\n:"));
  pty::type(s.c, "ed\r");
  ASSERT_TRUE(pty::wait_for(s.c, ":"));
  pty::type(s.c, "cls\r");
  ASSERT_TRUE(pty::wait_for(s.c, "\x1b[;H\x1b[2J:"));
  pty::type(s.c, "time\r");
  ASSERT_TRUE(pty::wait_for(s.c, "\r\n:"));
  pty::type(s.c, "show ?\r");
  ASSERT_TRUE(pty::wait_for(s.c, "        Participants : 参加者一覧 (only entry level)\r\n:"));
  pty::type(s.c, "bye\r");
  EXPECT_EQ(pty::wait_exit(s.c), 0);
  EXPECT_EQ(pty::read_file(s.dir.file("edited.txt")), "edit:zelupld\n");
  // The calendar line of "time": weekday, month, day, time and year.
  std::string out = s.all();
  size_t t = out.find("time\n");
  ASSERT_NE(t, std::string::npos);
  std::string cal = out.substr(t + 5, 25);
  EXPECT_EQ(cal.size(), 25u);
  EXPECT_EQ(cal[3], ' ');
  EXPECT_EQ(cal[7], ' ');
  EXPECT_EQ(cal[13], ':');
  EXPECT_EQ(cal[24], '\n');
}

}  // namespace
