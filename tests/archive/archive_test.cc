// Packing logs, extracting them on demand, deleting them at the end, and
// the archiver's command templates.
#include "archive/archive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "logfile/logfile.h"
#include "platform/charset.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/host.h"
#include "platform/names.h"
#include "state/settings.h"
#include "unit.h"

namespace {

using unit::readfile;
using unit::writefile;

// Standard error carries raw CP932, so expected texts compare byte for byte.
const int rawcharset = setenv("KVAR_CHARSET", "CP932", 1);

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

void resettable() { unit::forget_tables(); }

// Drive D: is the test's directory; logs lie in D:\LOG\, archives in D:\ARC\.
// The scripted archivers append their arguments, each followed by "|", to
// the file rec and create the file that a real one would: an "archive" is a
// copy of the one log packed into it.
class Archive : public testing::Test {
 protected:
  char dir[32] = "/tmp/karXXXXXX";
  std::string root, rec, oldcwd;
  settings_t oldsettings = settings;

  void SetUp() override {
    (void)rawcharset;
    cs_init();
    ASSERT_NE(mkdtemp(dir), nullptr);
    root = dir;
    rec = root + "/rec";
    oldcwd = std::filesystem::current_path();
    ASSERT_EQ(chdir(dir), 0);
    names_forget();  // relative names mean the new directory
    for (const char *d : {"IDX", "LOG", "ARC", "FLOPPY"})
      ASSERT_EQ(mkdir(d, 0777), 0);
    setenv("KVAR_DRIVE_D", dir, 1);
    unsetenv("COMSPEC");
    resettable();
    snprintf(settings.idxdir, sizeof settings.idxdir, "D:\\IDX\\");
    snprintf(settings.logdir, sizeof settings.logdir, "D:\\LOG\\");
    snprintf(settings.arcdir1, sizeof settings.arcdir1, "D:\\ARC\\");
    settings.arcdir2[0] = '\0';
    snprintf(settings.arcext, sizeof settings.arcext, "LZH");
    settings.extract = settings.extract_now = 0;
    // The packer fails unless it finds the log from where it runs.
    setpack("printf '%s|' $A $l >>" + rec + ";cp $l $A");
    setunpack("printf '%s|' $A $L $l >>" + rec + ";install -D $A $L$l");
    getloginf();
    logstate = TAB_SAVED;  // as if loaded from its file
  }
  void TearDown() override {
    resettable();
    settings = oldsettings;
    unsetenv("KVAR_DRIVE_D");
    EXPECT_EQ(chdir(oldcwd.c_str()), 0);
    std::filesystem::remove_all(dir);
  }

  static void settemplate(char (&field)[66], const std::string &t) {
    ASSERT_LT(t.size(), sizeof field);
    snprintf(field, sizeof field, "%s", t.c_str());
  }
  void setpack(const std::string &t) { settemplate(settings.packcmd, t); }
  void setunpack(const std::string &t) { settemplate(settings.unpackcmd, t); }

  // Registers a log (a DOS name on drive D:), creating its file when asked.
  loginf *addlog(const char *name, bool create = true) {
    char buf[LOGPATHBUF];
    snprintf(buf, sizeof buf, "%s", name);
    loginf *e = scanlog(buf);
    snprintf(e->fname, sizeof e->fname, "%s", buf);
    if (create) {
      std::string p = root + "/";
      for (const char *s = name + 3; *s; s++) p += *s == '\\' ? '/' : *s;
      std::filesystem::create_directories(std::filesystem::path(p).parent_path());
      writefile(p, "log\n");
    }
    return e;
  }

  // Runs fn with standard input reading keys and lines from input, and
  // returns what it wrote to standard error.  The input must be used up
  // exactly: what is left over would answer the next test's questions.
  std::string dialog(const std::string &input, const std::function<void()> &fn) {
    std::string in = root + "/in", err = root + "/err";
    writefile(in, input);
    hf_flush_all();
    int save0 = dup(0), save2 = dup(2);
    int fd0 = open(in.c_str(), O_RDONLY);
    int fd2 = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    dup2(fd0, 0);
    dup2(fd2, 2);
    close(fd0);
    close(fd2);
    fn();
    hf_flush_all();
    EXPECT_FALSE(input_left()) << "input left over";
    dup2(save0, 0);
    dup2(save2, 2);
    close(save0);
    close(save2);
    return readfile(err);
  }

  // Runs fn in a child whose standard input holds input and then ends, so
  // that the end of input (which stays ended) cannot reach other tests.
  // Returns fn's result; its standard error goes to the file err.
  int atend(const std::string &input, const std::function<int()> &fn) {
    std::string in = root + "/in";
    writefile(in, input);
    hf_flush_all();
    pid_t pid = fork();
    if (pid == 0) {
      alarm(10);  // a question that never gives up ends here
      int fd0 = open(in.c_str(), O_RDONLY);
      int fd2 = open((root + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      dup2(fd0, 0);
      dup2(fd2, 2);
      int r = fn();
      hf_flush_all();
      _exit(r);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << "the child hung or crashed";
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string childerr() { return readfile(root + "/err"); }

  // The stage an archiver gets beside a log of D:\LOG\ or one of its
  // subdirectories (the first one made).
  std::string stage(const std::string &sub = "") {
    return root + "/LOG/" + sub + ".KVAR" + std::to_string(getpid()) + ".0/";
  }
  // The stages left anywhere in the test's directory.
  std::string stages() {
    std::string s;
    for (const auto &e : std::filesystem::recursive_directory_iterator(root))
      if (e.path().filename().string().rfind(".KVAR", 0) == 0) s += e.path().string() + "\n";
    return s;
  }
};

TEST_F(Archive, ExpandsTemplates) {
  const std::string r = root;
  struct {
    int which;
    const char *tmpl, *arcpath, *member, *dir;
    std::string want;
  } cases[] = {
      {0, "LHA u -r -x -l $A $l", "D:\\ARC\\JUNE.LZH", "june.log", "D:\\LOG\\",
       "LHA u -r -x -l " + r + "/ARC/JUNE.LZH june.log"},
      {1, "LHA x -n2 $A $L $l", "D:\\ARC\\JUNE.LZH", "june.log", "D:\\LOG\\",
       "LHA x -n2 " + r + "/ARC/JUNE.LZH " + r + "/LOG/ june.log"},
      {0, "x $a", "D:\\ARC\\A.LZH", "a.log", "D:\\LOG\\", "x " + r + "/ARC/A.LZH"},
      {0, "a\\$l \\\\$l", "D:\\A.LZH", "a.log", "D:\\LOG\\", "a$l \\a.log"},
      {0, "a$xb$Lc", "D:\\A.LZH", "a.log", "D:\\LOG\\", "ab" + r + "/LOG/c"},
      {0, "end$", "D:\\A.LZH", "a.log", "D:\\LOG\\", "end"},
      {0, "end\\", "D:\\A.LZH", "a.log", "D:\\LOG\\", "end"},
      // A member's components are joined with "/", as archivers write them;
      // the second byte of 表 is no separator.
      {0, "$l", "D:\\A.LZH", "9206\\0613.log", "D:\\LOG\\", "9206/0613.log"},
      {0, "$l", "D:\\A.LZH", "表\\x.log", "D:\\LOG\\", "'表/x.log'"},
      // Names that the shell would split or interpret stay one word.
      {0, "$A $l", "D:\\A 'B\\X.LZH", "my 'log.log", "D:\\LOG\\",
       "'" + r + "/A '\\''B/X.LZH' 'my '\\''log.log'"},
      // The second byte of 表 is a backslash, which escapes nothing.
      {0, "表$l", "D:\\A.LZH", "a.log", "D:\\LOG\\", "表a.log"},
  };
  for (const auto &c : cases) {
    if (c.which) setunpack(c.tmpl);
    else setpack(c.tmpl);
    std::string out;
    EXPECT_EQ(arcexpand(c.which, out, c.arcpath, c.member, c.dir), 0) << c.tmpl;
    EXPECT_EQ(out, c.want) << c.tmpl;
  }
}

TEST_F(Archive, RefusesCommandLineLongerThan255) {
  setpack("pack $A");
  // "pack " + root + "/" + name is 255 characters for the first name.
  size_t n = ARCCMDMAX - 5 - root.size() - 1;
  std::string name(n, 'A');
  std::string out;
  EXPECT_EQ(arcexpand(0, out, ("D:\\" + name).c_str(), "a.log", "D:\\"), 0);
  EXPECT_EQ(out.size(), 255u);
  std::string err = dialog("", [&] {
    EXPECT_EQ(arcexpand(0, out, ("D:\\" + name + "B").c_str(), "a.log", "D:\\"), -1);
  });
  EXPECT_EQ(err, "Archiverのコマンド行が255文字を超えます\n");
}

TEST_F(Archive, PacksIntoArchiveNamedAfterSubdirectoryThenAsRecorded) {
  loginf *log = addlog("D:\\LOG\\9206\\0613.LOG");
  std::string err = dialog("y", [] { logarchive("9206\\0613.log"); });
  EXPECT_EQ(err, "9206\\0613.LOG を 9206 に格納してよいですか? (y:OK/n:CANCEL/c:変更) Y\n");
  // Packed, and unpacked again to prove the pack.
  EXPECT_EQ(readfile(rec), root + "/ARC/9206.LZH|9206/0613.log|" + root + "/ARC/9206.LZH|" +
                               stage("9206/") + "|9206/0613.log|");
  EXPECT_EQ(stages(), "");
  EXPECT_STREQ(log->arcname, "9206.LZH");
  EXPECT_EQ(log->arcstate, ARC_DONE);
  EXPECT_EQ(logstate, TAB_CHANGED);

  // Given as a full name, and with the archive it went into before.
  err = dialog("\r", [] { logarchive("D:\\LOG\\9206\\0613.LOG"); });
  EXPECT_EQ(err, "9206\\0613.LOG を 9206.LZH に格納してよいですか? (y:OK/n:CANCEL/c:変更) Y\n");
  EXPECT_STREQ(log->arcname, "9206.LZH");
}

TEST_F(Archive, TypedArchiveName) {
  struct {
    const char *input;
    std::string wanterr;
    const char *arcname;  // "" nothing packed
  } cases[] = {
      {"cabc.zip\n", "C\n格納ファイル名 >", "ABC.LZH"},
      {"C\n\n", "C\n格納ファイル名 >", ""},
      {"c1234567890123\nA\\B\nit's\n",
       "C\n格納ファイル名 >12文字以内で、また\\は入れないでください。\a\n"
       "格納ファイル名 >12文字以内で、また\\は入れないでください。\a\n格納ファイル名 >",
       "IT'S.LZH"},
      // Twelve characters without a dot still make an 8.3 name.
      {"cabcdefghijkl\n", "C\n格納ファイル名 >", "ABCDEFGH.LZH"},
      // A name the log table could not read back, or none at all.
      {"ca b\n.zip\nx\n",
       "C\n格納ファイル名 >空白や/は入れず、名前を付けてください。\a\n"
       "格納ファイル名 >空白や/は入れず、名前を付けてください。\a\n格納ファイル名 >",
       "X.LZH"},
  };
  const std::string ask = "JUNE.LOG を JUNE に格納してよいですか? (y:OK/n:CANCEL/c:変更) ";
  for (const auto &c : cases) {
    loginf *log = addlog("D:\\LOG\\JUNE.LOG");
    log->arcname[0] = '\0';
    log->arcstate = ARC_NONE;
    std::filesystem::remove(rec);
    std::string err = dialog(c.input, [] { logarchive("JUNE.LOG"); });
    EXPECT_EQ(err, ask + c.wanterr) << c.input;
    EXPECT_STREQ(log->arcname, c.arcname) << c.input;
    if (c.arcname[0]) {
      EXPECT_EQ(readfile(rec), root + "/ARC/" + c.arcname + "|june.log|" + root + "/ARC/" +
                                   c.arcname + "|" + stage() + "|june.log|")
          << c.input;
    } else {
      EXPECT_FALSE(exists(rec)) << c.input;
    }
  }
}

// A log name with a blank stays one word of the command; the archive name
// proposed from it is refused as a typed one would be, since the log table
// could not read it back.
TEST_F(Archive, PackedNamesStayOneWordOfTheCommand) {
  loginf *log = addlog("D:\\LOG\\MY 'LOG.LOG");
  std::string err = dialog("yit's\n", [] { logarchive("my 'log.log"); });
  EXPECT_EQ(err, "MY 'LOG.LOG を MY 'LOG に格納してよいですか? (y:OK/n:CANCEL/c:変更) Y\n"
                 "空白や/は入れず、名前を付けてください。\a\n格納ファイル名 >");
  EXPECT_EQ(readfile(rec), root + "/ARC/IT'S.LZH|my 'log.log|" + root + "/ARC/IT'S.LZH|" +
                               stage() + "|my 'log.log|");
  EXPECT_STREQ(log->arcname, "IT'S.LZH");
  EXPECT_TRUE(exists(root + "/ARC/IT'S.LZH"));
  EXPECT_EQ(dialog("y", [] { logarchive("my 'log.log"); }),
            "MY 'LOG.LOG を IT'S.LZH に格納してよいですか? (y:OK/n:CANCEL/c:変更) Y\n");
  // Without a name there is nothing to pack.
  log->arcname[0] = '\0';
  std::filesystem::remove(rec);
  EXPECT_EQ(dialog("y\n\n", [] { logarchive("my 'log.log"); }),
            "MY 'LOG.LOG を MY 'LOG に格納してよいですか? (y:OK/n:CANCEL/c:変更) Y\n"
            "空白や/は入れず、名前を付けてください。\a\n格納ファイル名 >");
  EXPECT_FALSE(exists(rec));
  EXPECT_EQ(stages(), "");
}

TEST_F(Archive, NothingPackedWhenCancelledRefusedOrFailed) {
  loginf *june = addlog("D:\\LOG\\JUNE.LOG");
  addlog("D:\\LOG\\GONE.LOG", false);
  const std::string ask = "JUNE.LOG を JUNE に格納してよいですか? (y:OK/n:CANCEL/c:変更) ";
  std::string longname(60, 'X');
  struct {
    const char *input, *name, *pack;
    std::string wanterr;
  } cases[] = {
      {"n", "JUNE.LOG", nullptr, ask + "N\n"},
      {"", "none.log", nullptr, "none.logはログではありません。\n"},
      {"", longname.c_str(), nullptr, longname + "はログではありません。\n"},
      {"", "gone.log", nullptr, "D:\\LOG\\GONE.LOG はありません。\n"},
      {"", "JUNE.LOG", "", "Archiverが登録されていません\n"},
      // An archiver that fails leaves the log as it was: it must not be
      // offered for deletion at the end.
      {"y", "JUNE.LOG", "false", ask + "Y\nJUNE.LOG を格納できませんでした。\n"},
      {"y", "JUNE.LOG", "true", ask + "Y\nJUNE.LOG を格納できませんでした。\n"},
  };
  std::string pack = settings.packcmd;
  for (const auto &c : cases) {
    setpack(c.pack ? c.pack : pack);
    std::string err = dialog(c.input, [&] { logarchive(c.name); });
    EXPECT_EQ(err, c.wanterr) << c.name;
    EXPECT_FALSE(exists(rec)) << c.name;
    EXPECT_STREQ(june->arcname, "");
    EXPECT_EQ(june->arcstate, ARC_NONE);
    EXPECT_EQ(logstate, TAB_SAVED);
  }
}

// A pack counts only when the archive gives the log back byte for byte,
// taken out as extraction takes it; otherwise the log stays as it was, not
// offered for deletion, and no archive that this pack made or stage is left.
TEST_F(Archive, APackIsRecordedOnlyWhenTheArchiveGivesTheLogBack) {
  const std::string refused =
      "JUNE.LOG は JUNE.LZH から元のとおりに取り出せません。格納したことにせず、ログは残します。\n";
  std::string pack = settings.packcmd, unpack = settings.unpackcmd;
  struct {
    const char *pack, *unpack;  // nullptr: the fixture's
    bool earlier;               // packed already in this run, into JUNE.LZH
    bool proven;
  } cases[] = {
      {nullptr, nullptr, false, true},
      // A packer that moves the file it packs only moves the stage's link.
      {"cp $l $A;rm $l", nullptr, false, true},
      {"cp $l $A;rm $l;printf x >>$A", nullptr, false, false},
      {"printf x >$A", nullptr, false, false},
      {"printf x >$A", nullptr, true, false},
      {nullptr, "true", false, false},
      {nullptr, "install -D $A $L$l;echo >>$L$l", false, false},
      // Found as extraction finds it, whatever the case of its letters.
      {nullptr, "cp $A $LJUNE.LOG", false, true},
  };
  for (const auto &c : cases) {
    const std::string what = std::string(c.pack ? c.pack : "") + " / " + (c.unpack ? c.unpack : "");
    loginf *log = addlog("D:\\LOG\\JUNE.LOG");
    std::filesystem::remove(root + "/ARC/JUNE.LZH");
    snprintf(log->arcname, sizeof log->arcname, "%s", c.earlier ? "JUNE.LZH" : "");
    log->arcstate = c.earlier ? ARC_DONE : ARC_NONE;
    if (c.earlier) writefile(root + "/ARC/JUNE.LZH", "log\n");
    logstate = TAB_SAVED;
    setpack(c.pack ? c.pack : pack);
    setunpack(c.unpack ? c.unpack : unpack);
    std::string err = dialog("y", [] { logarchive("JUNE.LOG"); });
    EXPECT_EQ(err, std::string("JUNE.LOG を ") + (c.earlier ? "JUNE.LZH" : "JUNE") +
                       " に格納してよいですか? (y:OK/n:CANCEL/c:変更) Y\n" +
                       (c.proven ? "" : refused))
        << what;
    EXPECT_STREQ(log->arcname, c.proven || c.earlier ? "JUNE.LZH" : "") << what;
    EXPECT_EQ(log->arcstate, c.proven ? ARC_DONE : ARC_NONE) << what;
    EXPECT_EQ(logstate, c.proven ? TAB_CHANGED : TAB_SAVED) << what;
    EXPECT_EQ(exists(root + "/ARC/JUNE.LZH"), c.proven || c.earlier) << what;
    EXPECT_EQ(readfile(root + "/LOG/JUNE.LOG"), "log\n") << what;
    EXPECT_EQ(stages(), "") << what;
  }
  // Without an unpack command no pack could be proven, nor the log ever be
  // taken out again: nothing is asked or packed.
  loginf *log = addlog("D:\\LOG\\JUNE.LOG");
  log->arcname[0] = '\0';
  log->arcstate = ARC_NONE;
  std::filesystem::remove(root + "/ARC/JUNE.LZH");
  setpack(pack);
  settings.unpackcmd[0] = '\0';
  std::filesystem::remove(rec);
  EXPECT_EQ(dialog("", [] { logarchive("JUNE.LOG"); }),
            "展開のArchiverが登録されていないので、JUNE.LOG は格納しません。\n");
  EXPECT_FALSE(exists(rec));
  EXPECT_STREQ(log->arcname, "");
  EXPECT_EQ(log->arcstate, ARC_NONE);
}

TEST_F(Archive, ExtractsOnDemand) {
  const std::string ask = "メッセージのある JUNE.LOG が圧縮されています。展開しますか?(y/n/a) ";
  const std::string disk =
      "D:\\FLOPPY\\ に、JUNE.LZH が入ってるdiskをセットしenterを押してください(nでcancel)\n";
  struct {
    const char *input;
    bool auto_, inarc1, inarc2, creates;
    std::string wanterr, wantrec;
    int arcstate;
  } cases[] = {
      {"y", false, true, false, true, ask + "Y\n", "ARC/JUNE.LZH", 1},
      {"\r", false, true, false, true, ask + "Y\n", "ARC/JUNE.LZH", 1},
      {"n", false, true, false, true, ask + "N\n", "", -1},
      {"", true, true, false, true, "", "ARC/JUNE.LZH", 1},
      {"y", false, true, false, false, ask + "Y\n", "ARC/JUNE.LZH", -1},
      // Not in archive directory 1 and no second one: unavailable.
      {"y", false, false, false, true, ask + "Y\n", "", -1},
      {"yy", false, false, true, true, ask + "Y\n" + disk, "FLOPPY/JUNE.LZH", 1},
      {"\n", true, false, true, true, disk, "FLOPPY/JUNE.LZH", 1},
      // Any key but Y or Enter cancels, not only the n that it names.
      {"yx", false, false, true, true, ask + "Y\n" + disk, "", -1},
  };
  for (const auto &c : cases) {
    loginf *log = addlog("D:\\LOG\\JUNE.LOG", false);
    std::filesystem::remove(root + "/LOG/JUNE.LOG");
    std::filesystem::remove(root + "/LOG/june.log");
    std::filesystem::remove(rec);
    std::filesystem::remove(root + "/ARC/JUNE.LZH");
    std::filesystem::remove(root + "/FLOPPY/JUNE.LZH");
    snprintf(log->arcname, sizeof log->arcname, "JUNE.LZH");
    log->arcstate = ARC_NONE;
    if (c.inarc1) writefile(root + "/ARC/JUNE.LZH", "");
    if (c.inarc2) writefile(root + "/FLOPPY/JUNE.LZH", "");
    snprintf(settings.arcdir2, sizeof settings.arcdir2, "%s", c.inarc2 ? "D:\\FLOPPY\\" : "");
    setunpack(c.creates ? "printf '%s|' $A $L $l >>" + rec + ";touch $L$l"
                        : "printf '%s|' $A $L $l >>" + rec);
    settings.extract_now = c.auto_;
    std::string err = dialog(c.input, [&] { logextract(log); });
    EXPECT_EQ(err, c.wanterr) << c.input;
    EXPECT_EQ(readfile(rec),
              c.wantrec.empty() ? "" : root + "/" + c.wantrec + "|" + stage() + "|june.log|")
        << c.input;
    EXPECT_EQ(log->arcstate, c.arcstate) << c.input;
    EXPECT_EQ(exists(root + "/LOG/june.log"), c.arcstate == 1) << c.input;  // as the archive spells it
    EXPECT_EQ(stages(), "") << c.input;
    EXPECT_EQ(settings.extract_now, c.auto_) << c.input;
  }
}

// Whatever the archiver makes of the member's directories and the case of
// its letters, the log comes out where it lay, under the name the archive
// spells, and nothing else is left.
TEST_F(Archive, TheLogIsTakenFromWhereverTheArchiverPutIt) {
  writefile(root + "/ARC/9206.LZH", "");
  struct {
    const char *unpack;
    const char *comesout;  // the name in LOG/9206, "" when none
  } cases[] = {
      {"mkdir -p $L9206;touch $L$l", "0613.log"},  // the member's own spelling
      {"mkdir -p $L9206;touch $L9206/0613.Log", "0613.Log"},
      {"touch $L0613.Log", "0613.Log"},        // without its directories
      {"mkdir $Lx;touch $L0613.log $Lx/0613.LOG", ""},  // which one?
      {"true", ""},
  };
  for (const auto &c : cases) {
    std::filesystem::remove_all(root + "/LOG/9206");
    loginf *log = addlog("D:\\LOG\\9206\\0613.LOG", false);
    snprintf(log->arcname, sizeof log->arcname, "9206.LZH");
    log->arcstate = ARC_NONE;
    settings.extract_now = 1;
    setunpack(c.unpack);
    EXPECT_EQ(dialog("", [&] { logextract(log); }), "") << c.unpack;
    std::string left;
    std::error_code ec;
    for (const auto &e : std::filesystem::recursive_directory_iterator(root + "/LOG", ec))
      left += e.path().string().substr(root.size() + 5) + " ";
    EXPECT_EQ(left, c.comesout[0] ? "9206 9206/" + std::string(c.comesout) + " " : "9206 ")
        << c.unpack;
    EXPECT_EQ(log->arcstate, c.comesout[0] ? ARC_DONE : ARC_REFUSED) << c.unpack;
  }
}

TEST_F(Archive, AllAnswerExtractsFurtherLogsWithoutAsking) {
  writefile(root + "/ARC/A.LZH", "");
  loginf *a = addlog("D:\\LOG\\A.LOG", false);
  loginf *b = addlog("D:\\LOG\\B.LOG", false);
  snprintf(a->arcname, sizeof a->arcname, "A.LZH");
  snprintf(b->arcname, sizeof b->arcname, "A.LZH");
  std::string err = dialog("A", [&] {
    logextract(a);
    logextract(b);
  });
  EXPECT_EQ(err, "メッセージのある A.LOG が圧縮されています。展開しますか?(y/n/a) auto\n");
  EXPECT_EQ(settings.extract_now, 1);
  EXPECT_EQ(a->arcstate, ARC_DONE);
  EXPECT_EQ(b->arcstate, ARC_DONE);
  EXPECT_EQ(readfile(rec), root + "/ARC/A.LZH|" + stage() + "|a.log|" + root + "/ARC/A.LZH|" +
                               stage() + "|b.log|");
}

TEST_F(Archive, NoUnpackerMakesLogUnavailable) {
  loginf *log = addlog("D:\\LOG\\A.LOG", false);
  snprintf(log->arcname, sizeof log->arcname, "A.LZH");
  settings.unpackcmd[0] = '\0';
  EXPECT_EQ(dialog("", [&] { logextract(log); }), "Archiverが登録されていません\n");
  EXPECT_EQ(log->arcstate, ARC_REFUSED);
}

class Cleanup : public Archive {
 protected:
  loginf *logs[4];
  void SetUp() override {
    Archive::SetUp();
    const char *names[] = {"D:\\LOG\\A.LOG", "D:\\LOG\\B.LOG", "D:\\LOG\\C.LOG", "D:\\LOG\\D.LOG"};
    // B was never touched this run; extraction of D was declined.
    const int states[] = {1, 0, 1, -1};
    for (int i = 0; i < 4; i++) {
      logs[i] = addlog(names[i]);
      snprintf(logs[i]->arcname, sizeof logs[i]->arcname, "X.LZH");
      logs[i]->arcstate = static_cast<int8_t>(states[i]);
    }
    addlog("D:\\LOG\\E.LOG")->arcstate = ARC_DONE;  // never packed
  }
  std::string left() {
    std::string s;
    for (const char *n : {"A", "B", "C", "D", "E"})
      if (exists(root + "/LOG/" + n + ".LOG")) s += n;
    return s;
  }
};

TEST_F(Cleanup, AllDeletesTheRestWithoutAsking) {
  EXPECT_EQ(dialog("a", [] { logcleanup(); }), "ログ D:\\LOG\\A.LOG を消しますか? (y/n/a) all\n");
  EXPECT_EQ(left(), "BDE");
}

TEST_F(Cleanup, NoKeepsOnlyThatOne) {
  EXPECT_EQ(dialog("nY", [] { logcleanup(); }),
            "ログ D:\\LOG\\A.LOG を消しますか? (y/n/a) N 残します。\n"
            "ログ D:\\LOG\\C.LOG を消しますか? (y/n/a) Y\n");
  EXPECT_EQ(left(), "ABDE");
}

TEST_F(Archive, EndOfInputCancelsEveryQuestion) {
  loginf *june = addlog("D:\\LOG\\JUNE.LOG");
  const std::string ask = "JUNE.LOG を JUNE に格納してよいですか? (y:OK/n:CANCEL/c:変更) ";
  // A lone Escape reads on to tell it from a key sequence, and so also
  // meets the end of input.
  for (const char *input : {"", "\x1b"}) {
    EXPECT_EQ(atend(input, [&] {
                logarchive("JUNE.LOG");
                return june->arcname[0] ? 1 : 0;
              }),
              0);
    EXPECT_EQ(childerr(), ask + "N\n");
  }
  EXPECT_EQ(atend("c", [&] {
              logarchive("JUNE.LOG");
              return june->arcname[0] ? 1 : 0;
            }),
            0);
  EXPECT_EQ(childerr(), ask + "C\n格納ファイル名 >");
  EXPECT_FALSE(exists(rec));

  june->arcstate = ARC_DONE;
  snprintf(june->arcname, sizeof june->arcname, "JUNE.LZH");
  EXPECT_EQ(atend("", [] {
              logcleanup();
              return 0;
            }),
            0);
  EXPECT_EQ(childerr(), "ログ D:\\LOG\\JUNE.LOG を消しますか? (y/n/a) N 残します。\n");
  EXPECT_TRUE(exists(root + "/LOG/JUNE.LOG"));

  loginf *gone = addlog("D:\\LOG\\GONE.LOG", false);
  snprintf(gone->arcname, sizeof gone->arcname, "GONE.LZH");
  snprintf(settings.arcdir2, sizeof settings.arcdir2, "D:\\FLOPPY\\");
  EXPECT_EQ(atend("", [&] {
              logextract(gone);
              return gone->arcstate + 1;
            }),
            0);
  EXPECT_EQ(childerr(), "メッセージのある GONE.LOG が圧縮されています。展開しますか?(y/n/a) N\n");
  settings.extract_now = 1;
  EXPECT_EQ(atend("", [&] {
              logextract(gone);
              return gone->arcstate + 1;
            }),
            0);
  EXPECT_EQ(childerr(),
            "D:\\FLOPPY\\ に、GONE.LZH が入ってるdiskをセットしenterを押してください(nでcancel)\n");
  EXPECT_FALSE(exists(rec));
}

}  // namespace
