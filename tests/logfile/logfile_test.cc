// The log table and its file, the cache of open logs, xfopen.
#include "logfile/logfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// The program's own start-up: the charset and the standard streams.
void startup() {
  // The initialiser of a local static runs once, so term_init is called a single time however many
  // tests come through here; the comma operator throws its result away and stores true.
  static const bool done = (term_init(), true);
  (void)done;
  (void)rawcharset;
}

// Drops the table in memory, so that the next getloginf has to build it again from the file.
void resettable() { unit::forget_tables(); }

// Turns a local calendar time into a time_t. tm counts years from 1900 and months from 0, so 2001,
// 7, 15 becomes 101, 6, 15. With tm_isdst at -1, mktime itself decides whether summer time
// applies, by the zone in force at the call; call it after SetUp has set TZ.
time_t local(int y, int mon, int d, int h, int mi, int s) {
  struct tm t = {};
  t.tm_year = y - 1900;
  t.tm_mon = mon - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  t.tm_isdst = -1;
  return mktime(&t);
}

// Registers name as a log, as the scan driver does when it keeps a file.
loginf *addlog(const char *name) {
  // scanlog rewrites the name in place to its full upper-case form, so it gets a writable copy of
  // LOGPATHBUF bytes and not the caller's literal.
  char buf[LOGPATHBUF];
  snprintf(buf, sizeof buf, "%s", name);
  loginf *e = scanlog(buf);
  // scanlog returns a new entry with an empty fname, and an empty fname marks a number as free.
  // The caller has to fill it in, or the next new name would get the same number.
  snprintf(e->fname, sizeof e->fname, "%.40s", buf);
  return e;
}

class LogTable : public testing::Test {
 protected:
  // mkdtemp replaces the six X in place, hence an array and not a pointer to a literal.
  char dir[32] = "/tmp/kvlXXXXXX";
  std::string oldcwd;
  std::string oldtz;
  bool hadtz = false;
  // Copied while the fixture is constructed, before SetUp changes the directories.
  settings_t oldsettings = settings;

  void SetUp() override {
    startup();
    ASSERT_NE(mkdtemp(dir), nullptr);
    oldcwd = std::filesystem::current_path();
    ASSERT_EQ(chdir(dir), 0);
    names_forget();  // relative names mean the new directory
    ASSERT_EQ(mkdir("IDX", 0777), 0);
    resettable();
    snprintf(settings.idxdir, sizeof settings.idxdir, "IDX\\");
    snprintf(settings.logdir, sizeof settings.logdir, "C:\\LOG\\");
    if (const char *tz = getenv("TZ")) {
      hadtz = true;
      // Copied into a string, because the setenv below may invalidate the pointer that getenv
      // returned.
      oldtz = tz;
    }
    // A zone with summer time, so that a summer date must read back too.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    // Makes the C library take up the new TZ at once; localtime_r, for one, need not look at the
    // variable again by itself.
    tzset();
  }
  void TearDown() override {
    resettable();
    settings = oldsettings;
    if (hadtz) {
      setenv("TZ", oldtz.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
    // The process has to leave the directory before it is removed, or it would stand in one that
    // no longer exists.
    EXPECT_EQ(chdir(oldcwd.c_str()), 0);
    std::filesystem::remove_all(dir);
  }
};

TEST_F(LogTable, FileHasExactBytesAndReadsBackUnderNewLogDirectory) {
  // The order counts: saving fails while there is no table, and the getloginf that follows creates
  // an empty one even though it finds no file and returns 0.
  EXPECT_EQ(putloginf(), TW_FAILED);  // no table yet
  EXPECT_EQ(getloginf(), 0);  // no file yet
  ASSERT_NE(logtab, nullptr);
  EXPECT_EQ(logcount, 0);
  EXPECT_EQ(logstate, TAB_UNLOADED);

  char n1[LOGPATHBUF] = "june.log";
  loginf *a = scanlog(n1);
  EXPECT_STREQ(n1, "C:\\LOG\\JUNE.LOG");
  EXPECT_EQ(a->logno, 1);
  EXPECT_STREQ(a->fname, "");
  snprintf(a->fname, sizeof a->fname, "%.40s", n1);
  a->mtime = local(2001, 6, 15, 12, 34, 56);
  a->fsize = 1234;

  loginf *b = addlog("D:\\OTHER\\X.LOG");
  EXPECT_EQ(b->logno, 2);
  b->mtime = local(1999, 12, 31, 23, 59, 58);
  b->fsize = 7;
  snprintf(b->arcname, sizeof b->arcname, "OLD01.LZH");
  // Takes number 3. The expected file has no line for it, as free entries are not written, and the
  // count after reading back is therefore 2.
  addlog("C:\\LOG\\LEFT.LOG")->fname[0] = '\0';  // registered, then left free

  logstate = TAB_CHANGED;
  ASSERT_EQ(putloginf(), TW_WRITTEN);
  EXPECT_EQ(logstate, TAB_SAVED);
  // A log in the log directory is written without that directory, one from elsewhere with its full
  // path. Years have two digits, lines end in CR LF, and a blank stands before the line end even
  // when there is no archive name.
  EXPECT_EQ(readfile("IDX/!KVARLOG.DAT"),
            "0001 JUNE.LOG             01-06-15 12:34:56     0    1234 \r\n"
            "0002 D:\\OTHER\\X.LOG       99-12-31 23:59:58     0       7 OLD01.LZH\r\n");

  resettable();
  // JUNE.LOG was stored without a directory, so it has to come back under the new one, while
  // D:\OTHER\X.LOG keeps its path.
  snprintf(settings.logdir, sizeof settings.logdir, "E:\\NEW\\");
  ASSERT_EQ(getloginf(), 1);
  EXPECT_EQ(logstate, TAB_SAVED);
  ASSERT_EQ(logcount, 2);
  const loginf &r1 = *logentry(1);
  EXPECT_STREQ(r1.fname, "E:\\NEW\\JUNE.LOG");
  EXPECT_EQ(r1.logno, 1);
  EXPECT_EQ(r1.mtime, local(2001, 6, 15, 12, 34, 56));
  EXPECT_EQ(r1.fsize, 1234);
  EXPECT_STREQ(r1.arcname, "");
  EXPECT_EQ(r1.fp, nullptr);
  const loginf &r2 = *logentry(2);
  EXPECT_STREQ(r2.fname, "D:\\OTHER\\X.LOG");
  EXPECT_EQ(r2.mtime, local(1999, 12, 31, 23, 59, 58));
  EXPECT_EQ(r2.fsize, 7);
  EXPECT_STREQ(r2.arcname, "OLD01.LZH");
  // Log numbers start at 1; zero and a number past logcount both give null.
  EXPECT_EQ(logentry(0), nullptr);
  EXPECT_EQ(logentry(3), nullptr);
}

TEST_F(LogTable, TimesReadBackTheSame) {
  // The file holds two digits of the year, so 70 has to read back as 1970 and 37 as 2037; the two
  // December and January dates stand on either side of the change from 99 to 00.
  const time_t times[] = {
      local(1970, 1, 2, 0, 0, 0),    local(1999, 12, 31, 23, 59, 58),
      local(2000, 1, 1, 0, 0, 1),    local(2001, 2, 3, 4, 5, 6),
      local(2001, 7, 15, 14, 30, 0),  // summer time
      local(2037, 12, 31, 23, 59, 59),
  };
  getloginf();
  int n = 0;
  for (time_t t : times) {
    char name[16];
    snprintf(name, sizeof name, "T%d.LOG", ++n);
    addlog(name)->mtime = t;
  }
  ASSERT_EQ(putloginf(), TW_WRITTEN);
  resettable();
  ASSERT_EQ(getloginf(), 1);
  n = 0;
  for (time_t t : times) EXPECT_EQ(logentry(++n)->mtime, t) << "log " << n;
}

TEST_F(LogTable, FreeNumbersAreReusedAndBadLinesSkipped) {
  // The text of log 9 up to the padding is 36 bytes, so its first part is exactly 99 long and
  // "0007 EVIL.LOG" starts right after it. A reader that took 99 characters at a time and went on
  // with the rest would see a well-formed line for log 7.
  std::string pad(99 - 36, ' ');
  writefile("IDX/!KVARLOG.DAT",
            "0001 A.LOG 01-01-01 00:00:00 0 1 \r\n"
            "0002 B.LOG 01-01-01 00:00:00 0 2 \r\n"
            "0005 C:\\ELSE\\E.LOG 01-01-01 00:00:00 0 5 ARC.LZH\r\n"
            "0000 ZERO.LOG 01-01-01 00:00:00 0 1 \r\n"
            "0008\r\n"
            "10000 BIG.LOG 01-01-01 00:00:00 0 1 \r\n"
            // 41 characters under the log directory
            "0006 ABCDEFGHIJKLMNOPQRSTUVWXYZ0123.LOG 01-01-01 00:00:00 0 1 \r\n"
            // too long for a table line: neither half may count
            "0009 LONG.LOG 01-01-01 00:00:00 0 1 " + pad +
            "0007 EVIL.LOG 01-01-01 00:00:00 0 1 \r\n"
            "0004\tD.LOG   02-03-04   05:06:07 0   44\r\n");
  ASSERT_EQ(getloginf(), 1);
  // The count is the highest number accepted, not the number of lines: 1, 2, 4 and 5 were read,
  // and 3 is a gap with an empty name. A count of 5 also shows that the lines for 6 to 9 were
  // refused.
  EXPECT_EQ(logcount, 5);
  EXPECT_STREQ(logentry(1)->fname, "C:\\LOG\\A.LOG");
  EXPECT_STREQ(logentry(3)->fname, "");
  EXPECT_STREQ(logentry(4)->fname, "C:\\LOG\\D.LOG");
  EXPECT_EQ(logentry(4)->mtime, local(2002, 3, 4, 5, 6, 7));
  EXPECT_EQ(logentry(4)->fsize, 44);
  EXPECT_STREQ(logentry(5)->fname, "C:\\ELSE\\E.LOG");
  EXPECT_STREQ(logentry(5)->arcname, "ARC.LZH");

  // New names take the lowest free number: first the gap at 3, then 4 once its name is emptied,
  // and 6, past the end, when no gap is left.
  EXPECT_EQ(addlog("N1.LOG")->logno, 3);
  logentry(4)->fname[0] = '\0';  // a caller left it free
  EXPECT_EQ(addlog("N2.LOG")->logno, 4);
  EXPECT_EQ(addlog("N3.LOG")->logno, 6);
  EXPECT_EQ(logcount, 6);
  EXPECT_EQ(addlog("B.LOG")->logno, 2);  // known already
}

TEST_F(LogTable, NamesAreFoundWhateverTheirCase) {
  getloginf();
  loginf *e = addlog("june.log");
  // Comparing pointers shows that the same entry was found, and not a second one with an equal
  // name.
  EXPECT_EQ(addlog("JUNE.LOG"), e);
  EXPECT_EQ(addlog("c:\\log\\June.Log"), e);
  EXPECT_EQ(logcount, 1);
  // The trail byte of ツ is a small c; it must stay as it is.
  char name[LOGPATHBUF] = "ツ.log";
  // In CP932 the character is the byte pair 83 63. Upper-casing byte by byte would turn 63 into 43
  // and so make it a different character, イ.
  scanlog(name);
  EXPECT_STREQ(name, "C:\\LOG\\ツ.LOG");
}

// "." and ".." are resolved before a name is registered: one file, one
// entry, and the length counted is that of the file's own name.
TEST_F(LogTable, DotsAreResolvedBeforeRegistering) {
  getloginf();
  loginf *e = addlog("C:\\LOGS\\JUNE.LOG");
  EXPECT_EQ(addlog("..\\LOGS\\.\\JUNE.LOG"), e);  // relative to C:\LOG\ .
  EXPECT_EQ(addlog("c:\\work\\..\\logs\\june.log"), e);
  // Five directories and five ".." cancel out. As written the name has 41 characters, one over the
  // limit, but resolved it has 16, so it must be accepted.
  std::string deep = "C:\\A\\B\\C\\D\\E\\..\\..\\..\\..\\..\\LOGS\\JUNE.LOG";
  ASSERT_GT(deep.size(), 40u);
  EXPECT_EQ(addlog(deep.c_str()), e);
  EXPECT_EQ(logcount, 1);
  EXPECT_STREQ(e->fname, "C:\\LOGS\\JUNE.LOG");
}

TEST_F(LogTable, LongNameEndsTheProgram) {
  getloginf();
  settings.logdir[0] = '\0';
  // 3 + 33 + 4 = 40 characters, the longest name that is still accepted.
  std::string forty = "C:\\" + std::string(33, 'A') + ".LOG";
  ASSERT_EQ(forty.size(), 40u);
  EXPECT_EQ(addlog(forty.c_str())->logno, 1);
  // Puts a B after "C:\", which makes 41. EXPECT_EXIT runs the call in a child process, so the
  // exit leaves this process and its table as they were.
  EXPECT_EXIT(addlog(("C:\\B" + forty.substr(3)).c_str()), testing::ExitedWithCode(3),
              "^log file name to long 40chars!\n$");
  snprintf(settings.logdir, sizeof settings.logdir, "C:\\LOG\\");
  EXPECT_EXIT(addlog(std::string(34, 'X').c_str()), testing::ExitedWithCode(3),
              "^log file name to long 40chars!\n$");
}

TEST_F(LogTable, TableHoldsMaxLogs) {
  getloginf();
  char name[32];
  for (int i = 1; i <= MAXLOG; ++i) {
    snprintf(name, sizeof name, "L%d", i);
    ASSERT_EQ(addlog(name)->logno, i);
  }
  EXPECT_EQ(logcount, MAXLOG);
  // A full table exits with 2, a name that is too long with 3, so a caller can tell them apart.
  EXPECT_EXIT(addlog("ONEMORE"), testing::ExitedWithCode(2), "^log file table full!\n$");
}

TEST_F(LogTable, ReopeningCountsReusesUpTo255) {
  writefile("A.LOG", "x\n");
  settings.logdir[0] = '\0';
  getloginf();
  loginf *a = addlog("A.LOG");
  // Left over from an earlier scan; opening the log has to set it back to SCAN_AT.
  a->scanst = SCAN_END;
  hfile *f = logopen(a);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(a->scanst, SCAN_AT);
  EXPECT_EQ(a->nuse, 0);
  EXPECT_EQ(logopen(a), f);
  EXPECT_EQ(a->nuse, 1);
  // One reuse is counted already, so this would make 301. The count stops at 255; wrapped to eight
  // bits it would be 45, and a busy log would look like a little-used one.
  for (int i = 0; i < 300; ++i) logopen(a);
  EXPECT_EQ(a->nuse, 255);
  EXPECT_EQ(logopen(a), f);
  EXPECT_EQ(logopen(nullptr), nullptr);
}

TEST_F(LogTable, CloseLeastReusedPicksHighestNumberAmongEquals) {
  settings.logdir[0] = '\0';
  getloginf();
  // Eight places, so that l[i] is log number i; l[0] stays unused.
  std::vector<loginf *> l(8);
  for (int i = 1; i <= 7; ++i) {
    std::string n = "L" + std::to_string(i) + ".LOG";
    writefile(n.c_str(), "x\n");
    l[i] = addlog(n.c_str());
  }
  for (int i : {2, 5, 7}) ASSERT_NE(logopen(l[i]), nullptr);
  // Log 2 now has four reuses, 5 and 7 have none. Of those two the higher number goes first, so
  // the closing order has to be 7, 5, 2.
  for (int k = 0; k < 4; ++k) logopen(l[2]);
  // Set away from SCAN_AT, so that the reset done by closing can be seen.
  l[7]->scanst = SCAN_HEAD;
  ASSERT_EQ(l[2]->nuse, 4);

  logclose(CL_LEAST);
  EXPECT_EQ(l[7]->fp, nullptr);
  EXPECT_EQ(l[7]->nuse, 0);
  EXPECT_EQ(l[7]->scanst, SCAN_AT);
  EXPECT_NE(l[5]->fp, nullptr);
  EXPECT_NE(l[2]->fp, nullptr);
  logclose(CL_LEAST);
  EXPECT_EQ(l[5]->fp, nullptr);
  EXPECT_NE(l[2]->fp, nullptr);
  logclose(CL_LEAST);
  logclose(CL_LEAST);  // none open: nothing happens
  EXPECT_EQ(l[2]->fp, nullptr);

  for (int i : {1, 3}) logopen(l[i]);
  logclose(CL_ALL);
  EXPECT_EQ(l[1]->fp, nullptr);
  EXPECT_EQ(l[3]->fp, nullptr);
}

TEST_F(LogTable, MissingLogsAndExtraction) {
  settings.logdir[0] = '\0';
  getloginf();
  // Extraction without asking, from an archive that is not there.
  settings.extract_now = 1;
  settings.arcdir1[0] = settings.arcdir2[0] = '\0';
  loginf *packed = addlog("PACKED.LOG");
  snprintf(packed->arcname, sizeof packed->arcname, "OLD.LZH");
  loginf *gone = addlog("GONE.LOG");
  ASSERT_EQ(mkdir("DIR.LOG", 0777), 0);
  unit::changed_outside();
  loginf *dirlog = addlog("DIR.LOG");

  testing::internal::CaptureStderr();
  EXPECT_EQ(logopen(gone), nullptr);
  EXPECT_EQ(gone->arcstate, ARC_NONE);
  // The refusal is the same but silent: GONE.LOG appears a single time in the expected output.
  EXPECT_EQ(logopen(gone), nullptr);  // named once only
  EXPECT_EQ(logopen(packed), nullptr);
  EXPECT_EQ(packed->arcstate, ARC_REFUSED);  // the archive could not bring it back
  EXPECT_EQ(logopen(packed), nullptr);
  EXPECT_EQ(logopen(dirlog), nullptr);
  // Whatever hf_err still buffers has to be written out before the captured text is taken.
  hf_flush(hf_err);
  // A log without an archive is named with the reason; one whose archive
  // was tried is left to what the archive said.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "GONE.LOG: No such file or directory\nDIR.LOG: Is a directory\n");

  // Clears the remembered refusal, which until now made logopen give up on this log.
  logclose(CL_REOFFER);
  EXPECT_EQ(packed->arcstate, ARC_NONE);  // offered again
  writefile("PACKED.LOG", "x\n");
  EXPECT_NE(logopen(packed), nullptr);
}

TEST_F(LogTable, LoggetsDeliversLongLinesInPieces) {
  settings.logdir[0] = '\0';
  std::string line(150, 'a');
  // Marks both sides of the cut: the first piece has to end in b and the second to begin with c,
  // so a byte lost or doubled there would show.
  line[99] = 'b';
  line[100] = 'c';
  writefile("P.LOG", line + "\r\nend\r\n");
  getloginf();
  loginf *p = addlog("P.LOG");
  ASSERT_NE(logopen(p), nullptr);
  ASSERT_EQ(loggets(p), LG_LINE);
  EXPECT_EQ(std::string(logline), line.substr(0, 100));
  ASSERT_EQ(loggets(p), LG_LINE);
  // 150 characters arrive as 100 and 50. The line feed comes with the last piece alone, which is
  // how a reader knows that the line is complete, and the CR is gone.
  EXPECT_EQ(std::string(logline), line.substr(100) + "\n");
  ASSERT_EQ(loggets(p), LG_LINE);
  EXPECT_STREQ(logline, "end\n");
  EXPECT_EQ(loggets(p), LG_END);
  EXPECT_EQ(p->scanst, SCAN_END);
  // A marker: at the end of the file loggets must leave the previous line in place.
  logline[0] = 'Z';
  EXPECT_EQ(loggets(p), LG_END);
  EXPECT_EQ(logline[0], 'Z');
}

TEST_F(LogTable, XfopenReportsAllButMissingFiles) {
  writefile("FILE.TXT", "x");
  testing::internal::CaptureStderr();
  EXPECT_EQ(xfopen("NOSUCH.TXT", "r"), nullptr);
  // FILE.TXT is a plain file used here as a directory, which fails with a reason other than a
  // missing file and so has to be reported.
  EXPECT_EQ(xfopen("FILE.TXT\\X", "w"), nullptr);
  hfile *f = xfopen("NEW.TXT", "w");
  hf_flush(hf_err);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "FILE.TXT\\X: Not a directory\n");
  ASSERT_NE(f, nullptr);
  hf_close(f);
}

// In a child process with few file handles: opens logs until the system
// refuses, and checks which log makes room.  Returns the exit status.
#define CHECK(c)                                                         \
  do {                                                                   \
    if (!(c)) {                                                          \
      fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #c);    \
      return 1;                                                          \
    }                                                                    \
  } while (0)

// Counts the free handles by opening until the system refuses, then closes them all again, so the
// number is still true on return.
int freehandles() {
  std::vector<int> fds;
  for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) fds.push_back(fd);
  for (int fd : fds) close(fd);
  return static_cast<int>(fds.size());
}

// Has to run in a child process, as it lowers the handle limit and at the end uses up all handles
// for good. Returns 0 when all went as expected; a failed CHECK prints its condition and returns
// 1.
int fewhandles() {
  int probe = open("/dev/null", O_RDONLY);
  close(probe);
  struct rlimit rl;
  getrlimit(RLIMIT_NOFILE, &rl);
  // open gives the lowest free number, so probe marks where free handles begin. The first pass
  // sets the limit to probe + 4, which leaves four free unless higher numbers are already taken;
  // the loop raises it until at least three are.
  rl.rlim_cur = static_cast<rlim_t>(probe) + 3;
  do {
    ++rl.rlim_cur;
    CHECK(setrlimit(RLIMIT_NOFILE, &rl) == 0);
  } while (freehandles() < 3);
  const int k = freehandles();
  // The steps below need two logs more than there are handles.
  CHECK(k + 2 <= logcount);

  std::vector<loginf *> l(k + 3);
  for (int i = 1; i <= k + 2; ++i) l[i] = logentry(i);
  // Every open log but log 2 has been reused.
  for (int i = 1; i <= k; ++i) {
    CHECK(logopen(l[i]) != nullptr);
    // The second logopen counts as a reuse, so log 2 alone stays at 0 and is the one to go when
    // the handles run out.
    if (i != 2) logopen(l[i]);
  }
  CHECK(logopen(l[k + 1]) != nullptr);
  CHECK(l[2]->fp == nullptr);
  for (int i = 1; i <= k; ++i) CHECK(i == 2 || l[i]->fp != nullptr);
  // Now the one just opened is the least reused.
  CHECK(logopen(l[k + 2]) != nullptr);
  CHECK(l[k + 1]->fp == nullptr);
  // xfopen makes room in the same way. Log k + 2 was opened last and not reused, so it is the one
  // closed.
  hfile *f = xfopen("NEW.TXT", "w");
  CHECK(f != nullptr);
  CHECK(l[k + 2]->fp == nullptr);
  hf_close(f);
  CHECK(logopen(l[2]) != nullptr);

  // With no log left to close, the refusal is reported.
  logclose(CL_ALL);
  // Takes the handles that the logs gave back and keeps them, so that logopen finds neither a
  // handle nor a log to close.
  while (open("/dev/null", O_RDONLY) >= 0) {
  }
  CHECK(logopen(l[3]) == nullptr);
  // The caller leaves through _exit, which flushes nothing, so the message has to be written out
  // here.
  hf_flush(hf_err);
  return 0;
}

TEST_F(LogTable, TooManyOpenFilesClosesTheLeastReusedLog) {
  settings.logdir[0] = '\0';
  getloginf();
  for (int i = 1; i <= 40; ++i) {
    std::string n = "L" + std::to_string(i) + ".LOG";
    writefile(n.c_str(), "x\n");
    addlog(n.c_str());
  }
  // The pattern covers the whole of standard error, so any other message, such as one for a log
  // that was closed to make room, fails the test too.
  EXPECT_EXIT(_exit(fewhandles()), testing::ExitedWithCode(0), "^L3.LOG: Too many open files\n$");
}

}  // namespace
