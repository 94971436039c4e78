// The editor, the text viewer and a pipe's filter are programs of the host:
// on a UTF-8 terminal they get UTF-8 files, and what the editor writes comes
// back as the right Shift-JIS bytes.  One that cannot be run is said so once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "need.h"
#include "pty.h"

namespace {

const char HEAD1[] = "lounge/chat 1, taro         Size:    18 bytes, Tue Oct  1 03:46:35 1996";
const char TEXT1[] = "東京の○と■です\r\n";  // ambiguous-width characters too
const char HEAD2[] = "lounge/chat 2, hanako       Size:    10 bytes, Tue Oct  1 03:50:00 1996";
const char TEXT2[] = "大阪から\r\n";

std::string capture() {
  return std::string("==========\r\n") + HEAD1 + "\r\n----------\r\n" + TEXT1 + "==========\r\n" + HEAD2 +
         "\r\n----------\r\n" + TEXT2 + "R:\r\n";
}

const std::string ASK = "コメント先を取り込みますか?。(引用文字を入力) >";
const std::string CONFIRM = "書き込みますか?。(y/n) >";

struct run {
  pty::tmpdir d;
  pty::child c;
  std::vector<std::string> env;
  bool utf8;
  // lang "C.UTF-8" makes the terminal UTF-8 by the locale; "C" keeps it raw.
  explicit run(const char *lang = "C.UTF-8") : utf8(std::string(lang) != "C") {
    env = pty::clean_env(d.path, lang);
    pty::write_file(d.file("A.LOG"), capture());
  }
  void script(const std::string &name, const std::string &body, mode_t mode = 0755) {
    pty::write_file(d.file(name), "#!/bin/sh\n" + body);
    chmod(d.file(name).c_str(), mode);
  }
  bool start(std::vector<std::string> args = {}) {
    std::vector<std::string> argv = {pty::kvar_bin(), "-T-", "-Iidx", "-W80*22", "A.LOG", "lounge/chat"};
    argv.insert(argv.end(), args.begin(), args.end());
    return pty::start(c, {.argv = argv, .env = env, .dir = d.path}) && wait("R(0):");
  }
  // The terminal's form of a text of the program.
  std::string term(const std::string &cp932) {
    std::string s;
    for (char ch : utf8 ? pty::to_utf8(cp932) : cp932) {
      if (ch == '\n') s += '\r';
      s += ch;
    }
    return s;
  }
  bool wait(const std::string &cp932) { return pty::wait_for(c, term(cp932)); }
  // Types a line once the prompt is there; waits for what must follow.
  bool say(const std::string &cp932, const std::string &then) {
    return pty::type(c, term(cp932) + "\r") && wait(then);
  }
  // Presses a key at a one-key question, once the terminal reads keys.
  void key(const std::string &bytes) {
    pty::wait_keys(c);
    pty::type(c, bytes);
  }
  // All the terminal showed, in the program's charset.
  std::string shown() {
    std::string s = pty::lf(pty::output(c));
    return utf8 ? pty::to_cp932(s) : s;
  }
  std::string file(const char *name) { return pty::read_file(d.file(name)); }
  int bye() {
    pty::type(c, "bye\r");
    return pty::wait_exit(c);
  }
};

// The quoted comment as the upload file holds it, in CP932 with CR LF.
std::string quoted_entry(const std::string &added) {
  return std::string("join lounge/chat cl com 1\r\n> ==========\r\n> ") + HEAD1 +
         "\r\n> ----------\r\n> " + TEXT1 + added + ".\r\na\r\n";
}

TEST(Editor, GetsUtf8AndItsJapaneseLandsAsShiftJis) {
  run r;
  // The editor keeps what it was given, proves it is UTF-8, and adds a line
  // of Japanese and one with two characters Shift-JIS has no code for.
  r.script("ed", "cp \"$1\" given.txt\n"
                 "iconv -f UTF-8 -t UTF-8 \"$1\" >/dev/null && echo utf8 > check.txt\n"
                 "printf '\\346\\235\\261\\344\\272\\254\\343\\201\\253\\350\\277\\224\\344\\277\\241\\n' >> \"$1\"\n"
                 "printf 'caf\\303\\251 \\360\\237\\230\\200 \\343\\200\\223\\n' >> \"$1\"\n");
  pty::set_env(r.env, "EDITOR=" + r.d.file("ed"));
  ASSERT_TRUE(r.start());
  ASSERT_TRUE(r.say("comment 1", ASK));
  ASSERT_TRUE(r.say("> ", "個を〓に"));
  // The marks are told of before the question, which is asked as before.
  ASSERT_TRUE(r.wait(CONFIRM));
  EXPECT_NE(r.shown().find("シフトJISにない文字 2 個を〓にしました。\n" + CONFIRM), std::string::npos) << r.shown();
  r.key("y");
  ASSERT_TRUE(r.wait("コメントを追加しました。\nR(0):"));
  EXPECT_EQ(r.bye(), 0);

  EXPECT_EQ(r.file("check.txt"), "utf8\n");
  // The quotation reached the editor as UTF-8 lines with host line ends and
  // no padding after the ambiguous-width characters.
  std::string want_given = std::string("> ==========\n> ") + HEAD1 + "\n> ----------\n> " +
                           pty::to_utf8("東京の○と■です") + "\n";
  EXPECT_EQ(r.file("given.txt"), want_given);
  // 東京に返信 and "caf〓 〓 〓": é and the emoji became geta marks, the geta
  // mark typed as such stayed one and was not counted.
  EXPECT_EQ(r.file("zelupld"), quoted_entry("東京に返信\r\ncaf\x81\xAC \x81\xAC \x81\xAC\r\n"));
  EXPECT_FALSE(pty::file_exists(r.d.file("~KVAR1.TMP")));
}

// "edit", "order" and "seek" hand their stored files over as composing does:
// the editor reads UTF-8; what it changes comes back as Shift-JIS with CR LF,
// in one step; a file it leaves alone stays byte for byte; "seek" opens at
// the message's line where the editor takes "+N".
TEST(Editor, StoredFilesAreHandedOverConverted) {
  run r;
  // Saves what it got and its arguments; appends what add.txt holds.
  r.script("ed", "n=$#; eval f=\\${$n}; echo \"$*\" >> args.txt; cp \"$f\" \"given$n.txt\"\n"
                 "[ -f add.txt ] && cat add.txt >> \"$f\"; true\n");
  mkdir(r.d.file("bin").c_str(), 0755);
  pty::write_file(r.d.file("bin/vim"), "#!/bin/sh\nexec \"$(dirname \"$0\")/../ed\" \"$@\"\n");
  chmod(r.d.file("bin/vim").c_str(), 0755);
  pty::set_env(r.env, "EDITOR=" + r.d.file("ed"));
  pty::set_env(r.env, "PATH=" + r.d.path + "/bin:/usr/bin:/bin");
  const std::string old = std::string("join lounge/chat cl say\r\n") + "大阪\r\n.\r\na\r\n";
  pty::write_file(r.d.file("zelupld"), old);
  ASSERT_TRUE(r.start());
  // Left alone: not a byte changes.
  ASSERT_TRUE(r.say("edit", "R(0):"));
  EXPECT_EQ(r.file("given1.txt"), pty::to_utf8("join lounge/chat cl say\n大阪\n.\na\n"));
  EXPECT_EQ(r.file("zelupld"), old);
  // Added to: UTF-8 back to Shift-JIS, the emoji as a geta mark, counted.
  pty::write_file(r.d.file("add.txt"), pty::to_utf8("東京\n") + "\xF0\x9F\x98\x80\n");
  ASSERT_TRUE(r.say("edit", "個を〓にしました。"));
  ASSERT_TRUE(r.wait("R(0):"));
  EXPECT_EQ(r.file("zelupld"), old + "東京\r\n\x81\xAC\r\n");
  EXPECT_NE(r.shown().find("シフトJISにない文字 1 個を〓にしました。\n"), std::string::npos);
  // The topic file too; left alone it stays as it was.
  unlink(r.d.file("add.txt").c_str());
  ASSERT_TRUE(r.say("1", "R(1):"));
  std::string cnf;
  for (const auto &e : std::filesystem::recursive_directory_iterator(r.d.path))
    if (e.path().extension() == ".CNF") cnf = e.path().string();
  ASSERT_FALSE(cnf.empty());
  ASSERT_TRUE(r.say("order", "R(1):"));
  std::string topics = pty::read_file(cnf);
  EXPECT_NE(topics.find("#00 chat"), std::string::npos) << topics;
  EXPECT_EQ(r.file("given1.txt"), pty::lf(topics));
  // The log, for looking at: UTF-8 and the message's line.
  pty::set_env(r.env, "EDITOR=vim");
  ASSERT_TRUE(r.say("opt -Evim", "R(1):"));
  ASSERT_TRUE(r.say("2", "R(2):"));
  ASSERT_TRUE(r.say("seek", "R(2):"));
  EXPECT_EQ(r.bye(), 0);
  std::string given = r.file("given2.txt");
  EXPECT_EQ(given, pty::to_utf8(pty::lf(capture())));
  std::string args = r.file("args.txt");
  EXPECT_NE(args.find("+5 ~KVAR3.TMP\n"), std::string::npos) << args;
  EXPECT_EQ(r.file("A.LOG"), capture());
  EXPECT_FALSE(pty::file_exists(r.d.file("~KVAR3.TMP")));
}

// What the editor wrote cannot be put in the upload file's place (its
// directory is not there): the text is kept where the editor left it, and
// the report says where, as composing does.
TEST(Editor, AnEditThatCannotBePutBackIsKept) {
  run r;
  r.script("ed", "echo kept >> \"$1\"\n");
  pty::set_env(r.env, "EDITOR=" + r.d.file("ed"));
  ASSERT_TRUE(r.start({"-Unodir\\zelupld"}));
  ASSERT_TRUE(r.say("edit", "R(0):"));
  std::string s = r.shown();
  EXPECT_NE(s.find("書き込めませんでした。テキストは ~KVAR3.TMP に残してあります。\n"), std::string::npos) << s;
  EXPECT_EQ(r.file("~KVAR3.TMP"), "kept\r\n");
  EXPECT_EQ(r.bye(), 1);
}

TEST(Editor, RawTerminalKeepsTheFileAsItIs) {
  run r("C");
  r.script("ed", "cp \"$1\" given.txt\nprintf '\\223\\214\\213\\236\\n' >> \"$1\"\n");  // 東京 in CP932
  pty::set_env(r.env, "EDITOR=" + r.d.file("ed"));
  ASSERT_TRUE(r.start());
  ASSERT_TRUE(r.say("comment 1", ASK));
  ASSERT_TRUE(r.say("> ", CONFIRM));
  r.key("y");
  ASSERT_TRUE(r.wait("R(0):"));
  EXPECT_EQ(r.bye(), 0);
  EXPECT_EQ(r.file("given.txt"), std::string("> ==========\r\n> ") + HEAD1 + "\r\n> ----------\r\n> " + TEXT1);
  EXPECT_EQ(r.file("zelupld"), quoted_entry("東京\r\n"));
}

TEST(Editor, ThatCannotBeRunIsReportedOnceAndNothingIsAsked) {
  struct {
    std::string editor;  // relative to the test's directory when it starts with "./"
    std::string reason;
  } cases[] = {
      {"vz", "No such file or directory"},  // the default editor, rarely found on a host
      {"TERM=dumb vz -q", "No such file or directory"},
      {"./noexec", "Permission denied"},
      {"./nosuchdir/ed", "No such file or directory"},
  };
  for (const auto &t : cases) {
    run r;
    r.script("noexec", "exit 0\n", 0644);
    pty::set_env(r.env, "EDITOR=" + t.editor);
    ASSERT_TRUE(r.start());
    std::string before = r.shown();
    ASSERT_TRUE(r.say("say", "中止します。\nR(0):")) << t.editor;
    std::string got = r.shown().substr(before.size());
    // The name of the temporary file is quoted for the shell (it has a "~").
    std::string cmd = t.editor + " '~KVAR1.TMP'";
    EXPECT_EQ(got, "say\nlounge/chat へのメッセージです。\nエディタを実行できません (" + t.reason + "): " + cmd +
                       "\n環境変数 EDITOR か -E でエディタを指定してください。\n中止します。\nR(0):")
        << t.editor;
    EXPECT_EQ(r.bye(), 0);
    EXPECT_FALSE(pty::file_exists(r.d.file("zelupld"))) << t.editor;
    EXPECT_FALSE(pty::file_exists(r.d.file("~KVAR1.TMP"))) << t.editor;
  }

  // The editor on the stored files (the upload file, the topic file, the
  // log) is said so the same way.
  run s;
  pty::set_env(s.env, "EDITOR=vz");
  ASSERT_TRUE(s.start());
  const std::string cannot = "エディタを実行できません (No such file or directory): vz ";
  const std::string where = "\n環境変数 EDITOR か -E でエディタを指定してください。\n";
  ASSERT_TRUE(s.say("1", "R(1):"));
  for (const char *cmd : {"seek", "order"}) {
    size_t from = s.shown().size();
    ASSERT_TRUE(s.say(cmd, "R(1):")) << cmd;
    std::string got = s.shown().substr(from);
    EXPECT_NE(got.find(cannot), std::string::npos) << got;
    EXPECT_NE(got.find(where), std::string::npos) << got;
  }
  ASSERT_TRUE(s.say("quit", "\n:"));
  ASSERT_TRUE(s.say("edit", "\n:"));
  std::string all = s.shown();
  EXPECT_NE(all.find("edit\n" + cannot + "zelupld" + where + ":"), std::string::npos) << all;
  EXPECT_EQ(all.find("not found"), std::string::npos) << all;
  EXPECT_EQ(s.bye(), 0);

  // A quoted program name with a blank in it is found and runs.
  run q;
  q.script("my ed", "printf 'hi\\n' >> \"$1\"\n");
  pty::set_env(q.env, "EDITOR='" + q.d.file("my ed") + "'");
  ASSERT_TRUE(q.start());
  ASSERT_TRUE(q.say("say", CONFIRM));
  q.key("y");
  ASSERT_TRUE(q.wait("R(0):"));
  EXPECT_EQ(q.bye(), 0);
  EXPECT_EQ(q.file("zelupld"), "join lounge/chat cl say\r\nhi\r\n.\r\na\r\n");
}

TEST(Viewer, GetsUtf8AndOneThatCannotBeRunLeavesTheMessagesToThePager) {
  run r;
  r.script("view", "cat \"$1\" >> seen.txt\n");
  pty::set_env(r.env, "PAGER=" + r.d.file("view"));
  ASSERT_TRUE(r.start({"-M-"}));
  ASSERT_TRUE(r.say("1", "R(1):"));
  EXPECT_EQ(r.file("seen.txt"), pty::to_utf8(std::string("==========\n") + HEAD1 + "\n----------\n" +
                                             "東京の○と■です\n"));
  EXPECT_EQ(r.bye(), 0);

  run m;
  pty::set_env(m.env, "PAGER=nosuchpager -r");
  ASSERT_TRUE(m.start({"-M-"}));
  ASSERT_TRUE(m.say("1 to 2", "R(2):"));
  std::string out = m.shown();
  const std::string report = "テキストビューアを実行できません (No such file or directory): nosuchpager -r '~KVAR1.TMP'\n環境変数 PAGER か -V でテキストビューアを指定してください。\n";
  size_t at = out.find(report);
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.find(report, at + 1), std::string::npos) << "reported once:\n" << out;
  EXPECT_EQ(out.find("not found"), std::string::npos) << out;
  // Both messages were shown all the same.
  EXPECT_NE(out.find("東京の"), std::string::npos) << out;
  EXPECT_NE(out.find("大阪から"), std::string::npos) << out;
  EXPECT_EQ(m.bye(), 0);
}

TEST(Pipe, FilterReadsUtf8AndTheCommandLineIsConverted) {
  run r;
  ASSERT_TRUE(r.start());
  // The command line reaches the shell in UTF-8, and so does the text.
  ASSERT_TRUE(r.say("all | tee all.txt | grep -c 東京 >count.txt", "R(2):"));
  ASSERT_TRUE(r.say("help | cat >help.txt", "R(2):"));
  EXPECT_EQ(r.bye(), 0);
  EXPECT_EQ(r.file("count.txt"), "1\n");
  std::string all = r.file("all.txt");
  EXPECT_NE(all.find(pty::to_utf8("大阪から\n")), std::string::npos) << all;
  EXPECT_EQ(all.find('\r'), std::string::npos) << all;
  std::string help = r.file("help.txt");
  EXPECT_FALSE(help.empty());
  EXPECT_EQ(pty::to_utf8(pty::to_cp932(help)), help) << "help text is UTF-8";
  EXPECT_NE(pty::to_cp932(help).find("分科会"), std::string::npos) << help;
  EXPECT_FALSE(pty::file_exists(r.d.file("~KVAR2.TMP")));
}

}  // namespace

// The real editor of the host, typed at as a user would.  A UTF-8 locale
// that is named but not installed (ja_JP.UTF-8 often is not) is UTF-8 for
// it too, as it is for the program.
TEST(Editor, ViWritesACommentInJapanese) {
  NEED_TOOL("vi", "vim");
  for (const char *lang : {"C.UTF-8", "ja_JP.UTF-8"}) {
    SCOPED_TRACE(lang);
    run r(lang);
    pty::set_env(r.env, "EDITOR=vi");
    ASSERT_TRUE(r.start());
    ASSERT_TRUE(r.say("comment 1", ASK));
    ASSERT_TRUE(r.say("> ", ""));
    // vi has read the file when it names it, and shows the quotation in UTF-8.
    // It may draw the text after that message, so the screen is read until the text is on it.
    ASSERT_TRUE(pty::wait_for(r.c, "\"~KVAR1.TMP\" 4L")) << r.c.out;
    std::string screen;
    for (int waited = 0; waited < pty::default_timeout_ms; waited += 50) {
      screen = pty::join(pty::screen(r.c, false));
      if (screen.find(pty::to_utf8("> 東京の")) != std::string::npos) break;
      pty::drain(r.c, 50);
    }
    EXPECT_NE(screen.find(pty::to_utf8("> 東京の")), std::string::npos) << screen;
    pty::type(r.c, "Go" + pty::to_utf8("大阪より返信") + "\x1b");
    pty::type(r.c, ":wq\r");
    ASSERT_TRUE(r.wait(CONFIRM)) << r.c.out;
    r.key("y");
    ASSERT_TRUE(r.wait("コメントを追加しました。\nR(0):"));
    EXPECT_EQ(r.bye(), 0);
    EXPECT_EQ(r.file("zelupld"), quoted_entry("大阪より返信\r\n"));
  }
}

// The same for the real text viewer, which otherwise takes UTF-8 for binary.
TEST(Viewer, LessShowsUtf8InALocaleThatIsNotInstalled) {
  NEED_TOOL("less", "less");
  run r("ja_JP.UTF-8");
  pty::set_env(r.env, "PAGER=less");
  pty::set_env(r.env, "LESS=");
  ASSERT_TRUE(r.start({"-M-"}));
  ASSERT_TRUE(pty::type(r.c, "1\r"));
  ASSERT_TRUE(pty::wait_for(r.c, pty::to_utf8("東京の"))) << r.c.out;
  EXPECT_EQ(r.c.out.find("binary"), std::string::npos) << r.c.out;
  pty::type(r.c, "q");
  ASSERT_TRUE(r.wait("R(1):"));
  EXPECT_EQ(r.bye(), 0);
}
