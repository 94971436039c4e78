// Packing logs with the real archivers, deleting them at the end of the run,
// and reading their messages again in the next run: every log comes back
// byte for byte, wherever it lay and however the host spells its name, and
// nothing is left behind.  zip and unzip are always there; the lha archivers
// are tried when they are installed.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "need.h"
#include "pty.h"

namespace {

struct archiver {
  const char *name;
  std::vector<std::pair<const char *, const char *>> needs;  // commands and their packages
  const char *option;  // -Z as the README shows it
  const char *moving;  // the same with a pack command that moves the file it packs
  const char *ext;
  bool keepsjapanese;  // keeps a member name such as 9206/表示.log
};

void PrintTo(const archiver &a, std::ostream *os) { *os << a.name; }

const archiver archivers[] = {
    {"zip", {{"zip", "zip"}, {"unzip", "unzip"}}, "-ZZIP;zip_-q_$A_$l;unzip_-qo_$A_$l_-d_$L",
     "-ZZIP;zip_-qm_$A_$l;unzip_-qo_$A_$l_-d_$L", "ZIP", true},
    // jlha stores every non-ASCII character of a name as "?".
    {"lha", {{"lha", "jlha-utils"}}, "-ZLZH;lha_aq_$A_$l;lha_xqfw=$L_$A_$l", "-ZLZH;lha_mq_$A_$l;lha_xqfw=$L_$A_$l",
     "LZH", false},
    {"lhasa", {{"lha", "jlha-utils"}, {"lhasa", "lhasa"}}, "-ZLZH;lha_aq_$A_$l;lhasa_xqfw=$L_$A_$l",
     "-ZLZH;lha_mq_$A_$l;lhasa_xqfw=$L_$A_$l", "LZH", false},
};

// One captured message of room, numbered no, with a text of its own.
std::string message(const std::string &room, int no) {
  std::string text = "text of " + room + " " + std::to_string(no);
  return "==========\r\n" + room + " " + std::to_string(no) + ", taro  Size: " +
         std::to_string(text.size() + 1) + " bytes, Fri Jan 12 09:05:00 2001\r\n----------\r\n" +
         text + "\r\nR:\r\n";
}

std::string upper(std::string s) {
  for (char &c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The runs of kvar in one directory: logs under LOGS (the log directory),
// one of them outside it in OUT, archives in ARC.  The terminal and the
// host's file names speak CP932, or UTF-8 as most hosts do.
struct place {
  pty::tmpdir d;
  std::vector<std::string> env;
  const archiver &arc;
  bool utf8;

  explicit place(const archiver &a, bool u = false) : arc(a), utf8(u) {
    env = pty::clean_env(d.path, utf8 ? "C.UTF-8" : "C");
    if (!utf8) pty::set_env(env, "KVAR_CHARSET=CP932");
    for (const char *dir : {"LOGS", "LOGS/9206", "OUT", "ARC"})
      std::filesystem::create_directories(d.file(dir));
  }
  std::string dos(const std::string &rel) const {
    std::string s = upper("C:" + d.path + "/" + rel);
    for (char &c : s)
      if (c == '/') c = '\\';
    return s;
  }
  bool start(pty::child &c, std::vector<std::string> args) const {
    std::vector<std::string> argv = {pty::kvar_bin(), "-T-", "-Iidx", "-LLOGS\\", "-AARC\\",
                                     arc.option};
    argv.insert(argv.end(), args.begin(), args.end());
    return pty::start(c, {.argv = argv, .env = env, .dir = d.path});
  }
  // A text of the program as the terminal shows it.
  std::string text(const std::string &cp932) const { return utf8 ? pty::to_utf8(cp932) : cp932; }
  // Every file under the directory, by its path relative to it.
  std::set<std::string> files() const {
    std::set<std::string> s;
    for (const auto &e : std::filesystem::recursive_directory_iterator(d.path))
      if (!e.is_directory()) s.insert(std::filesystem::relative(e.path(), d.path).string());
    return s;
  }
  // The files that were not there before (in any case of their letters),
  // but for the archives, the index and the history of the lines typed
  // (the directory is the home): stray copies and stages.
  std::string strays(const std::set<std::string> &before) const {
    std::set<std::string> was, extra;
    for (const std::string &f : before) was.insert(upper(f));
    for (const std::string &f : files())
      if (!was.count(upper(f)) && f.rfind("ARC/", 0) != 0 && f.rfind("IDX/", 0) != 0 &&
          f != ".kvar_history")
        extra.insert(f);
    return pty::join({extra.begin(), extra.end()});
  }
};

// Types a key once the program reads keys (the terminal is out of cooked
// mode), so that it answers a question and not a line.
void key(pty::child &c, const std::string &k) {
  for (int i = 0; i < 500; i++) {
    struct termios t;
    if (pty::get_termios(c, t) && !(t.c_lflag & ICANON)) break;
    usleep(10000);
  }
  pty::type(c, k);
}

bool line(pty::child &c, const std::string &l, const std::string &then) {
  return pty::type(c, l + "\r") && pty::wait_for(c, then);
}

class Archivers : public testing::TestWithParam<archiver> {
 protected:
  void SetUp() override {
    for (const auto &[cmd, package] : GetParam().needs) NEED_TOOL(cmd, package);
  }
};

TEST_P(Archivers, EveryPackedLogComesBackWholeAndNothingIsLeft) {
  place p(GetParam());
  const std::string ext = GetParam().ext;
  // Lower case on the host; two logs of one subdirectory share an archive;
  // one log lies outside the log directory.
  struct log {
    std::string file, room;
  } logs[] = {
      {"LOGS/june.log", "lounge/chat"},
      {"LOGS/9206/0613.log", "tech/dos"},
      {"LOGS/9206/0614.log", "tech/unix"},
      {"OUT/far.log", "art/paint"},
  };
  std::vector<std::string> names;
  for (const log &l : logs) {
    ASSERT_TRUE(pty::write_file(p.d.file(l.file), message(l.room, 1) + message(l.room, 2)));
    names.push_back(p.dos(l.file));
    ASSERT_LE(names.back().size(), 40u);
  }
  const std::set<std::string> before = p.files();
  std::vector<std::string> saved;
  for (const log &l : logs) saved.push_back(pty::read_file(p.d.file(l.file)));

  {
    pty::child c;
    ASSERT_TRUE(p.start(c, names));
    ASSERT_TRUE(pty::wait_for(c, " \r:")) << c.out;  // after the progress line
    for (const char *a : {"june.log", "9206\\0613.log", "9206\\0614.log"}) {
      ASSERT_TRUE(line(c, std::string("archive ") + a, "(y:OK/n:CANCEL/c:変更) ")) << c.out;
      key(c, "y");
      ASSERT_TRUE(pty::wait_for(c, "\r\n:")) << c.out;
    }
    ASSERT_TRUE(line(c, "archive " + names[3], "(y:OK/n:CANCEL/c:変更) "));
    key(c, "y");
    ASSERT_TRUE(pty::wait_for(c, "\r\n:")) << c.out;
    pty::type(c, "bye\r");
    ASSERT_TRUE(pty::wait_for(c, "(y/n/a) "));
    key(c, "a");
    EXPECT_EQ(pty::wait_exit(c), 0);
    EXPECT_EQ(c.out.find("格納できません"), std::string::npos) << c.out;
  }
  // The logs are gone; the archives hold them.
  std::set<std::string> packed = p.files();
  for (const log &l : logs) EXPECT_FALSE(packed.count(l.file)) << l.file;
  for (const char *a : {"JUNE", "9206", "TMP"})
    EXPECT_TRUE(packed.count("ARC/" + std::string(a) + "." + ext)) << a << "\n" << pty::join({packed.begin(), packed.end()});

  // Automatic extraction: reading a message brings its log back.
  {
    pty::child c;
    ASSERT_TRUE(p.start(c, {"-X"}));
    ASSERT_TRUE(pty::wait_for(c, "\r\n:"));
    for (const log &l : logs) {
      ASSERT_TRUE(line(c, "join " + l.room, "(0):"));
      ASSERT_TRUE(line(c, "2", "(2):"));
      EXPECT_NE(c.out.find("text of " + l.room + " 2"), std::string::npos) << c.out;
      ASSERT_TRUE(line(c, "quit", "\r\n:"));
    }
    pty::type(c, "bye\r");
    for (size_t i = 0; i < std::size(logs); i++) {
      ASSERT_TRUE(pty::wait_for(c, "(y/n/a) ")) << c.out;
      key(c, "n");
    }
    EXPECT_EQ(pty::wait_exit(c), 0);
  }
  // A log comes back under the name it had, which its member spells, not
  // in the upper case of its DOS name.
  for (size_t i = 0; i < std::size(logs); i++)
    EXPECT_EQ(pty::read_file(p.d.file(logs[i].file)), saved[i]) << logs[i].file;
  // Nothing else: no stray copy, no stage.
  EXPECT_EQ(p.strays(before), "");
}

// A log is offered for deletion only once its archive has given it back
// byte for byte.  An archiver that cannot keep a Japanese member name packs
// something else: the log is refused, kept where it lies (also by a pack
// command that moves the file it packs) and never recorded as packed, and
// no archive or stage is left.  One that keeps the name gives it back.
TEST_P(Archivers, AJapaneseNamedLogIsDeletedOnlyWhenItsArchiveGivesItBack) {
  place p(GetParam(), true);
  const std::string ext = GetParam().ext, file = pty::to_utf8("LOGS/9206/表示.log");
  const std::string saved = message("tech/dos", 1) + message("tech/dos", 2);
  ASSERT_TRUE(pty::write_file(p.d.file(file), saved));
  const std::set<std::string> before = p.files();
  const bool keeps = GetParam().keepsjapanese;
  {
    pty::child c;
    ASSERT_TRUE(p.start(c, {GetParam().moving, p.dos(file)}));
    ASSERT_TRUE(pty::wait_for(c, " \r:")) << c.out;
    ASSERT_TRUE(line(c, p.text("archive 9206\\表示.log"), p.text("(y:OK/n:CANCEL/c:変更) ")));
    key(c, "y");
    ASSERT_TRUE(pty::wait_for(c, "\r\n:")) << c.out;
    const std::string refused = p.text("9206\\表示.LOG は 9206." + ext +
                                       " から元のとおりに取り出せません。格納したことにせず、ログは残します。");
    EXPECT_EQ(c.out.find(refused) != std::string::npos, !keeps) << c.out;
    pty::type(c, "bye\r");
    if (keeps) {
      ASSERT_TRUE(pty::wait_for(c, "(y/n/a) ")) << c.out;
      key(c, "a");
    }
    EXPECT_EQ(pty::wait_exit(c), 0);
    EXPECT_EQ(c.out.find(p.text("を消しますか")) != std::string::npos, keeps) << c.out;
  }
  if (!keeps) {
    EXPECT_EQ(pty::read_file(p.d.file(file)), saved);
    EXPECT_FALSE(pty::file_exists(p.d.file("ARC/9206." + ext)));
    EXPECT_EQ(pty::read_file(p.d.file("IDX/!KVARLOG.DAT")).find(ext), std::string::npos);
    EXPECT_EQ(p.strays(before), "");
    return;
  }
  EXPECT_FALSE(pty::file_exists(p.d.file(file)));
  {
    pty::child c;
    ASSERT_TRUE(p.start(c, {"-X"}));
    ASSERT_TRUE(pty::wait_for(c, "\r\n:"));
    ASSERT_TRUE(line(c, "join tech/dos", "(0):"));
    ASSERT_TRUE(line(c, "2", "(2):"));
    EXPECT_NE(c.out.find("text of tech/dos 2"), std::string::npos) << c.out;
    ASSERT_TRUE(line(c, "quit", "\r\n:"));
    pty::type(c, "bye\r");
    ASSERT_TRUE(pty::wait_for(c, "(y/n/a) ")) << c.out;
    key(c, "n");
    EXPECT_EQ(pty::wait_exit(c), 0);
  }
  EXPECT_EQ(pty::read_file(p.d.file(file)), saved);  // under its own name again
  EXPECT_EQ(p.strays(before), "");
}

// A log that went into its archive in this run and is then gone from its
// place (a pack command that moves the file, or a user's "!rm") is still in
// the index: the index check finds its messages in the archive, and keeps
// them when the user declines to extract it.
TEST_P(Archivers, TheCheckNeverDropsALogThatAnArchiveHolds) {
  place p(GetParam());
  ASSERT_TRUE(pty::write_file(p.d.file("LOGS/june.log"), message("lounge/chat", 1) + message("lounge/chat", 2)));
  pty::child c;
  ASSERT_TRUE(p.start(c, {GetParam().moving, "LOGS\\june.log"}));
  ASSERT_TRUE(pty::wait_for(c, " \r:"));
  ASSERT_TRUE(line(c, "archive june.log", "(y:OK/n:CANCEL/c:変更) "));
  key(c, "y");
  ASSERT_TRUE(pty::wait_for(c, "\r\n:"));
  ASSERT_TRUE(line(c, "!rm -f LOGS/june.log", "\r\n:"));
  ASSERT_TRUE(line(c, "join lounge/chat", "R(0):"));
  pty::type(c, "check\r");
  ASSERT_TRUE(pty::wait_for(c, "展開しますか?(y/n/a) "));
  key(c, "y");
  ASSERT_TRUE(pty::wait_for(c, "R(0):"));
  ASSERT_TRUE(line(c, "!rm -f LOGS/june.log", "R(0):"));
  pty::type(c, "check\r");
  ASSERT_TRUE(pty::wait_for(c, "展開しますか?(y/n/a) "));
  key(c, "n");
  ASSERT_TRUE(pty::wait_for(c, "R(0):"));
  ASSERT_TRUE(line(c, "quit", "\r\n:"));
  ASSERT_TRUE(line(c, "show all", "\r\n:"));
  EXPECT_NE(c.out.find("chat     2/2"), std::string::npos) << c.out;
  EXPECT_EQ(c.out.find("invalid index"), std::string::npos) << c.out;
  pty::type(c, "bye\r");
  EXPECT_EQ(pty::wait_exit(c), 0);
}

// From a script, each line answers one question: "n" on its own line keeps
// the log it is asked about, and its line end answers nothing else.
TEST(ArchiveScript, EachLineOfAScriptAnswersOneQuestion) {
  place p(archivers[0]);
  for (const char *f : {"LOGS/a.log", "LOGS/b.log"})
    ASSERT_TRUE(pty::write_file(p.d.file(f), message(f[5] == 'a' ? "lounge/chat" : "tech/dos", 1)));
  ASSERT_TRUE(pty::write_file(p.d.file("script"),
                              "archive a.log\ny\narchive b.log\ny\nbye\nn\nn\n"));
  std::string cmd = "exec '" + pty::kvar_bin() + "' -T- -Iidx -LLOGS\\\\ -AARC\\\\ '" +
                    archivers[0].option + "' -Ntaro '" + p.dos("LOGS/a.log") + "' '" +
                    p.dos("LOGS/b.log") + "' < script";
  pty::child c;
  ASSERT_TRUE(pty::start(c, {.argv = {"/bin/sh", "-c", cmd}, .env = p.env, .dir = p.d.path}));
  EXPECT_EQ(pty::wait_exit(c), 0) << c.out;
  EXPECT_TRUE(pty::file_exists(p.d.file("ARC/A.ZIP"))) << c.out;
  EXPECT_TRUE(pty::file_exists(p.d.file("ARC/B.ZIP"))) << c.out;
  EXPECT_TRUE(pty::file_exists(p.d.file("LOGS/a.log"))) << c.out;
  EXPECT_TRUE(pty::file_exists(p.d.file("LOGS/b.log"))) << c.out;
}

INSTANTIATE_TEST_SUITE_P(Real, Archivers, testing::ValuesIn(archivers),
                         [](const testing::TestParamInfo<archiver> &i) { return std::string(i.param.name); });

}  // namespace
