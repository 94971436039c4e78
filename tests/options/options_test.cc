/*
 * Checks how option words, option files and the KVAR environment variable change the global
 * settings, judging by the settings fields and the printed display. Most tests pass words to
 * setopt or write small option files and call readcfg, then compare captured output with a
 * complete expected text. Since settings and level are shared by the whole process, the fixture
 * restores them around each test and gives it an empty working directory. Tests that loop over
 * cases also put settings back themselves, or one case would leak into the next. The later tests
 * cover limits: line length, nesting depth, number of files read, and random bytes.
 */
#include "options/options.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <kvarversion.h>

#include "platform/console.h"
#include "platform/file.h"
#include "platform/names.h"
#include "state/level.h"
#include "state/settings.h"
#include "unit.h"

namespace {

using unit::capture;
using unit::writefile;

// Raw CP932 on standard output, so the expected texts compare byte for byte.
const int charset_set = setenv("KVAR_CHARSET", "CP932", 1);

// Copied during static initialisation, before a test can change settings. The fixture and the case
// loops assign it back, and BinaryJunkOptionFile compares against it byte for byte.
const settings_t defaults = settings;

std::string shown() {
  return capture(1, [] { show_option(); });
}

// The twelve-character label column doubles as the key for show_with, so the labels must stay
// distinct in those characters. The "ext." line has no label and is known by its twelve leading
// blanks; a second line starting that way would be replaced along with it.
const std::string default_show = std::string(
    "Options\n"
    "userName:   -\n"
    "Prompt:     $B($n):\n"
    "Indexdir:   !IDX\\\n"
    "Downdir:    \n"
    "Logdir:     \n"
    "Archive:     ; \n"
    "Upload:     zelupld\n"
    "logReload:  noload\n"
    "Title:      print\n"
    "Header:     terse (br. terse)\n"
    "Windowsize: 80*22\n"
    "pagerMode:  internal\n"
    "textViewer: more <\n"
    "Editor:     vz\n"
    "eXtract:    Manual.\n"
    "archiver(Z):.LZH pack LHA u -r -x -l $A $l\n"
    "                 ext. LHA x -n2 $A $L $l\n"
    "Key:        u=0 d=0 r=0 l=0 n=0 b=0\n"
    "Bar:        v=|  x=+- l=+-\n");

// The default display with some lines replaced; a line is known by its first
// twelve characters.
std::string show_with(const std::vector<std::string> &lines) {
  std::string out;
  size_t pos = 0;
  while (pos < default_show.size()) {
    // The text must end in a newline. Without one, find gives npos, adding 1 wraps to 0, and the
    // loop would start over forever.
    size_t end = default_show.find('\n', pos) + 1;
    std::string line = default_show.substr(pos, end - pos);
    // A replacement whose first twelve characters match no line is dropped without notice, so a
    // mistyped label shows up as a failed comparison against the unchanged line.
    for (const auto &l : lines)
      if (l.compare(0, 12, line, 0, 12) == 0) line = l + "\n";
    out += line;
    pos = end;
  }
  return out;
}

const std::string usage_text =
    "Zel Simulator ver " KVAR_VERSION "\n"
    "\n"
    "Usage: kvar [-Idir ..options] [logfile..]\n"
    "\n"
    "      -Idir   : conf index file directry\n"
    "      -Rn     : log file reload mode (n=1:newfile 2:all)\n"
    "      -Ldir   : log file directry\n"
    "      -Ufile  : upload text directry & name\n"
    "      -Nname  : user name\n"
    "      -Wn*m   : screen size (n=Width,m=Height)\n"
    "      -Hxy    : x=H/V header mode (y=H/V browse header mode)\n"
    "      -T-     : skip title message\n"
    "      -M[-+c] : -m- = use -Vpager, -m+ = internal pager (-mc = each cls)\n"
    "      -Vpager : pager command ; -Eeditor: editor command \n"
    "      -Ad1;d2 : archive directry 1,2\n"
    "      -Ze;p;u : archiver e=exp,p=pack command,u=unpack command\n"
    "      -X      : archive extract mode (-x:auto -x-:manual(default))\n"
    "      -Pxxx   : prompt string\n"
    "      -Q      : auto quit. (for batch)\n"
    "      -Jn     : n readers scan a long log (-j1 one; -j one a processor)\n"
    "      -@file  : option file name\n"
    "\n";

// Gives each test its own directory under /tmp as the working directory, so option files can be
// written and named by bare relative names. dir_ and oldcwd_ carry what TearDown needs to go back
// and remove it.
class Options : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)charset_set;
    // The program sets up its standard streams first thing, as here.
    static bool term_done = (term_init(), true);
    (void)term_done;
    // The level decides what a refused word does: at LV_MAIN setopt prints the usage and returns
    // 1, at LV_OFF it ends the process with status 1. KVAR is cleared because readcfg would
    // otherwise apply the value from the shell that started the tests.
    settings = defaults;
    level = LV_MAIN;
    unsetenv("KVAR");
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/optXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_NE(getcwd(oldcwd_, sizeof oldcwd_), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    names_forget();  // relative names mean the new directory
  }
  void TearDown() override {
    // Leave the directory before deleting it, so that the process is not left in a removed working
    // directory.
    EXPECT_EQ(chdir(oldcwd_), 0);
    std::string cmd = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
    settings = defaults;
    level = LV_OFF;
    unsetenv("KVAR");
  }

  std::string dir_;
  char oldcwd_[4096];
};

TEST_F(Options, DefaultDisplay) { EXPECT_EQ(shown(), default_show); }

// Each case starts from the defaults, applies its words in order and compares the whole display,
// so a word that disturbs an unrelated line fails too. An empty line list means the display must
// stay at the defaults. Leading words such as "-m-" or "-W100x30" move a setting off its default
// first; otherwise a following word that restores the default would look the same as one that does
// nothing.
TEST_F(Options, SetoptShownExactly) {
  // Longer than the name, prompt and editor fields, which keep 35, 31 and 39 characters. A
  // double-byte character is kept whole or dropped: after 30 'p' only one byte of the prompt is
  // left, so the two-byte "あ" goes entirely.
  std::string p40(40, 'p');
  // 70 characters against a path limit of 65. For -I the closing backslash counts within the
  // limit: "C:\" is 3, then 61 'D', then the backslash. -U adds none here and keeps the first 65
  // characters.
  std::string d70 = "c:\\" + std::string(67, 'd');
  // The double-byte cases are picked for their second byte in CP932. "表" ends in 0x5C, the
  // backslash code, yet must not count as a path separator; "ヂ" ends in 0x61, the code of 'a', and
  // must survive upper-casing; "ダ" ends in 0x5F, the underscore, and must not become a blank as a
  // real underscore does.
  struct {
    std::vector<std::string> words;
    std::vector<std::string> lines;  // replaced lines of the display
  } cases[] = {
      {{"-mc"}, {"pagerMode:  internal (each cls)"}},
      {{"-m-", "-MC"}, {"pagerMode:  textViewer"}},
      {{"-m-", "-mcx"}, {"pagerMode:  textViewer"}},
      {{"-m-", "-m"}, {"pagerMode:  internal"}},
      {{"-m-", "-m+"}, {"pagerMode:  internal"}},
      {{"-W100x30", "-W0*0"}, {"Windowsize: 80*22"}},
      {{"-W100"}, {"Windowsize: 100*22"}},
      {{"-W100xx*x25"}, {"Windowsize: 100*25"}},
      {{"-W*25"}, {"Windowsize: 80*25"}},
      {{"-W100x30", "-W-5*-7"}, {"Windowsize: 80*22"}},
      {{"-W99999999*3"}, {"Windowsize: 32767*3"}},
      {{"-Wabc"}, {}},
      {{"-ZZIP"},
       {"archiver(Z):.ZIP pack pkzip -u -r -P $A $l",
        "                 ext. pkunzip -e -d -n $A $L $l"}},
      {{"-zzip"},
       {"archiver(Z):.ZIP pack pkzip -u -r -P $A $l",
        "                 ext. pkunzip -e -d -n $A $L $l"}},
      {{"-ZLZH"},
       {"archiver(Z):.LZH pack lha u -r -x -l $A $l",
        "                 ext. lha x -le0 $A $L $l"}},
      {{"-Zlzh;;lhe"},
       {"archiver(Z):.LZH pack lha u -r -x -l $A $l",
        "                 ext. lhe x -n $A $L $l"}},
      {{"-Zlzh;lha_a;lfd"},
       {"archiver(Z):.LZH pack lha a", "                 ext. lfd x -le0 $A $L $l"}},
      {{"-Zarj;arj_a;arj_x"}, {"archiver(Z):.ARJ pack arj a", "                 ext. arj x"}},
      {{"-Zzip;;unzip;x"}, {"archiver(Z):.ZIP pack pkzip -u -r -P $A $l",
                            "                 ext. unzip;x"}},
      {{"-Z"}, {"archiver(Z):.    pack ", "                 ext. "}},
      {{"-Zlzhx;a;b"}, {"archiver(Z):.LZH pack a", "                 ext. b"}},
      {{"-B=ab"}, {"Bar:        v=ab x=   l=  "}},
      {{"-B=│├"}, {"Bar:        v=│ x=├ l=  "}},
      {{"-Bab"}, {}},
      {{"-Kup=4800"}, {"Key:        u=4800 d=0 r=0 l=0 n=0 b=0"}},
      {{"-Kupper=4800"}, {"Key:        u=4800 d=0 r=0 l=0 n=0 b=0"}},
      {{"-KUp=4800"}, {}},
      {{"-Kup="}, {}},
      {{"-Kup=zz"}, {}},
      {{"-Kup4800"}, {}},
      {{"-K=4800"}, {}},
      {{"-Kdown=50", "-Kright=4d", "-Kleft=4B", "-Knextpage=5100", "-Kbackpage=49001"},
       {"Key:        u=0 d=50 r=4D l=4B n=5100 b=4900"}},
      {{"-U"}, {"Upload:     "}},
      {{"-Uc:\\up\\"}, {"Upload:     c:\\up\\zelupld."}},
      {{"-Uc:\\up"}, {"Upload:     c:\\up"}},
      {{"-Uc:\\表"}, {"Upload:     c:\\表"}},
      {{"-Hv"}, {"Header:     verbose (br. terse)"}},
      {{"-HSv"}, {"Header:     superterse (br. verbose)"}},
      {{"-Hv", "-Hxt"}, {"Header:     verbose (br. terse)"}},
      {{"-Htv", "-H"}, {"Header:     terse (br. verbose)"}},
      {{"-Ic:\\kvar\\idx"}, {"Indexdir:   C:\\KVAR\\IDX\\"}},
      {{"-I"}, {"Indexdir:   "}},
      {{"-Ic:\\ヂ"}, {"Indexdir:   C:\\ヂ\\"}},
      {{"-Ic:\\表"}, {"Indexdir:   C:\\表\\"}},
      {{"-Ic:\\表\\"}, {"Indexdir:   C:\\表\\"}},
      {{"-Ld:\\log\\"}, {"Logdir:     D:\\LOG\\"}},
      {{"-Ddown"}, {"Downdir:    DOWN\\"}},
      {{"-Aa:\\x;b:\\y\\"}, {"Archive:    A:\\X\\ ; B:\\Y\\"}},
      {{"-Aa:\\x;b", "-Ac"}, {"Archive:    C\\ ; "}},
      {{"-Evi_-c_x"}, {"Editor:     vi -c x"}},
      {{"-Vless_-r"}, {"textViewer: less -r"}},
      {{"-P$B_ダ:"}, {"Prompt:     $B ダ:"}},
      {{"-Nguest"}, {"userName:   guest"}},
      {{"-N"}, {"userName:   "}},
      {{"-N" + p40}, {"userName:   " + p40.substr(0, 35)}},
      {{"-P" + p40}, {"Prompt:     " + p40.substr(0, 31)}},
      {{"-P" + std::string(30, 'p') + "あ"}, {"Prompt:     " + std::string(30, 'p')}},
      {{"-E" + p40}, {"Editor:     " + p40.substr(0, 39)}},
      {{"-I" + d70}, {"Indexdir:   C:\\" + std::string(61, 'D') + "\\"}},
      {{"-U" + d70}, {"Upload:     " + d70.substr(0, 65)}},
      {{"-R"}, {"logReload:  reload"}},
      {{"-R2", "-R-"}, {}},
      {{"-T-"}, {"Title:      skip"}},
      {{"-T-", "-T"}, {}},
      {{"-X"}, {"eXtract:    Auto"}},
      {{"-x", "-X-"}, {}},
      {{"-Q"}, {}},
  };
  for (const auto &c : cases) {
    settings = defaults;
    std::string desc;
    for (const auto &w : c.words) {
      EXPECT_EQ(setopt(w.c_str()), 1);
      desc += w + " ";
    }
    // Shown once after all words of the case, so only their combined result counts; desc names the
    // words when the comparison fails.
    EXPECT_EQ(shown(), show_with(c.lines)) << desc;
  }
}

TEST_F(Options, FieldsNotShown) {
  setopt("-Q");
  EXPECT_TRUE(settings.autoquit);
  setopt("-R2");
  EXPECT_EQ(settings.reload, 2);
  // An unknown character after -R counts as plain -R, giving 1.
  setopt("-Rx");
  EXPECT_EQ(settings.reload, 1);
  setopt("-X");
  EXPECT_EQ(settings.extract, 1);
  EXPECT_EQ(settings.extract_now, 1);
  settings.extract_now = 0;  // the archive logic's working copy
  setopt("-X-");
  EXPECT_EQ(settings.extract, 0);
  // The field holds eight bytes and a terminator. Ten letters are cut to eight; seven letters plus
  // a double-byte character would need nine, so that character is left out whole.
  setopt("-B=abcdefghij");
  EXPECT_STREQ(settings.bar, "abcdefgh");
  setopt("-B=abcdefg表");  // the last double-byte character does not fit
  EXPECT_STREQ(settings.bar, "abcdefg");
  setopt("-B=ab");
  // Compares all nine bytes, not just the string: the longer text set just before must leave no
  // stale bytes behind the new terminator.
  EXPECT_EQ(std::string(settings.bar, sizeof settings.bar), std::string("ab\0\0\0\0\0\0\0", 9));
}

TEST_F(Options, UsageGoesOnDuringTheDialogue) {
  // The four words are a dash alone, an unused letter, a question mark and a double-byte
  // character. Each prints exactly the usage text.
  for (const char *w : {"-", "-G", "-?", "-\x82\xa0"}) {
    settings_t before = settings;
    int r = 0;
    EXPECT_EQ(capture(1, [&] { r = setopt(w); }), usage_text) << w;
    EXPECT_EQ(r, 1);
    // Covers the fields the display leaves out as well, such as autoquit.
    EXPECT_EQ(memcmp(&before, &settings, sizeof settings), 0);
  }
}

// kvarexport and kvarsearch hand these words on to setopt: a letter it
// does not take would end them with kvar's usage text.
TEST_F(Options, TheWordsPassedOnAreTheOnesSetoptTakes) {
  // Starts at 1 because a zero byte would end the word early. Each other byte value is tried as
  // the option letter, and setopt and isoptword must agree on it.
  for (int c = 1; c < 256; c++) {
    std::string w = std::string("-") + static_cast<char>(c) + "1";
    bool refused = capture(1, [&] { setopt(w.c_str()); }).find(usage_text) != std::string::npos;
    EXPECT_EQ(refused, !isoptword(w)) << c;
    // Accepted words do change settings, so they are undone before the next letter.
    settings = defaults;
  }
  EXPECT_FALSE(isoptword("-"));
  EXPECT_FALSE(isoptword("--"));
  EXPECT_TRUE(isoptword("-q"));
}

TEST_F(Options, UsageEndsStartUpWithStatus1) {
  level = LV_OFF;
  for (const char *w : {"-G", "-"}) {
    // The statement runs in a child process, so the exit does not end the test run. The child's
    // standard output goes to /dev/null to keep the usage text out of the test log, and the empty
    // pattern accepts any error output.
    EXPECT_EXIT(
        {
          dup2(open("/dev/null", O_WRONLY), 1);
          setopt(w);
        },
        ::testing::ExitedWithCode(1), "")
        << w;
  }
}

TEST_F(Options, ReadcfgAppliesOptionFileThenKvar) {
  // Only the first word of a file line counts, and only if it begins with a dash: "-T-" applies
  // while the "-Q" after the note does not. Leading blanks and tabs are skipped, and both line
  // endings are accepted.
  writefile("KVAR.CFG",
            "  -T- then a note -Q\r\n"
            "\r\n"
            "; a note with -Nnote\r\n"
            "-Nfile\r\n"
            "\t-Wx30 note\r\n"
            "-Pfile_prompt\n"
            "-Lold");  // no line end at the end of the file
  // Unlike a file line, KVAR may hold several options. It is applied after the file, so "-Nenv"
  // replaces "-Nfile", while the prompt and log directory from the file stay.
  setenv("KVAR", "-Ienv  - -x -Nenv", 1);
  std::string out = capture(1, [] { readcfg("kvar"); });
  EXPECT_EQ(out, "");  // a lone "-" in KVAR is no option
  EXPECT_FALSE(settings.title);
  EXPECT_FALSE(settings.autoquit);
  EXPECT_STREQ(settings.username, "env");
  EXPECT_STREQ(settings.prompt, "file prompt");
  EXPECT_EQ(settings.width, 80);
  EXPECT_EQ(settings.height, 30);
  EXPECT_STREQ(settings.idxdir, "ENV\\");
  EXPECT_STREQ(settings.logdir, "OLD\\");
  EXPECT_EQ(settings.extract, 1);
}

TEST_F(Options, OptionFileName) {
  // The directory name has a dot on purpose. Cutting "SUB.D\kvar" at that dot would lead to
  // SUB.CFG, which sets "wrong". Only the extension of the last path part is replaced, so
  // KVAR.X.EXE gives KVAR.X.CFG.
  ASSERT_EQ(mkdir("SUB.D", 0755), 0);
  writefile("KVAR.CFG", "-Nplain\n");
  writefile("SUB.D/KVAR.CFG", "-Nsub\n");
  writefile("SUB.D/KVAR.X.CFG", "-Nsubx\n");
  writefile("SUB.CFG", "-Nwrong\n");
  struct {
    const char *prog, *want;
  } cases[] = {
      {"KVAR.EXE", "plain"},          {"kvar", "plain"},
      {"kvar.", "plain"},             {"SUB.D\\kvar", "sub"},
      {"sub.d\\KVAR.EXE", "sub"},     {"SUB.D\\KVAR.X.EXE", "subx"},
      {"NONE.EXE", "-"},              {"", "-"},
  };
  for (const auto &c : cases) {
    settings = defaults;
    std::string err = capture(2, [&] { readcfg(c.prog); });
    EXPECT_STREQ(settings.username, c.want) << c.prog;
    EXPECT_EQ(err, "") << c.prog;  // a missing option file is not reported
  }
}

TEST_F(Options, LongOptionFileLines) {
  // Exactly 79 characters. If the reader took the rest of the line as a new one, " -Q -T-" would
  // begin with an option and be applied.
  std::string note79 = "rem" + std::string(76, 'x');
  writefile("KVAR.CFG",
            note79 + " -Q -T-\r\n" +                      // beyond 79: still this line
            "-N" + std::string(100, 'n') + " -Q\r\n" +    // a long first word
            "-P" + std::string(90, 'p') + "\r\n" +
            "-Hv\r\n");
  readcfg("kvar");
  EXPECT_FALSE(settings.autoquit);
  EXPECT_TRUE(settings.title);
  EXPECT_STREQ(settings.username, std::string(35, 'n').c_str());
  EXPECT_STREQ(settings.prompt, std::string(31, 'p').c_str());
  EXPECT_EQ(settings.hdrmode, 1);
}

TEST_F(Options, LongKvarValue) {
  // 5 characters and 74 blanks make 79, so the cut falls right before "-Q".
  std::string v = "-Nabc" + std::string(74, ' ') + "-Q -T-";  // -Q starts at 80
  setenv("KVAR", v.c_str(), 1);
  // What is cut off is said, so that a setting is not lost unseen.
  EXPECT_EQ(capture(2, [] { readcfg(""); }), "KVAR: longer than 79 characters; not used: -Q -T-\n");
  EXPECT_STREQ(settings.username, "abc");
  EXPECT_FALSE(settings.autoquit);
  EXPECT_TRUE(settings.title);
  // Blanks past the end are nothing lost.
  settings = defaults;
  setenv("KVAR", ("-Nabc" + std::string(90, ' ')).c_str(), 1);
  EXPECT_EQ(capture(2, [] { readcfg(""); }), "");
  EXPECT_STREQ(settings.username, "abc");
}

TEST_F(Options, NestedOptionFiles) {
  writefile("A.OPT", "-Na\n-@B.OPT\n-Hv\n");
  writefile("B.OPT", "-Nb\n-@MISSING.OPT\n-T-\n");
  std::string err = capture(2, [] { setopt("-@a.opt"); });
  EXPECT_EQ(err, "");  // a missing file is skipped silently
  // A nested file is applied at the point where it is named, so its "-Nb" comes after "-Na" and
  // wins.
  EXPECT_STREQ(settings.username, "b");
  EXPECT_FALSE(settings.title);
  EXPECT_EQ(settings.hdrmode, 1);  // after the nested file, the next line
}

TEST_F(Options, NestingIsBounded) {
  // A chain of CFGNESTMAX files works; one more is refused with a notice.
  for (int i = 1; i <= CFGNESTMAX + 1; ++i)
    writefile("C" + std::to_string(i) + ".OPT",
              "-N" + std::to_string(i) + "\n-@C" + std::to_string(i + 1) + ".OPT\n");
  std::string err = capture(2, [] { setopt("-@C1.OPT"); });
  EXPECT_STREQ(settings.username, std::to_string(CFGNESTMAX).c_str());
  // C8.OPT is the last file read and C9.OPT the one refused, so this text fits a CFGNESTMAX of 8
  // and must change with it.
  EXPECT_EQ(err, "C9.OPT: option files nested too deeply\n");

}

TEST_F(Options, OptionFilesNeverReadInsideThemselves) {
  // Named again under other spellings: still the one file.
  writefile("SELF.OPT", "-@SELF.OPT\n-@self.opt\n-@.\\Self.Opt\n-Wx7\n");
  std::string err = capture(2, [] { setopt("-@SELF.OPT"); });
  EXPECT_EQ(err,
            "SELF.OPT: option file already being read\n"
            "self.opt: option file already being read\n"
            ".\\Self.Opt: option file already being read\n");
  // A refused file skips only its own line; the last line of SELF.OPT still applies. The notices
  // repeat each name as it was spelled.
  EXPECT_EQ(settings.height, 7);
  // Only inside itself: the same file may be read again afterwards.
  settings.height = 22;
  capture(2, [] { setopt("-@SELF.OPT"); });
  EXPECT_EQ(settings.height, 7);

  // Through another file, and as the option file beside the program.
  writefile("KVAR.CFG", "-@LOOP.OPT\n-Nend\n");
  writefile("LOOP.OPT", "-@KVAR.CFG\n");
  err = capture(2, [] { readcfg("kvar"); });
  EXPECT_EQ(err, "KVAR.CFG: option file already being read\n");
  EXPECT_STREQ(settings.username, "end");
}

TEST_F(Options, OptionFileFanOutIsBounded) {
  // Each of seven files names the next ten times (the last one names a
  // missing file): 10^7 reads unbounded, all within the depth.
  for (int i = 1; i < CFGNESTMAX; ++i) {
    std::string f;
    for (int k = 0; k < 10; ++k) f += "-@F" + std::to_string(i + 1) + ".OPT\n";
    writefile("F" + std::to_string(i) + ".OPT", f + "-Wx" + std::to_string(i) + "\n");
  }
  // Missing files count too. The first descent through F7 and its ten tries of F8 make 17, and
  // each further F7 adds 11: 28, 39, 50, 61. The sixth F7 is number 62, and its third try of F8 is
  // number 65, which is why the notice names F8.
  std::string err = capture(2, [] { setopt("-@F1.OPT"); });
  // Said once, when the 65th file would be opened; the rest of each file
  // still applies, the outermost file's last line last.
  EXPECT_EQ(err, "F8.OPT: too many option files\n");
  EXPECT_EQ(settings.height, 1);
  // The bound is per outermost file.
  settings.height = 22;
  // F7 alone makes 1 + 10 = 11 reads. No notice appears, so the count of the previous call was not
  // carried over.
  err = capture(2, [] { setopt("-@F7.OPT"); });
  EXPECT_EQ(err, "");
  EXPECT_EQ(settings.height, 7);
}

// Every text field stays terminated within its width.
void expect_sound(const settings_t &s) {
  // memchr stops at the field's width, where strlen would run on into the next field if the
  // terminator were missing.
  auto term = [](const char *f, size_t n) { return memchr(f, 0, n) != nullptr; };
  EXPECT_TRUE(term(s.username, sizeof s.username));
  EXPECT_TRUE(term(s.prompt, sizeof s.prompt));
  EXPECT_TRUE(term(s.idxdir, sizeof s.idxdir));
  EXPECT_TRUE(term(s.downdir, sizeof s.downdir));
  EXPECT_TRUE(term(s.logdir, sizeof s.logdir));
  EXPECT_TRUE(term(s.arcdir1, sizeof s.arcdir1));
  EXPECT_TRUE(term(s.arcdir2, sizeof s.arcdir2));
  EXPECT_TRUE(term(s.upload, sizeof s.upload));
  EXPECT_TRUE(term(s.viewer, sizeof s.viewer));
  EXPECT_TRUE(term(s.editor, sizeof s.editor));
  EXPECT_TRUE(term(s.arcext, sizeof s.arcext));
  EXPECT_TRUE(term(s.packcmd, sizeof s.packcmd));
  EXPECT_TRUE(term(s.unpackcmd, sizeof s.unpackcmd));
  EXPECT_TRUE(term(s.bar, sizeof s.bar));
  EXPECT_GT(s.width, 0);
  EXPECT_GT(s.height, 0);
  EXPECT_LE(s.reload, 2);
  EXPECT_TRUE(s.pager >= 0 && s.pager <= 2);
  EXPECT_TRUE(s.hdrmode >= 0 && s.hdrmode <= 2);
}

TEST_F(Options, BinaryJunkOptionFile) {
  // Junk in which no line begins with "-" applies nothing.
  std::string junk;
  // A fixed seed makes the same junk on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int i = 0; i < 4000; ++i) {
    char c = static_cast<char>(rng() & 0xFF);
    if (c == '\x1a') c = '\x1b';  // keep the text going past a Ctrl-Z
    // No dash is left anywhere, so no line can begin with one, wherever the random newlines fall.
    junk += c == '-' ? 'x' : c;
  }
  writefile("KVAR.CFG", junk);
  readcfg("kvar");
  EXPECT_EQ(memcmp(&settings, &defaults, sizeof settings), 0);

  // Junk lines that do begin with "-": whatever they set stays sound.
  const char letters[] = "@ABDEHIKLMNPRTUVWXZabdehiklmnprtuvwxz";
  for (int round = 0; round < 200; ++round) {
    std::string f;
    for (int i = 0; i < 40; ++i) {
      f += '-';
      // Subtracting 1 leaves out the literal's closing zero byte.
      f += letters[rng() % (sizeof letters - 1)];
      // Up to 119 bytes follow the letter, so some lines exceed the 79 characters that are read
      // and many values exceed their fields.
      int n = static_cast<int>(rng() % 120);
      for (int k = 0; k < n; ++k) {
        char c = static_cast<char>(rng() & 0xFF);
        f += c == '\x1a' ? '\x1b' : c;
      }
      f += '\n';
    }
    writefile("KVAR.CFG", f);
    settings = defaults;
    // Both streams are captured and dropped, since junk words may print usage text or notices.
    capture(2, [] { capture(1, [] { readcfg("kvar"); }); });
    expect_sound(settings);
    // The text is not compared; the call makes show_option work through whatever values the junk
    // left.
    shown();
  }
}

}  // namespace
