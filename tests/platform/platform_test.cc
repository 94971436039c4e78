// The host layer: DOS text files, DOS names on the host, and the charset
// boundary.
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <functional>
#include <map>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/charset.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/lock.h"
#include "platform/names.h"
#include "platform/process.h"
#include "pty.h"
#include "unit.h"

namespace {

using unit::readfile;
using unit::writefile;

struct tmpdir_guard {
  std::string dir, old;
  tmpdir_guard() {
    char t[] = "/tmp/kvpXXXXXX";
    dir = mkdtemp(t);
    char buf[4096];
    old = getcwd(buf, sizeof buf);
    EXPECT_EQ(chdir(dir.c_str()), 0);
    names_forget();  // relative names mean the new directory
  }
  ~tmpdir_guard() {
    EXPECT_EQ(chdir(old.c_str()), 0);
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
};

TEST(TextFile, WritesCrLfAndReadsLfWithRawOffsets) {
  tmpdir_guard g;
  hfile *f = hf_open("T.TXT", "w");
  ASSERT_NE(f, nullptr);
  hf_puts("ab\ncd\n", f);
  hf_printf(f, "%d\n", 42);
  EXPECT_EQ(hf_tell(f), 12);
  EXPECT_EQ(hf_close(f), 0);
  EXPECT_EQ(readfile("T.TXT"), "ab\r\ncd\r\n42\r\n");

  f = hf_open("t.txt", "r");  // found without regard to case
  ASSERT_NE(f, nullptr);
  char buf[16];
  ASSERT_TRUE(hf_gets(buf, sizeof buf, f));
  EXPECT_STREQ(buf, "ab\n");
  EXPECT_EQ(hf_tell(f), 4);
  ASSERT_TRUE(hf_gets(buf, sizeof buf, f));
  EXPECT_STREQ(buf, "cd\n");
  EXPECT_EQ(hf_seek(f, 4), 0);
  ASSERT_TRUE(hf_gets(buf, sizeof buf, f));
  EXPECT_STREQ(buf, "cd\n");
  hf_close(f);
}

TEST(TextFile, LoneCrStaysCtrlZEndsTextBinarySeesAll) {
  tmpdir_guard g;
  writefile("A", std::string("x\ry\r\nz\x1A" "after\r\n", 14));
  hfile *f = hf_open("A", "r");
  char buf[32];
  ASSERT_TRUE(hf_gets(buf, sizeof buf, f));
  EXPECT_STREQ(buf, "x\ry\n");
  ASSERT_TRUE(hf_gets(buf, sizeof buf, f));
  EXPECT_STREQ(buf, "z");
  EXPECT_EQ(hf_gets(buf, sizeof buf, f), nullptr);
  EXPECT_TRUE(hf_eof(f));
  hf_close(f);
  f = hf_open("A", "rb");
  char raw[32] = {};
  EXPECT_EQ(hf_read(raw, sizeof raw, f), 14u);
  EXPECT_EQ(std::string(raw, 4), "x\ry\r");
  hf_close(f);
}

// Where a Ctrl-Z ends the text, the position stays at it: going back there
// finds the end again, not the bytes where the read buffer stopped.
TEST(TextFile, TheTextEndsAtTheCtrlZWhereverItIsReadAgain) {
  tmpdir_guard g;
  writefile("Z", std::string("--\x1A\r\n", 5) + std::string(100000, 'x') + "\r\n");
  for (bool bytewise : {false, true}) {
    hfile *f = hf_open("Z", "r");
    char buf[101];
    if (bytewise) {
      EXPECT_EQ(hf_getc(f), '-');
      EXPECT_EQ(hf_getc(f), '-');
      EXPECT_EQ(hf_getc(f), HF_EOF);
    } else {
      ASSERT_TRUE(hf_gets(buf, sizeof buf, f));
      EXPECT_STREQ(buf, "--");
    }
    EXPECT_EQ(hf_tell(f), 2) << bytewise;
    ASSERT_EQ(hf_seek(f, hf_tell(f)), 0);
    EXPECT_EQ(hf_gets(buf, sizeof buf, f), nullptr) << bytewise;
    EXPECT_TRUE(hf_eof(f));
    hf_close(f);
  }
}

TEST(TextFile, LongLinesComeInPiecesAndCrLfAtTheCutIsOneLineFeed) {
  tmpdir_guard g;
  // 99 characters and CR LF fit a 100-byte piece with the line feed; 150
  // characters come as 100, then 50 with the line feed.
  writefile("L", std::string(99, 'a') + "\r\n" + std::string(150, 'b') + "\r\n");
  hfile *f = hf_open("L", "r");
  char buf[101];
  ASSERT_TRUE(hf_gets(buf, sizeof buf, f));
  EXPECT_EQ(strlen(buf), 100u);
  EXPECT_EQ(buf[99], '\n');
  ASSERT_TRUE(hf_gets(buf, sizeof buf, f));
  EXPECT_EQ(std::string(buf), std::string(100, 'b'));
  ASSERT_TRUE(hf_gets(buf, sizeof buf, f));
  EXPECT_EQ(std::string(buf), std::string(50, 'b') + "\n");
  EXPECT_EQ(hf_tell(f), 101 + 152);
  hf_close(f);
}

TEST(TextFile, CrLfAcrossTheReadBuffer) {
  tmpdir_guard g;
  // A CR as the last byte of the 64 KB read buffer still pairs with the LF
  // that the next read brings.
  std::string body(65535, 'q');
  writefile("B", body + "\r\nend\r\n");
  hfile *f = hf_open("B", "r");
  char *buf = new char[70000];
  ASSERT_TRUE(hf_gets(buf, 70000, f));
  EXPECT_EQ(strlen(buf), 65536u);
  EXPECT_EQ(buf[65535], '\n');
  ASSERT_TRUE(hf_gets(buf, 70000, f));
  EXPECT_STREQ(buf, "end\n");
  delete[] buf;
  hf_close(f);
}

// A peek says where the text ends at the first Ctrl-Z from its position,
// however the positions jump about the buffer and past it.
TEST(TextFile, PeekSeesTheTextUpToTheFirstCtrlZ) {
  tmpdir_guard g;
  std::string content(200000, 'a');
  for (size_t at : {1000u, 99999u, 100000u, 150000u, 164000u}) content[at] = 0x1A;
  writefile("P.LOG", content);
  hfile *f = hf_open("P.LOG", "r");
  ASSERT_NE(f, nullptr);
  unsigned seed = 7;
  for (int i = 0; i < 400; i++) {
    seed = seed * 1103515245 + 12345;
    long pos = i % 5 == 0 ? 99990 + i % 13 : static_cast<long>((seed >> 8) % content.size());
    size_t n = 1 + (seed >> 3) % 70000;
    ASSERT_EQ(hf_seek(f, pos), 0);
    size_t got, text;
    const char *p = hf_peek(f, n, &got, &text);
    ASSERT_NE(p, nullptr);
    size_t z = content.find('\x1A', static_cast<size_t>(pos));
    size_t want = z == std::string::npos ? got : std::min(got, z - static_cast<size_t>(pos));
    ASSERT_EQ(text, want) << "at " << pos << " for " << n;
    ASSERT_EQ(std::string(p, got), content.substr(static_cast<size_t>(pos), got));
  }
  hf_close(f);
}

TEST(ReplaceFile, OldFileStaysUntilTheNewOneIsComplete) {
  tmpdir_guard g;
  writefile("TAB.DAT", "old\r\n");
  hfile *f = hf_open("TAB.DAT", "wR");
  ASSERT_NE(f, nullptr);
  hf_puts("new\n", f);
  hf_flush(f);
  EXPECT_EQ(readfile("TAB.DAT"), "old\r\n");
  EXPECT_EQ(hf_close(f), 0);
  EXPECT_EQ(readfile("TAB.DAT"), "new\r\n");
  // Nothing is left beside it.
  EXPECT_EQ(system("test $(ls -A | wc -l) -eq 1"), 0);
}

// A replacement given up leaves the old file and nothing beside it, also
// after part of it went out; with no old file there is none afterwards.
TEST(ReplaceFile, ADiscardedReplacementLeavesTheOldFile) {
  tmpdir_guard g;
  for (const char *old : {"old\r\n", ""}) {
    SCOPED_TRACE(old);
    if (*old) writefile("TAB.DAT", old);
    else unlink("TAB.DAT");
    hfile *f = hf_open("TAB.DAT", "wbR");
    ASSERT_NE(f, nullptr);
    hf_puts("new\n", f);
    hf_flush(f);
    hf_discard(f);
    if (*old) {
      EXPECT_EQ(readfile("TAB.DAT"), old);
    }
    EXPECT_EQ(system(*old ? "test $(ls -A | wc -l) -eq 1" : "test $(ls -A | wc -l) -eq 0"), 0);
  }
}

// Files closed as one change: the changed and the new ones go into place,
// one with the bytes it holds is left alone, and a rename that fails leaves
// that file and those after it as they were, with nothing beside them.
TEST(ReplaceFile, AGroupGoesIntoPlaceTogether) {
  tmpdir_guard g;
  writefile("A.DAT", "old a");
  writefile("B.DAT", "same b");
  mkdir("D.DAT", 0777);  // a folder with a file in it: no file is renamed over it
  writefile("D.DAT/x", "x");
  struct stat before, after;
  ASSERT_EQ(stat("B.DAT", &before), 0);
  struct {
    const char *name, *bytes;
  } files[] = {{"A.DAT", "new a"}, {"B.DAT", "same b"}, {"C.DAT", "new c"}, {"D.DAT", "new d"}, {"E.DAT", "new e"}};
  hfile *fs[5];
  for (int i = 0; i < 5; i++) {
    fs[i] = hf_open(files[i].name, "wbR");
    ASSERT_NE(fs[i], nullptr);
    hf_puts(files[i].bytes, fs[i]);
  }
  EXPECT_EQ(hf_close_group(fs, 5), 3u);
  EXPECT_EQ(readfile("A.DAT"), "new a");
  EXPECT_EQ(readfile("C.DAT"), "new c");
  ASSERT_EQ(stat("B.DAT", &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(readfile("D.DAT/x"), "x");
  EXPECT_FALSE(dos_exists("E.DAT"));
  EXPECT_EQ(system("test $(ls -A | wc -l) -eq 4"), 0);  // A, B, C and the folder D

  // All in place.
  for (int i = 0; i < 2; i++) {
    fs[i] = hf_open(i ? "C.DAT" : "A.DAT", "wbR");
    hf_puts("again", fs[i]);
  }
  EXPECT_EQ(hf_close_group(fs, 2), 2u);
  EXPECT_EQ(readfile("A.DAT"), "again");
  EXPECT_EQ(readfile("C.DAT"), "again");
}

// A replacement with the bytes the file already holds leaves the file (its
// inode and time) alone; any other replaces it, whatever part differs.
TEST(ReplaceFile, OnlyAChangedFileIsReplaced) {
  tmpdir_guard g;
  struct tcase {
    const char *text;  // written in text mode
    const char *disk;  // then on the disk
    bool same;
  } cases[] = {
      {"one\ntwo\n", "one\r\ntwo\r\n", true},
      {"", "", false},  // the old file below is never empty
      {"one\ntwo", "one\r\ntwo", false},
      {"one\ntwo\nx", "one\r\ntwo\r\nx", false},
      {"one\ntwO\n", "one\r\ntwO\r\n", false},
      {"one\ntwo\n", "one\r\ntwo\r\n", true},
  };
  for (const tcase &c : cases) {
    SCOPED_TRACE(c.disk);
    writefile("TAB.DAT", "one\r\ntwo\r\n");
    struct timespec old[2] = {{1000000, 0}, {1000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, "TAB.DAT", old, 0), 0);
    struct stat before, after;
    ASSERT_EQ(stat("TAB.DAT", &before), 0);
    hfile *f = hf_open("TAB.DAT", "wR");
    ASSERT_NE(f, nullptr);
    hf_puts(c.text, f);
    EXPECT_EQ(hf_close(f), 0);
    EXPECT_EQ(readfile("TAB.DAT"), c.disk);
    ASSERT_EQ(stat("TAB.DAT", &after), 0);
    EXPECT_EQ(after.st_ino == before.st_ino, c.same);
    EXPECT_EQ(after.st_mtime == 1000000, c.same);
    EXPECT_EQ(system("test $(ls -A | wc -l) -eq 1"), 0);
  }
  // Bytes that went out before the close count, not only those left to go.
  writefile("TAB.DAT", "");
  hfile *f = hf_open("TAB.DAT", "wR");
  ASSERT_NE(f, nullptr);
  hf_puts("one\n", f);
  hf_flush(f);
  EXPECT_EQ(hf_close(f), 0);
  EXPECT_EQ(readfile("TAB.DAT"), "one\r\n");
}

// A command processor that cannot be started answers -1 and no process is
// made for it; one that starts answers with its own status.
volatile sig_atomic_t children;
void count_child(int) { children = children + 1; }

TEST(Process, AMissingProcessorIsFoundWithoutAProcess) {
  tmpdir_guard g;
  writefile("plain", "not a program\n");
  chmod("plain", 0644);
  const char *saved = getenv("COMSPEC");
  std::string old = saved ? saved : "";
  struct sigaction sa = {}, was;
  sa.sa_handler = count_child;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGCHLD, &sa, &was);
  struct tcase {
    const char *comspec;
    const char *line;
    int want, made;
  } cases[] = {
      {"/nonexistent/sh", "true", -1, 0},
      {"nosuch", "", -1, 0},
      {"plain", "true", -1, 0},
      {"/bin/sh", "exit 3", 3, 1},
  };
  for (const tcase &c : cases) {
    SCOPED_TRACE(c.comspec);
    setenv("COMSPEC", c.comspec, 1);
    children = 0;
    EXPECT_EQ(host_run(c.line), c.want);
    EXPECT_EQ(children, c.made);
  }
  sigaction(SIGCHLD, &was, nullptr);
  if (saved) setenv("COMSPEC", old.c_str(), 1);
  else unsetenv("COMSPEC");
}

TEST(Names, CaseTrailingDotDrivesAndDoubleByteBackslash) {
  tmpdir_guard g;
  mkdir("Sub", 0777);
  writefile("Sub/Mixed.Txt", "x");
  EXPECT_TRUE(dos_exists("SUB\\MIXED.TXT"));
  EXPECT_TRUE(dos_exists("sub/mixed.txt"));
  EXPECT_EQ(host_path("SUB\\NEW.TXT"), "Sub/NEW.TXT");  // new files as written
  EXPECT_EQ(host_path("zelupld."), "zelupld");
  EXPECT_EQ(host_path("zelupld.1"), "zelupld.1");

  std::string root = g.dir + "/drive_d";
  mkdir(root.c_str(), 0777);
  setenv("KVAR_DRIVE_D", root.c_str(), 1);
  EXPECT_EQ(host_path("D:\\LOG\\A.LOG"), root + "/LOG/A.LOG");
  EXPECT_EQ(host_path("d:/x"), root + "/x");
  unsetenv("KVAR_DRIVE_D");
  EXPECT_EQ(host_path("Q:\\X"), "");  // an unmapped drive names nothing
  EXPECT_FALSE(dos_exists("Q:\\X"));
  EXPECT_EQ(host_path("C:\\ETC"), "/etc");

  // 0x5C as the trail byte of a double-byte character is no separator.
  const char name[] = "\x95\x5C.TXT";
  EXPECT_EQ(host_path(name).find('/'), std::string::npos);
}

// A name is looked up in what the process saw of its directory; every
// change, by the program's own calls or by another program it ran, is
// seen at the next lookup.
TEST(Names, TheDirectoryKnownStaysTrueThroughChanges) {
  tmpdir_guard g;
  mkdir("Dir", 0777);
  writefile("Dir/old.log", "x");
  struct step {
    const char *what;
    std::function<void()> change;
    const char *name, *want;  // what host_path gives for name afterwards
  } steps[] = {
      {"seen", [] {}, "DIR\\OLD.LOG", "Dir/old.log"},
      {"written", [] { hf_close(hf_open("Dir\\new.log", "w")); }, "DIR\\NEW.LOG", "Dir/new.log"},
      {"replaced", [] { hf_close(hf_open("Dir\\tab.dat", "wR")); }, "DIR\\TAB.DAT", "Dir/tab.dat"},
      {"renamed", [] { dos_rename("DIR\\NEW.LOG", "Dir\\moved.log"); }, "DIR\\MOVED.LOG", "Dir/moved.log"},
      {"renamed away", [] {}, "DIR\\NEW.LOG", "Dir/NEW.LOG"},
      {"removed", [] { dos_remove("DIR\\OLD.LOG"); }, "DIR\\OLD.LOG", "Dir/OLD.LOG"},
      {"made", [] { dos_mkdir("Dir\\sub"); }, "DIR\\SUB", "Dir/sub"},
      {"by another program", [] { EXPECT_EQ(host_run("echo x > Dir/other.log"), 0); },
       "DIR\\OTHER.LOG", "Dir/other.log"},
  };
  for (const step &s : steps) {
    s.change();
    EXPECT_EQ(host_path(s.name), s.want) << s.what;
  }
}

// Another process, not run by this one, that changes a directory between
// two lookups: what it did is seen once the program has asked its user, taken
// a lock or begun a batch of replacements; a change of directory makes
// relative names mean the new one.
TEST(Names, AnotherProcessesChangesAreSeenAtTheNextStep) {
  tmpdir_guard g;
  mkdir("Dir", 0777);
  mkdir("Dir/In", 0777);
  writefile("Dir/In/Was.dat", "x");
  writefile("Dir/gone.Log", "x");
  mkdir("Plain", 0777);
  writefile("Plain/exact.log", "x");
  names_forget();
  auto elsewhere = [](const std::function<void()> &fn) {
    pid_t pid = fork();
    if (pid == 0) {
      fn();
      _exit(0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
  };
  struct {
    const char *what;
    std::function<void()> step;
  } steps[] = {
      {"a lock taken", [] { dir_unlock(dir_lock("DIR\\", LK_EXCL)); }},
      {"a batch begun", [] {
         host_syncdirs_begin();
         EXPECT_EQ(host_syncdirs_end(), 0);
       }},
      {"a question asked", [] {
         int p[2];
         ASSERT_EQ(pipe(p), 0);
         ASSERT_EQ(write(p[1], "y\n", 2), 2);
         close(p[1]);
         int keep = dup(0);
         dup2(p[0], 0);
         close(p[0]);
         char line[8];
         EXPECT_EQ(line_read(line, sizeof line), 1);
         dup2(keep, 0);
         close(keep);
       }},
  };
  int n = 0;
  for (const auto &s : steps) {
    std::string made = "Late" + std::to_string(++n) + ".log";
    EXPECT_EQ(host_path("DIR\\GONE.LOG"), "Dir/gone.Log") << s.what;
    EXPECT_TRUE(dos_exists("DIR\\GONE.LOG")) << s.what;
    EXPECT_FALSE(dos_exists(("DIR\\" + made).c_str())) << s.what;
    EXPECT_EQ(host_path("Plain\\exact.log"), "Plain/exact.log") << s.what;  // found as written
    // Removed, made under another spelling, a directory moved away, and a
    // name found as written spelled otherwise.
    elsewhere([&] {
      unlink("Dir/gone.Log");
      writefile("Dir/" + made, "x");
      rename("Dir/In", "Dir/Out");
      rename("Plain/exact.log", "Plain/EXACT.LOG");
    });
    s.step();
    std::string upper = made;
    for (char &c : upper) c = (char)toupper((unsigned char)c);
    EXPECT_FALSE(dos_exists("DIR\\GONE.LOG")) << s.what;
    EXPECT_EQ(host_path("DIR\\GONE.LOG"), "Dir/GONE.LOG") << s.what;
    EXPECT_TRUE(dos_exists(("DIR\\" + upper).c_str())) << s.what;
    EXPECT_EQ(host_path(("DIR\\" + upper).c_str()), "Dir/" + made) << s.what;
    EXPECT_EQ(host_path("DIR\\OUT\\WAS.DAT"), "Dir/Out/Was.dat") << s.what;
    EXPECT_FALSE(dos_exists("DIR\\IN\\WAS.DAT")) << s.what;
    EXPECT_EQ(host_path("Plain\\exact.log"), "Plain/EXACT.LOG") << s.what;
    // Back as it was, for the next way of ending a step.
    rename("Plain/EXACT.LOG", "Plain/exact.log");
    rename("Dir/Out", "Dir/In");
    writefile("Dir/gone.Log", "x");
    names_forget();
  }

  mkdir("Other", 0777);
  writefile("Other/gone.LOG", "x");
  names_forget();
  EXPECT_EQ(host_path("DIR\\GONE.LOG"), "Dir/gone.Log");
  EXPECT_EQ(dos_chdir("DIR"), 0);
  EXPECT_EQ(host_path("GONE.LOG"), "gone.Log");
  EXPECT_EQ(dos_chdir("..\\OTHER"), 0);
  EXPECT_EQ(host_path("GONE.LOG"), "gone.LOG");
  EXPECT_EQ(dos_chdir(".."), 0);
}

// The current directory is one directory whether a name in it is relative
// or full: what the program does to it under one name is seen under the
// other at once.
TEST(Names, ADirectoryNamedTwoWaysIsOneDirectory) {
  tmpdir_guard g;
  std::string full = dos_getcwd() + "\\";
  EXPECT_FALSE(dos_exists((full + "NEW.TXT").c_str()));
  EXPECT_FALSE(dos_exists("OLD.TXT"));
  ASSERT_EQ(hf_close(hf_open("NEW.TXT", "w")), 0);
  ASSERT_EQ(hf_close(hf_open((full + "OLD.TXT").c_str(), "w")), 0);
  EXPECT_TRUE(dos_exists((full + "NEW.TXT").c_str()));
  EXPECT_TRUE(dos_exists("OLD.TXT"));
  EXPECT_EQ(dos_remove((full + "NEW.TXT").c_str()), 0);
  EXPECT_FALSE(dos_exists("NEW.TXT"));
}

TEST(Names, DotsAndDotDotsOfAFullName) {
  struct {
    const char *name, *want;
  } cases[] = {
      {"C:\\WORK\\..\\LOGS\\JUNE.LOG", "C:\\LOGS\\JUNE.LOG"},
      {"C:\\.\\A\\.\\B", "C:\\A\\B"},
      {"C:\\..\\..\\A", "C:\\A"},  // nothing above the root
      {"D:\\A\\B\\..\\", "D:\\A\\"},
      {"C:\\A\\..", "C:\\"},
      {"C:\\A\\\\B", "C:\\A\\B"},
      {"C:\\\x95\\\\..\\X", "C:\\X"},  // the trail byte 5C of a double-byte character is no separator
      {"C:\\\x95\\\\X", "C:\\\x95\\\\X"},
      {"..\\A", "..\\A"},                 // not a full name: as it is
  };
  for (const auto &c : cases) EXPECT_EQ(dos_dotless(c.name), c.want) << c.name;
}

TEST(Names, CurrentDirectoryAsDosSeesIt) {
  tmpdir_guard g;
  std::string want = "C:";
  for (char c : g.dir) want += c == '/' ? '\\' : (char)toupper((unsigned char)c);
  EXPECT_EQ(dos_getcwd(), want);
  EXPECT_EQ(dos_chdir("C:\\"), 0);
  EXPECT_EQ(dos_getcwd(), "C:\\");
  EXPECT_EQ(dos_chdir(want.c_str()), 0);
  EXPECT_EQ(dos_getcwd(), want);
}

TEST(Names, CommandLineArgumentsAreQuotedUnlessSafe) {
  tmpdir_guard g;
  EXPECT_EQ(host_arg("ZELUPLD"), "ZELUPLD");
  EXPECT_EQ(host_arg("A B"), "'A B'");
  EXPECT_EQ(host_arg("it's"), "'it'\\''s'");
  EXPECT_EQ(host_arg("$(rm)"), "'$(rm)'");
}

TEST(Charset, StreamingConversionNeverFails) {
  setenv("KVAR_CHARSET", "UTF-8", 1);
  cs_init();
  ASSERT_TRUE(cs_convert());
  std::string out;
  cs_stream st;
  const char *text = "入力";  // CP932 bytes in the program
  cs_put(st, text, 1, out);   // a lead byte alone waits for its trail byte
  EXPECT_EQ(out, "");
  cs_put(st, text + 1, strlen(text) - 1, out);
  EXPECT_EQ(out, "\xE5\x85\xA5\xE5\x8A\x9B");
  out.clear();
  cs_put(st, "\x81\n\xFFok", 5, out);  // a broken pair keeps its line feed
  EXPECT_EQ(out, "\xEF\xBF\xBD\n\xEF\xBF\xBDok");
  out.clear();
  cs_put(st, "\x88", 1, out);
  cs_end(st, out);
  EXPECT_EQ(out, "\xEF\xBF\xBD");
  EXPECT_EQ(cs_from_host("\xE5\x85\xA5\xE5\x8A\x9B"), std::string("入力"));
  EXPECT_EQ(cs_to_host("ｱ"), "\xEF\xBD\xB1");  // half-width katakana
}

// The one code of every double-byte code is the lowest code that the
// system's own CP932 conversion gives the same character.
TEST(Charset, OneCodeIsTheLowestCodeOfTheSameCharacter) {
  iconv_t cd = iconv_open("UTF-8", "CP932");
  ASSERT_NE(cd, (iconv_t)-1);
  std::map<std::string, unsigned> lowest;
  int twins = 0;
  for (unsigned c = 0x8140; c <= 0xFCFC; c++) {
    char in[2] = {static_cast<char>(c >> 8), static_cast<char>(c & 0xFF)}, out[8];
    char *ip = in, *op = out;
    size_t il = 2, ol = sizeof out;
    unsigned want = c;
    if (iconv(cd, &ip, &il, &op, &ol) != (size_t)-1 && il == 0 && op > out) {
      auto it = lowest.emplace(std::string(out, op), c).first;
      want = it->second;
    } else {
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    twins += want != c;
    ASSERT_EQ(cs_onecode(static_cast<uint16_t>(c)), want) << std::hex << c;
  }
  iconv_close(cd);
  EXPECT_GT(twins, 300);
}

TEST(Charset, InputWithoutACp932FormBecomesTheGetaMark) {
  setenv("KVAR_CHARSET", "UTF-8", 1);
  cs_init();
  struct {
    const char *host, *want;
  } cases[] = {
      {"\xF0\x9F\x98\x80!", "〓!"},           // a character CP932 lacks
      {"join \xFF\xFE", "join 〓〓"},          // bytes that are no UTF-8
      {"\xE5\x85", "〓"},                       // a character cut short
      {"\xE5\x85\xA5\x80" "a", "入〓a"},          // a stray continuation byte
  };
  for (auto &c : cases) EXPECT_EQ(cs_from_host(c.host), std::string(c.want)) << c.host;
}

// What a UTF-8 terminal draws one column wide gets a blank, so that it
// takes the two columns the program counts; nothing else does.
TEST(Charset, AmbiguousWidthCharactersArePaddedOnlyWhenAsked) {
  unsetenv("KVAR_AMBIWIDTH");
  setenv("KVAR_CHARSET", "UTF-8", 1);
  cs_init();
  ASSERT_TRUE(cs_pad());
  cs_stream tty;
  tty.pad = true;
  std::string out;
  const char *mixed = "■漢│ｱ①Ａα";
  cs_put(tty, mixed, strlen(mixed), out);
  EXPECT_EQ(out, pty::to_utf8("■ 漢│ ｱ① Ａα "));
  out.clear();
  const char *box = "├";  // the pager writes a byte at a time
  cs_put(tty, box, 1, out);
  cs_put(tty, box + 1, 1, out);
  EXPECT_EQ(out, pty::to_utf8("├ "));
  EXPECT_EQ(cs_to_host("■"), pty::to_utf8("■")) << "names and command lines are never padded";

  setenv("KVAR_AMBIWIDTH", "2", 1);
  cs_init();
  EXPECT_FALSE(cs_pad());
  unsetenv("KVAR_AMBIWIDTH");
  setenv("KVAR_CHARSET", "CP932", 1);
  cs_init();
  EXPECT_FALSE(cs_pad()) << "raw CP932 is drawn as the PC drew it";
  setenv("KVAR_CHARSET", "UTF-8", 1);
  cs_init();
}

// A locale that is named but not installed still says what the terminal
// speaks; an installed one says it through its codeset.
TEST(Charset, TheLocaleNameDecidesWhenTheLocaleIsMissing) {
  const char *vars[] = {"LC_ALL", "LC_CTYPE", "LANG", "KVAR_CHARSET"};
  std::string saved[4];
  bool had[4];
  for (int i = 0; i < 4; i++) {
    const char *v = getenv(vars[i]);
    had[i] = v;
    if (v) saved[i] = v;
    unsetenv(vars[i]);
  }
  struct {
    const char *all, *ctype, *lang;
    bool want;
  } cases[] = {
      {nullptr, nullptr, "ja_JP.UTF-8", true},
      {nullptr, nullptr, "xx_YY.utf8", true},
      {nullptr, nullptr, "ja_JP.eucJP", false},
      {nullptr, nullptr, "ja_JP.SJIS", false},
      {nullptr, "ja_JP.Utf-8", "ja_JP.eucJP", true},  // LC_CTYPE before LANG
      {"ja_JP.eucJP", "ja_JP.UTF-8", nullptr, false},  // LC_ALL before both
      {nullptr, nullptr, "C.UTF-8", true},             // installed: its codeset
      {nullptr, nullptr, "C", false},
  };
  for (auto &c : cases) {
    auto put = [](const char *name, const char *v) {
      if (v) setenv(name, v, 1);
      else unsetenv(name);
    };
    put("LC_ALL", c.all);
    put("LC_CTYPE", c.ctype);
    put("LANG", c.lang);
    cs_init();
    EXPECT_EQ(cs_convert(), c.want) << (c.all ? c.all : "-") << " " << (c.ctype ? c.ctype : "-") << " "
                                    << (c.lang ? c.lang : "-");
  }
  for (int i = 0; i < 4; i++) {
    if (had[i]) setenv(vars[i], saved[i].c_str(), 1);
    else unsetenv(vars[i]);
  }
  setenv("KVAR_CHARSET", "UTF-8", 1);
  cs_init();
}

}  // namespace
