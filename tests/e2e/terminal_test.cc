// At home on a modern terminal: the charset a locale names, the width of
// characters a UTF-8 terminal draws narrow, as a user at a terminal meets
// them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>

#include <string>
#include <vector>

#include "pty.h"

namespace {

// The start-up logo's rows as a CP932 screen shows them.
const std::vector<std::string> logo = {
    "      ■■■■  ■■■■  ■",
    "            ■  ■        ■",
    "          ■    ■■■    ■",
    "        ■      ■        ■",
    "Ｓim  ■■■■  ■■■■  ■■■■",
};

struct term {
  pty::tmpdir dir;
  pty::child c;
  std::vector<std::string> env;
  explicit term(const char *lang) { env = pty::clean_env(dir.path, lang); }
  bool start(std::vector<std::string> args, bool ambiwide = false) {
    args.insert(args.begin(), pty::kvar_bin());
    return pty::start(c, {.argv = args, .env = env, .dir = dir.path, .ambiwide = ambiwide});
  }
  // The rows of the screen from the one that holds text.
  std::vector<std::string> rows_from(const std::string &text, size_t n, bool cp932) {
    std::vector<std::string> s = pty::screen(c, cp932);
    for (size_t i = 0; i < s.size(); i++)
      if (s[i].find(text) != std::string::npos)
        return std::vector<std::string>(s.begin() + i, s.begin() + std::min(s.size(), i + n));
    ADD_FAILURE() << "no " << text << " on the screen:\n" << pty::join(s);
    return {};
  }
  int bye() {
    pty::type(c, "bye\r");
    return pty::wait_exit(c);
  }
  // Waits for text; returns what came before it since the last wait.
  std::string upto(const std::string &text) {
    size_t from = c.mark;
    if (!pty::wait_for(c, text)) {
      ADD_FAILURE() << "no \"" << text << "\" in:\n" << c.out.substr(from);
      return "";
    }
    return c.out.substr(from, c.mark - from - text.size());
  }
  void raw() { EXPECT_TRUE(pty::wait_keys(c)) << "no key is read"; }
};

// One topic, lounge/long, whose message 1 has 100 numbered lines.
std::string long_capture() {
  std::string log = "==========\r\nlounge/long 1, taro  Size: 10 bytes, Fri Jan 12 09:05:00 2001\r\n"
                    "----------\r\n";
  for (int i = 1; i <= 100; i++) log += "line " + std::to_string(i) + "\r\n";
  return log + "R:\r\n";
}

// lounge/long 1-5, each of 40 lines; lounge/chat 1-10, each of one line.
std::string topics_capture() {
  std::string log;
  auto msg = [&](const std::string &topic, int n, int lines) {
    log += "==========\r\nlounge/" + topic + " " + std::to_string(n) +
           ", taro  Size: 10 bytes, Fri Jan 12 09:05:00 2001\r\n----------\r\n";
    for (int i = 1; i <= lines; i++) log += topic + " " + std::to_string(n) + " line " + std::to_string(i) + "\r\n";
    log += "R:\r\n";
  };
  for (int n = 1; n <= 5; n++) msg("long", n, 40);
  for (int n = 1; n <= 10; n++) msg("chat", n, 1);
  return log;
}

// A session on topics_capture in a terminal of 80x24, the window 80*22.
struct reading : term {
  reading() : term("C") {
    pty::set_env(env, "KVAR_CHARSET=CP932");
    pty::set_env(env, "EDITOR=" + dir.file("ed"));
    pty::write_file(dir.file("ed"), "#!/bin/sh\nprintf 'hello\\n' >> \"$1\"\n");
    chmod(dir.file("ed").c_str(), 0755);
    pty::write_file(dir.file("A.LOG"), topics_capture());
  }
  bool open(std::vector<std::string> args) {
    std::vector<std::string> argv = {pty::kvar_bin(), "-T-", "-Iidx"};
    argv.insert(argv.end(), args.begin(), args.end());
    return pty::start(c, {.argv = argv, .env = env, .dir = dir.path, .rows = 24});
  }
};

// The last numbered line shown in text.
int last_line(const std::string &text) {
  size_t p = text.rfind("line ");
  return p == std::string::npos ? 0 : atoi(text.c_str() + p + 5);
}

// A locale that is named but not installed, as ja_JP.UTF-8 often is: its
// name decides.
TEST(Locale, AMissingLocaleIsTakenByItsName) {
  struct {
    const char *lang;
    bool utf8;
  } cases[] = {{"ja_JP.UTF-8", true}, {"de_DE.utf8", true}, {"ja_JP.eucJP", false}};
  for (auto &k : cases) {
    term t(k.lang);
    ASSERT_TRUE(t.start({"-Nguest"}));
    ASSERT_TRUE(pty::wait_for(t.c, "\r\n:")) << k.lang;
    std::string out = pty::output(t.c);
    bool as_utf8 = out.find(pty::to_utf8("Ｓim")) != std::string::npos;
    bool as_cp932 = out.find("Ｓim") != std::string::npos;
    EXPECT_EQ(as_utf8, k.utf8) << k.lang;
    EXPECT_EQ(as_cp932, !k.utf8) << k.lang;
    EXPECT_EQ(t.bye(), 0);
  }
}

// On a UTF-8 terminal that draws ■ one column wide, the logo keeps the
// columns the PC gave it; a terminal set to draw such characters wide is
// told so with KVAR_AMBIWIDTH=2, and a file gets the text unpadded.
TEST(Width, AmbiguousCharactersKeepTheirTwoColumns) {
  term narrow("C.UTF-8");
  ASSERT_TRUE(narrow.start({"-Nguest"}));
  ASSERT_TRUE(pty::wait_for(narrow.c, "\r\n:"));
  std::vector<std::string> want;
  for (const std::string &row : logo) want.push_back(pty::to_utf8(row));
  std::vector<std::string> padded = {
      "      ■ ■ ■ ■   ■ ■ ■ ■   ■",
      "            ■   ■         ■",
      "          ■     ■ ■ ■     ■",
      "        ■       ■         ■",
      "Ｓim  ■ ■ ■ ■   ■ ■ ■ ■   ■ ■ ■ ■",
  };
  for (std::string &row : padded) row = pty::to_utf8(row);
  // Drawn narrow, each ■ and its blank take the two columns of a ■ drawn
  // wide: the rows line up as on the PC.
  EXPECT_EQ(narrow.rows_from(pty::to_utf8("      ■ ■"), 5, false), padded);
  EXPECT_EQ(narrow.bye(), 0);

  term wide("C.UTF-8");
  pty::set_env(wide.env, "KVAR_AMBIWIDTH=2");
  ASSERT_TRUE(wide.start({"-Nguest"}, true));
  ASSERT_TRUE(pty::wait_for(wide.c, "\r\n:"));
  EXPECT_EQ(wide.rows_from(pty::to_utf8("      ■■"), 5, false), want);
  EXPECT_EQ(wide.bye(), 0);

  term file("C.UTF-8");
  std::string cmd = "'" + pty::kvar_bin() + "' -Nguest 2>err.txt </dev/null";
  ASSERT_TRUE(pty::start(file.c, {.argv = {"/bin/sh", "-c", cmd}, .env = file.env, .dir = file.dir.path}));
  EXPECT_EQ(pty::wait_exit(file.c), 0);
  std::string err = pty::read_file(file.dir.file("err.txt"));
  EXPECT_NE(err.find(pty::to_utf8(logo[4] + "\n")), std::string::npos) << err;
}

// Without -W the window is the terminal's size, less the two rows the
// service kept, and follows it when it is resized; a -W fixes it.
TEST(Window, FollowsTheTerminalUnlessFixed) {
  term t("C");
  pty::set_env(t.env, "KVAR_CHARSET=CP932");
  pty::write_file(t.dir.file("A.LOG"), long_capture());
  std::vector<std::string> argv = {pty::kvar_bin(), "-T-", "-Iidx", "A.LOG", "lounge/long"};
  ASSERT_TRUE(pty::start(t.c, {.argv = argv, .env = t.env, .dir = t.dir.path, .rows = 40, .cols = 120}));
  t.upto("R(0):");
  pty::type(t.c, "opt\r");
  t.upto("Windowsize: 120*38\r\n");
  t.upto("R(0):");
  // The pager fills the 38 rows: the header's three lines, 34 of text and
  // its prompt.
  pty::type(t.c, "1\r");
  std::string first = t.upto("---- more ----");
  EXPECT_EQ(last_line(first), 34) << first;
  t.raw();
  // Resized while it waits, the next screenful has the new height: 18 more
  // lines from the prompt's row.
  ASSERT_TRUE(pty::resize(t.c, 20, 100));
  pty::type(t.c, "\r");
  std::string second = t.upto("---- more ----");
  EXPECT_EQ(last_line(second), 34 + 18) << second;
  t.raw();
  pty::type(t.c, "\x1b");
  t.upto("R(1):");
  ASSERT_TRUE(pty::resize(t.c, 30, 90));
  pty::type(t.c, "opt\r");
  t.upto("Windowsize: 90*28\r\n");
  t.upto("R(1):");
  EXPECT_EQ(t.bye(), 0);

  term f("C");
  pty::set_env(f.env, "KVAR_CHARSET=CP932");
  pty::set_env(f.env, "KVAR=-W80*22");
  ASSERT_TRUE(pty::start(f.c, {.argv = {pty::kvar_bin(), "-T-"}, .env = f.env, .dir = f.dir.path,
                               .rows = 40, .cols = 120}));
  f.upto(":");
  ASSERT_TRUE(pty::resize(f.c, 30, 90));
  pty::type(f.c, "opt\r");
  f.upto("Windowsize: 80*22\r\n");
  f.upto(":");
  EXPECT_EQ(f.bye(), 0);
}

// Ctrl-C at a prompt throws away the line typed and prompts again, at
// either level; the session goes on.
TEST(Signals, CtrlCAtAPromptDropsTheLine) {
  reading r;
  ASSERT_TRUE(r.open({"A.LOG", "lounge/chat"}));
  r.upto("R(0):");
  pty::type(r.c, "quit\r");
  r.upto("\r\n:");
  pty::type(r.c, "join lou");
  r.upto("join lou");
  pty::type(r.c, "\x03");  // the terminal's interrupt key
  r.upto("\r\n:");
  pty::type(r.c, "join lounge/chat\r");
  r.upto("R(0):");
  pty::type(r.c, "7");
  r.upto("7");  // echoed: the terminal holds it
  pty::send_signal(r.c, SIGINT);
  r.upto("\r\nR(0):");
  pty::type(r.c, "\r");
  EXPECT_NE(r.upto("R(1):").find("lounge/chat 1, taro"), std::string::npos) << "the 7 was dropped";
  EXPECT_EQ(r.bye(), 0);
}

// Ctrl-Z at a prompt stops the program; the shell then puts the terminal
// back in its own mode.  Brought back with fg, the line editor has the
// terminal again (Ctrl-L reaches it at once) and shows its prompt again.
TEST(Signals, StoppedAtAPromptAndContinuedEditsAgain) {
  reading r;
  ASSERT_TRUE(r.open({"A.LOG", "lounge/chat"}));
  r.upto("R(0):");
  pty::type(r.c, "quit\r");
  r.upto("\r\n:");
  pty::type(r.c, "sh");
  r.upto("sh");
  // SIGSTOP: the kernel drops a SIGTSTP to this session of its own.
  ASSERT_TRUE(pty::send_signal(r.c, SIGSTOP));
  std::string stat = "/proc/" + std::to_string(r.c.pid) + "/stat";
  for (int i = 0; i < 500 && pty::read_file(stat).find(") T ") == std::string::npos; i++) usleep(10000);
  ASSERT_NE(pty::read_file(stat).find(") T "), std::string::npos) << "stopped";
  struct termios t;
  ASSERT_EQ(tcgetattr(r.c.fd, &t), 0);
  t.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
  t.c_iflag |= ICRNL;
  ASSERT_EQ(tcsetattr(r.c.fd, TCSANOW, &t), 0);
  ASSERT_TRUE(pty::send_signal(r.c, SIGCONT));
  r.upto(":sh");  // the prompt and the line so far, again
  pty::type(r.c, "\x0c");
  r.upto(":sh");
  pty::drain(r.c, 200);
  EXPECT_EQ(pty::screen(r.c, true)[0], ":sh") << pty::join(pty::screen(r.c, true));
  pty::type(r.c, "ow\r");
  EXPECT_NE(r.upto("\r\n:").find("lounge"), std::string::npos);
  EXPECT_EQ(r.bye(), 0);
}

// Ctrl-C during a range stops it at the next message, whether it comes as a
// signal or as a key at the pager; at a one-key question it cancels.
TEST(Signals, CtrlCStopsTheWorkAndReturnsToThePrompt) {
  reading r;
  ASSERT_TRUE(r.open({"A.LOG", "lounge/long"}));
  r.upto("R(0):");
  pty::type(r.c, "1 to 5\r");
  r.upto("---- more ----");
  r.raw();
  pty::type(r.c, "\x03");  // a key, since the pager reads keys
  EXPECT_EQ(r.upto("R(1):").find("lounge/long 2,"), std::string::npos);
  pty::type(r.c, "2 to 5\r");
  r.upto("---- more ----");
  r.raw();
  pty::send_signal(r.c, SIGINT);
  EXPECT_EQ(r.upto("R(2):").find("lounge/long 3,"), std::string::npos);
  // The session goes on as before.
  pty::type(r.c, "3 to 4\r");
  r.upto("---- more ----");
  r.raw();
  pty::type(r.c, "\x1b");
  r.upto("---- more ----");
  r.raw();
  pty::type(r.c, "\x1b");
  r.upto("R(4):");

  pty::type(r.c, "say\r");
  r.upto("書き込みますか?。(y/n) >");
  r.raw();
  pty::type(r.c, "\x03");
  EXPECT_EQ(r.upto("R(4):"), "N\r\n中止します。\r\n");
  EXPECT_FALSE(pty::file_exists(r.dir.file("zelupld")));
  EXPECT_EQ(r.bye(), 0);
}

// SIGHUP (the terminal closed) and SIGTERM end the run as "bye" does: the
// reading position is there in the next run, also when the signal came
// while a range was at the pager.  The terminal is left as it was.
TEST(Signals, HangupAndTermKeepTheReadingPosition) {
  for (int sig : {SIGTERM, SIGHUP}) {
    reading r;
    ASSERT_TRUE(r.open({"A.LOG", "lounge/chat"}));
    r.upto("R(0):");
    pty::type(r.c, "5\r");
    r.upto("R(5):");
    if (sig == SIGHUP) {
      pty::hangup(r.c);
    } else {
      pty::send_signal(r.c, sig);
    }
    EXPECT_EQ(pty::wait_exit(r.c), -sig) << sig;

    pty::child next;
    std::vector<std::string> argv = {pty::kvar_bin(), "-T-", "-Iidx", "lounge/long"};
    ASSERT_TRUE(pty::start(next, {.argv = argv, .env = r.env, .dir = r.dir.path, .rows = 24}));
    ASSERT_TRUE(pty::wait_for(next, "R(0):")) << next.out;
    pty::type(next, "join lounge/chat\r");
    EXPECT_TRUE(pty::wait_for(next, "R(5):")) << sig << next.out;
    pty::type(next, "quit\r");
    ASSERT_TRUE(pty::wait_for(next, ":"));
    pty::type(next, "join lounge/long\r");
    ASSERT_TRUE(pty::wait_for(next, "R(0):"));
    pty::type(next, "2 to 5\r");
    ASSERT_TRUE(pty::wait_for(next, "---- more ----"));
    pty::type(next, "\x1b");
    ASSERT_TRUE(pty::wait_for(next, "lounge/long 3,"));
    ASSERT_TRUE(pty::wait_for(next, "---- more ----"));
    ASSERT_TRUE(pty::wait_keys(next));
    pty::send_signal(next, SIGTERM);
    EXPECT_EQ(pty::wait_exit(next), -SIGTERM);
    struct termios t;
    ASSERT_TRUE(pty::get_termios(next, t));
    EXPECT_TRUE((t.c_lflag & ICANON) && (t.c_lflag & ECHO)) << "the terminal is restored";

    pty::child last;
    argv = {pty::kvar_bin(), "-T-", "-Iidx", "lounge/long"};
    ASSERT_TRUE(pty::start(last, {.argv = argv, .env = r.env, .dir = r.dir.path, .rows = 24}));
    EXPECT_TRUE(pty::wait_for(last, "R(3):")) << "the message the range stood at" << last.out;
    pty::type(last, "bye\r");
    EXPECT_EQ(pty::wait_exit(last), 0);
  }
}

// A signal while the scan of several logs waits (the last log is a FIFO
// that no one writes): the logs scanned are kept and recorded, and after
// Ctrl-C the dialogue begins.
TEST(Signals, AScanStoppedKeepsTheLogsItFiled) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    reading r;
    pty::write_file(r.dir.file("B.LOG"), "==========\r\nlounge/chat 11, hana  Size: 10 bytes, Fri Jan 12 "
                                        "09:05:00 2001\r\n----------\r\nfrom b\r\nR:\r\n");
    ASSERT_EQ(mkfifo(r.dir.file("C.LOG").c_str(), 0644), 0);
    ASSERT_TRUE(r.open({"-Nx", "A.LOG", "B.LOG", "C.LOG", "lounge/chat"}));
    // A.LOG and B.LOG are filed once the run waits to open the FIFO.
    // Where the kernel does not name the wait, the same openat seen twice
    // 10 ms apart is one that waits: any other open is done long before.
    std::string proc = "/proc/" + std::to_string(r.c.pid) + "/";
    std::string before;
    for (int i = 0; i < 1000; i++) {
      std::string now = pty::read_file(proc + "syscall");
      if (pty::read_file(proc + "wchan") == "wait_for_partner" || (now.rfind("257 ", 0) == 0 && now == before))
        break;
      before = now;
      usleep(10000);
    }
    if (sig == SIGHUP) {
      pty::hangup(r.c);
    } else {
      pty::send_signal(r.c, sig);
    }
    if (sig == SIGINT) {
      r.upto(":");  // the rest of the command line is passed over
      pty::type(r.c, "join lounge/chat\r");
      r.upto("R(0):");
      EXPECT_EQ(r.bye(), 0);
    } else {
      EXPECT_EQ(pty::wait_exit(r.c), -sig);
    }
    std::string table = pty::read_file(r.dir.file("IDX/!KVARLOG.DAT"));
    EXPECT_NE(table.find("A.LOG"), std::string::npos) << sig << " " << table;
    EXPECT_NE(table.find("B.LOG"), std::string::npos) << sig << " " << table;

    pty::child next;
    std::vector<std::string> argv = {pty::kvar_bin(), "-T-", "-Iidx", "lounge/chat", "11"};
    ASSERT_TRUE(pty::start(next, {.argv = argv, .env = r.env, .dir = r.dir.path, .rows = 24}));
    EXPECT_TRUE(pty::wait_for(next, "from b")) << sig << next.out;
    ASSERT_TRUE(pty::wait_for(next, "R(11):"));
    pty::type(next, "bye\r");
    EXPECT_EQ(pty::wait_exit(next), 0);
  }
}

// The command prompts edit lines on a terminal: the lines typed come back
// with the up key, also in the next run; Japanese is edited as characters
// of the terminal's charset and becomes CP932 after Return.
TEST(Editing, HistoryAcrossRunsAndCharactersAtThePrompts) {
  term t("C.UTF-8");
  pty::write_file(t.dir.file("A.LOG"), topics_capture());
  std::vector<std::string> argv = {pty::kvar_bin(), "-T-", "-Iidx", "A.LOG", "lounge/chat"};
  ASSERT_TRUE(pty::start(t.c, {.argv = argv, .env = t.env, .dir = t.dir.path}));
  t.upto("R(0):");
  pty::type(t.c, "quit\r");
  t.upto("\r\n:");
  pty::type(t.c, "join lounge/long\r");
  t.upto("R(0):");
  pty::type(t.c, "quit\r");
  t.upto("\r\n:");
  EXPECT_EQ(t.bye(), 0);

  pty::child c;
  argv = {pty::kvar_bin(), "-T-", "-Iidx"};
  ASSERT_TRUE(pty::start(c, {.argv = argv, .env = t.env, .dir = t.dir.path}));
  ASSERT_TRUE(pty::wait_for(c, "loaded."));
  ASSERT_TRUE(pty::wait_for(c, ":"));
  for (int i = 0; i < 3; i++) pty::press(c, pty::key::up);  // bye, quit, join lounge/long
  ASSERT_TRUE(pty::wait_for(c, "join lounge/long")) << c.out;
  pty::press(c, pty::key::enter);
  ASSERT_TRUE(pty::wait_for(c, pty::to_utf8("lounge/long に参加。"))) << c.out;
  ASSERT_TRUE(pty::wait_for(c, "R(0):"));

  // Backspace takes back the whole 京, both of its columns.
  pty::type(c, pty::to_utf8("search 東京"));
  ASSERT_TRUE(pty::wait_for(c, pty::to_utf8("京")));
  pty::press(c, pty::key::backspace);
  pty::type(c, "x");
  ASSERT_TRUE(pty::wait_for(c, "x"));
  std::vector<std::string> s = pty::screen(c, false);
  EXPECT_NE(pty::join(s).find(pty::to_utf8("R(0):search 東x\n")), std::string::npos) << pty::join(s);
  pty::press(c, pty::key::enter);
  EXPECT_TRUE(pty::wait_for(c, pty::to_utf8("'東x'は見つかりませんでした。"))) << c.out;
  ASSERT_TRUE(pty::wait_for(c, "R(0):"));
  // Ctrl-D on an empty line ends the dialogue, on a line of its own.
  pty::send_eof(c);
  EXPECT_EQ(pty::wait_exit(c), 0);
  EXPECT_EQ(pty::since_mark(c), "\r\n");
}

}  // namespace
