// The message index in memory and in its file, and message access by number.
#include "store/index.h"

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
#include "platform/file.h"
#include "platform/host.h"
#include "state/settings.h"
#include "state/tmppath.h"
#include "store/conf.h"
#include "store/msgaccess.h"
#include "store/room.h"
#include "unit.h"

namespace {

using unit::errcap;
using unit::readfile;
using unit::writefile;

// Set while the globals are initialised, before any test of this file runs, so that the charset is
// in place at the first output.
const int rawcharset = setenv("KVAR_CHARSET", "CP932", 1);

bool exists(const char *path) { return std::filesystem::exists(path); }

// One record of an index file: topic, number, ncomment, logno, orig, hdrpos.
std::string rec(int topic, int n, int nc = 0, int logno = 1, int orig = 0, uint32_t pos = 0) {
  // The bytes are put together by hand, low byte first, so the expected files do not depend on the
  // host's byte order. A log number of 0x0103 is stored as 03 01, and a count of -3 is passed as
  // 0xfd.
  unsigned char b[12] = {
      static_cast<unsigned char>(topic),  static_cast<unsigned char>(n),
      static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(nc),
      static_cast<unsigned char>(logno),  static_cast<unsigned char>(logno >> 8),
      static_cast<unsigned char>(orig),   static_cast<unsigned char>(orig >> 8),
      static_cast<unsigned char>(pos),    static_cast<unsigned char>(pos >> 8),
      static_cast<unsigned char>(pos >> 16), static_cast<unsigned char>(pos >> 24)};
  return std::string(reinterpret_cast<char *>(b), sizeof b);
}

// scanlog supplies the entry and the name is filled in here, because an entry with an empty name
// counts as free.
loginf *addlog(const char *name) {
  char buf[LOGPATHBUF];
  snprintf(buf, sizeof buf, "%s", name);
  loginf *e = scanlog(buf);
  snprintf(e->fname, sizeof e->fname, "%s", buf);
  return e;
}

// Counts the blocks that were allocated, which shows whether a lookup or a load took memory it
// should not have.
int nblocks(const roominf *r) {
  int n = 0;
  for (idxent *b : r->blocks) n += b != nullptr;
  return n;
}

class Index : public unit::scratch {
 protected:

  void SetUp() override {
    unit::scratch::SetUp();
    snprintf(settings.logdir, sizeof settings.logdir, "%s", "");
    snprintf(tmpdir, sizeof tmpdir, "TMP\\");
    ctx = nullptr;
    confstate = TAB_UNLOADED;
    confcount = 0;
    logclose(CL_ALL);
    far_free(logtab);
    logtab = nullptr;
    logcount = 0;
    logstate = TAB_UNLOADED;
    writefile("IDX/!KVARCNF.DAT", "lounge LOUNGE\n");
  }

  void cnf(const std::string &topics) { writefile("IDX/LOUNGE.CNF", "!lounge\n" + topics); }
  // copen may rewrite the name, for instance from an abbreviation, so it gets a writable copy, and
  // ropen then uses the rewritten one. The result is null if either step fails. Within the fixture
  // this hides the system call, which has to be written ::open.
  roominf *open(const char *path, const char *mode) {
    char name[CPATHBUF];
    snprintf(name, sizeof name, "%s", path);
    ctx = copen(name, mode);
    return ctx ? ropen(ctx, name) : nullptr;
  }
};

TEST_F(Index, SparseNumbersUseOnlyTheirBlocksAndOthersHaveNoPlace) {
  cnf("#00 chat 000000 00000\n");
  roominf *r = open("lounge/chat", "r");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(nblocks(r), 0);
  for (int n = 1; n <= 50; n++) ASSERT_NE(ipos(ctx, n, 1), nullptr);
  for (int n = 2100; n <= 2120; n++) ASSERT_NE(ipos(ctx, n, 1), nullptr);
  EXPECT_NE(r->blocks[0], nullptr);
  EXPECT_EQ(r->blocks[1], nullptr);
  EXPECT_NE(r->blocks[2], nullptr);
  EXPECT_EQ(ipos(ctx, 1500, 0), nullptr);
  EXPECT_EQ(r->blocks[1], nullptr);
  EXPECT_EQ(ipos(ctx, 2100, 0), &r->blocks[2][2100 - 2048]);
  EXPECT_NE(ipos(ctx, MAXMSGNO, 1), nullptr);

  msginf m{};
  for (int n : {0, -1, 16384, 65535, 100000}) {
    EXPECT_EQ(ipos(ctx, n, 1), nullptr) << n;
    EXPECT_EQ(rgeti(ctx, &m, n), RG_NONE) << n;
  }
  m.msgno = 16384;
  m.ncomment = 1;
  EXPECT_EQ(rputi(ctx, &m), 0);
  m.msgno = 65535;
  EXPECT_EQ(rputi(ctx, &m), 0);
  EXPECT_EQ(raddmsg(ctx, &m), 0);
  EXPECT_EQ(r->last, 0);
  EXPECT_EQ(nblocks(r), 3);
  EXPECT_EQ(r->state, IDX_NONE);  // nothing was stored
}

// An entry is written when it has a log number or a comment count. That makes two records, 1 and
// 1025; 5 has just a mark and 7 just an original, so they are left out.
TEST_F(Index, RecordsAreTwelveLittleEndianBytes) {
  cnf("#00 chat 000000 00000\n#01 misc 000000 00000\n#02 dev 000000 00000\n");
  roominf *r = open("lounge/dev", "r");
  ASSERT_EQ(r, &ctx->rooms[2]);
  idxent *e = ipos(ctx, 1, 1);
  e->ncomment = 2;  // never captured, but commented on
  e = ipos(ctx, 1025, 1);
  e->logno = 0x0103;
  e->ncomment = -3;
  e->orig = 0x0201;
  e->hdrpos = 0x12345678;
  ipos(ctx, 5, 1)->mark = 1;  // marks alone are never written
  ipos(ctx, 7, 1)->orig = 3;
  hfile *f = hf_open("REC.BIN", "wb");
  EXPECT_EQ(iputs(ctx, f), 2);
  hf_close(f);
  EXPECT_EQ(readfile("REC.BIN"), rec(2, 1, 2, 0, 0, 0) + rec(2, 1025, 0xfd, 0x0103, 0x0201, 0x12345678));
  EXPECT_EQ(iputs(ctx, nullptr), -1);

  // Empties the topic first, so that what is checked below can only come from the file.
  rclear(r, 0, -1);
  EXPECT_EQ(igets(ctx, hf_open("REC.BIN", "rb")), 2);
  EXPECT_EQ(r->count, 2);
  EXPECT_EQ(r->first, 1);
  EXPECT_EQ(r->last, 1025);
  e = ipos(ctx, 1025, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->logno, 0x0103);
  // The count is one signed byte in the file: fd has to come back as -3, not 253.
  EXPECT_EQ(e->ncomment, -3);
  EXPECT_EQ(e->orig, 0x0201);
  EXPECT_EQ(e->hdrpos, 0x12345678);
  EXPECT_EQ(ipos(ctx, 5, 0)->mark, 0);
  EXPECT_EQ(ipos(ctx, 1, 0)->ncomment, 2);
  EXPECT_EQ(igets(ctx, nullptr), -1);
}

TEST_F(Index, LoadingReadsOneRunFromItsPosition) {
  // Topic 0: 1, 2; topic 1 from offset 24: 3, three numbers without a place,
  // 4; topic 27 (allowed) and half a record at the end.
  std::string file = rec(0, 1) + rec(0, 2) + rec(1, 3) + rec(1, 0) + rec(1, 16384) +
                     rec(1, 65535) + rec(1, 4) + rec(27, 9) + std::string(5, '\x01');
  writefile("IDX/LOUNGE.IDX", file);
  cnf("/chat 99 99 99\n#01 misc 000024 00000\n#02 dev 000000 00000\n");
  roominf *r = open("lounge/chat", "r");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->count, 2);
  EXPECT_EQ(r->first, 1);
  EXPECT_EQ(r->last, 2);
  EXPECT_EQ(r->state, IDX_FILE);
  EXPECT_EQ(ipos(ctx, 3, 0)->logno, 0);  // topic 1 was not read

  r = ropen(ctx, "x/misc");
  EXPECT_EQ(r->count, 2);
  EXPECT_EQ(r->first, 3);
  EXPECT_EQ(r->last, 4);
  EXPECT_EQ(nblocks(r), 1);

  r = ropen(ctx, "x/dev");  // from the start; passes over topics 0 and 1
  EXPECT_EQ(r->count, 0);
  EXPECT_EQ(r->first, NOFIRST);
  EXPECT_EQ(nblocks(r), 0);
}

// The load ends the process with status 2, so it runs in a child. The child would exit with 0 if
// the load returned. Topic 27 is still accepted, as the test before this shows, and 28 is the
// first that is not.
TEST_F(Index, TopicNumberAbove27IsADamagedFile) {
  writefile("IDX/LOUNGE.IDX", rec(28, 1) + rec(0, 2));
  cnf("#00 chat 000000 00000\n");
  // Text left in the buffers would be copied into the child and could turn up twice.
  hf_flush_all();
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    open("lounge/chat", "r");
    _exit(0);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 2);
  EXPECT_EQ(readfile("stderr.txt"), "1 confs loaded.                    \nigets: bno invalid\x07\n");
}

TEST_F(Index, RebuildMergesParkedAndUnchangedRuns) {
  std::string run0 = rec(0, 1) + rec(0, 2), run1 = rec(1, 5, 0, 1, 0, 50),
              run3 = rec(3, 7) + rec(3, 8);
  writefile("IDX/LOUNGE.IDX", run0 + run1 + run3);
  cnf("#00 chat 000000 00000\n#01 misc 000024 00000\n#03 dev 000036 00000\n");
  roominf *r = open("lounge/misc", "w");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->count, 1);
  msginf m{};
  loginf *log = addlog("A.LOG");
  m.log = log;
  m.msgno = 6;
  m.hdrpos = 100;
  EXPECT_EQ(rputi(ctx, &m), 1);
  EXPECT_EQ(r->state, IDX_CHANGED);
  EXPECT_EQ(ctx->conf->state, CONF_CHANGED);
  rclose(ctx);
  std::string parked = rec(1, 5, 0, 1, 0, 50) + rec(1, 6, 0, log->logno, 0, 100);
  EXPECT_EQ(readfile("IDX/LOUNGE.1"), parked);
  EXPECT_EQ(r->state, IDX_PARKED);

  // A reader takes the index file and leaves the parked index alone.
  char rname[CPATHBUF] = "lounge/misc";
  confctx *rc = copen(rname, "r");
  EXPECT_EQ(ropen(rc, rname)->count, 1);
  rclose(rc);
  cclose(rc);
  // A writer takes the parked one.
  EXPECT_EQ(ropen(ctx, "x/misc")->count, 2);
  rclose(ctx);

  EXPECT_EQ(irebuild(ctx), 0);
  EXPECT_EQ(readfile("IDX/LOUNGE.IDX"), run0 + parked + run3);
  EXPECT_FALSE(exists("IDX/LOUNGE.1"));
  EXPECT_FALSE(exists("IDX/LOUNGE.I$$"));
  EXPECT_EQ(ctx->rooms[0].idxpos, 0);
  EXPECT_EQ(ctx->rooms[1].idxpos, 24);
  EXPECT_EQ(ctx->rooms[3].idxpos, 48);
  EXPECT_EQ(ctx->room, nullptr);
}

// Messages filed by the scan mark their topic only; closing the conference
// rebuilds its index also when the topic was parked meanwhile.
TEST_F(Index, HeldMessagesFiledAndParkedReachTheIndexFile) {
  writefile("IDX/LOUNGE.IDX", rec(0, 1));
  cnf("#00 chat 000000 00000\n");
  roominf *r = open("lounge/chat", "w");
  ASSERT_NE(r, nullptr);
  loginf *log = addlog("A.LOG");
  heldmsg h[] = {{4, 1, log->logno, 40}, {5, 0, log->logno, 50}};
  EXPECT_EQ(rfile(r, h, 2), 2);
  EXPECT_EQ(r->state, IDX_CHANGED);
  EXPECT_EQ(ctx->conf->state, CONF_CLEAN);
  rclose(ctx);  // not kept: parked
  EXPECT_EQ(r->state, IDX_PARKED);
  cclose(ctx);
  EXPECT_EQ(readfile("IDX/LOUNGE.IDX"),
            rec(0, 1, 1) + rec(0, 4, 0, log->logno, 1, 40) + rec(0, 5, 0, log->logno, 0, 50));
  EXPECT_FALSE(exists("IDX/LOUNGE.0"));
}

// The rebuild takes the run of a topic the run did not touch from the old
// file as it is only where loading it and writing it again gives the same
// bytes; a run this program would not have written comes out as loading
// gives it.
TEST_F(Index, RebuildWritesAnUntouchedRunAsLoadingGivesIt) {
  struct {
    const char *what;
    std::string run, want;
  } cases[] = {
      {"as written", rec(1, 3) + rec(1, 9, 2, 1, 3, 70), rec(1, 3) + rec(1, 9, 2, 1, 3, 70)},
      {"out of order", rec(1, 9) + rec(1, 3), rec(1, 3) + rec(1, 9)},
      {"twice, the later kept", rec(1, 3) + rec(1, 3, 0, 2), rec(1, 3, 0, 2)},
      {"an empty entry", rec(1, 3) + rec(1, 4, 0, 0) + rec(1, 5), rec(1, 3) + rec(1, 5)},
      {"a number without a place", rec(1, 0) + rec(1, 3) + rec(1, 20000), rec(1, 3)},
      {"a lower topic inside", rec(1, 3) + rec(0, 2) + rec(1, 4), rec(1, 3) + rec(1, 4)},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    unit::forget_tables();
    writefile("IDX/LOUNGE.IDX", rec(0, 1) + k.run + rec(2, 8) + "\x01\x02");
    cnf("#00 chat 000000 00000\n#01 misc 000012 00000\n#02 dev 000000 00000\n");
    roominf *r = open("lounge/chat", "w");
    ASSERT_NE(r, nullptr);
    msginf m{};
    m.log = addlog("A.LOG");
    m.msgno = 2;
    ASSERT_EQ(rputi(ctx, &m), 1);
    rclose(ctx);
    EXPECT_EQ(irebuild(ctx), 0);
    EXPECT_EQ(readfile("IDX/LOUNGE.IDX"), rec(0, 1) + rec(0, 2, 0, m.log->logno) + k.want + rec(2, 8));
    EXPECT_EQ(ctx->rooms[1].idxpos, 24);
    EXPECT_EQ(ctx->rooms[2].idxpos, static_cast<int32_t>(24 + k.want.size()));
    cclose(ctx);
  }
}

// A run that ended between writing the index file and the topic file left
// positions that are no longer right: the run is found where it is, and
// the topic file written at the close keeps that.
TEST_F(Index, ARunIsFoundWhereItIsAndThePositionFollows) {
  // The runs start at 0, 24 and 48. Of the wrong positions, 12 lies in topic 0, 36 is the second
  // record of misc, where reading would lose message 5, and 30 is not a multiple of 12 and so
  // falls inside a record.
  writefile("IDX/LOUNGE.IDX", rec(0, 1) + rec(0, 2) + rec(1, 5) + rec(1, 6) + rec(2, 7));
  struct {
    const char *topic;
    int slot;
    const char *cnf;
    int count;
    int32_t idxpos;
  } cases[] = {
      {"lounge/misc", 1, "#00 chat 000000 00000\n#01 misc 000012 00000\n", 2, 24},  // too early
      {"lounge/misc", 1, "#00 chat 000000 00000\n#01 misc 000036 00000\n", 2, 24},  // too late
      {"lounge/misc", 1, "#00 chat 000000 00000\n#01 misc 000030 00000\n", 2, 24},  // no record
      {"lounge/dev", 2, "#00 chat 0 0\n#01 misc 24 0\n#02 dev 0 0\n", 1, 48},  // never known
      {"lounge/chat", 0, "#00 chat 000024 00000\n", 2, 0},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.cnf);
    cnf(k.cnf);
    roominf *r = open(k.topic, "r");
    ASSERT_EQ(r, &ctx->rooms[k.slot]);
    EXPECT_EQ(r->count, k.count);
    EXPECT_EQ(r->idxpos, k.idxpos);
    rclose(ctx);
    cclose(ctx);
    char line[40];
    // The same six digits with leading zeros as in the topic file, so the position can be searched
    // for as text.
    snprintf(line, sizeof line, "%06ld", static_cast<long>(k.idxpos));
    EXPECT_NE(readfile("IDX/LOUNGE.CNF").find(line), std::string::npos);
  }
}

TEST_F(Index, AParkedFileThisRunDidNotWriteIsNeverRead) {
  writefile("IDX/LOUNGE.IDX", rec(0, 1));
  cnf("#00 chat 000000 00000\n");
  // Left by a run that ended before its rebuild, with other log numbers.
  writefile("IDX/LOUNGE.0", rec(0, 1) + rec(0, 9, 0, 7, 0, 4));
  roominf *r = open("lounge/chat", "w");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->count, 1);
  EXPECT_EQ(r->state, IDX_FILE);
  // The sweep of the directory removes it; what this run parks stays.
  isweep();
  EXPECT_FALSE(exists("IDX/LOUNGE.0"));
  EXPECT_EQ(isave(ctx), 0);
  isweep();
  EXPECT_TRUE(exists("IDX/LOUNGE.0"));
  rclose(ctx);
  cclose(ctx);
}

TEST_F(Index, CloseRebuildsAndAFailedRebuildKeepsEverything) {
  writefile("IDX/LOUNGE.IDX", rec(0, 1));
  cnf("#00 chat 000000 00000\n");
  roominf *r = open("lounge/chat", "w");
  ASSERT_NE(r, nullptr);
  msginf m{};
  m.msgno = 2;
  m.ncomment = 1;
  rputi(ctx, &m);
  confinf *conf = ctx->conf;
  mkdir("IDX/LOUNGE.I$$", 0755);  // the rebuild file cannot be created
  errcap cap;
  rclose(ctx);
  cclose(ctx);
  EXPECT_EQ(cap.text(), "IDX\\LOUNGE.I$$: Is a directory\n");
  EXPECT_EQ(ctx, nullptr);
  EXPECT_EQ(readfile("IDX/LOUNGE.IDX"), rec(0, 1));
  EXPECT_TRUE(exists("IDX/LOUNGE.0"));
  EXPECT_EQ(conf->state, CONF_CHANGED);  // the next close tries again

  rmdir("IDX/LOUNGE.I$$");
  r = open("lounge/chat", "w");
  EXPECT_EQ(r->count, 2);
  rclose(ctx);
  cclose(ctx);
  EXPECT_EQ(conf->state, CONF_CLEAN);
  EXPECT_EQ(readfile("IDX/LOUNGE.IDX"), rec(0, 1) + rec(0, 2, 1, 0));
  EXPECT_FALSE(exists("IDX/LOUNGE.0"));
  EXPECT_EQ(readfile("IDX/LOUNGE.CNF"), "!lounge\r\n#00 chat             000000 00000\r\n");
}

// An index that cannot be parked (a full disk) stays in memory, and the
// rebuild writes it: the scan that filed it is not lost.
TEST_F(Index, AnIndexThatCannotBeParkedIsStillRebuilt) {
  cnf("#00 chat 000000 00000\n");
  roominf *r = open("lounge/chat", "w");
  mkdir("IDX/LOUNGE.0", 0755);  // the parked file cannot replace a directory
  msginf m{};
  m.msgno = 3;
  m.ncomment = 1;
  rputi(ctx, &m);
  errcap cap;
  rclose(ctx);
  EXPECT_EQ(cap.text(), "isave: write IDX\\LOUNGE.0 Is a directory\n");
  EXPECT_EQ(r->state, IDX_CHANGED);
  cclose(ctx);
  EXPECT_EQ(readfile("IDX/LOUNGE.IDX"), rec(0, 3, 1, 0));
}

// Adds two logs and a topic open for writing, so that a message can be filed from one log and then
// from the other.
class Access : public Index {
 protected:
  loginf *l1 = nullptr, *l2 = nullptr;
  void SetUp() override {
    Index::SetUp();
    cnf("#00 chat 000000 00000\n");
    l1 = addlog("A.LOG");
    l2 = addlog("B.LOG");
    ASSERT_NE(open("lounge/chat", "w"), nullptr);
  }
  // A message as a scan of a log hands it over: logno is left 0, because the number stored in the
  // index is taken from the log entry.
  msginf scanned(loginf *log, int n, int orig, int32_t pos) {
    msginf m{};
    m.log = log;
    m.msgno = static_cast<uint16_t>(n);
    m.orig = static_cast<uint16_t>(orig);
    m.hdrpos = pos;
    return m;
  }
  msginf get(int n) {
    msginf m{};
    rgeti(ctx, &m, n);
    return m;
  }
};

TEST_F(Access, FilingCountsEachCommentOnce) {
  msginf m = scanned(l1, 12, 10, 100);
  EXPECT_EQ(raddmsg(ctx, &m), 1);
  msginf o = get(10);
  EXPECT_EQ(rgeti(ctx, &o, 10), RG_NOLOG);  // never captured, but known
  EXPECT_EQ(o.ncomment, 1);
  EXPECT_EQ(ctx->room->first, 12);
  EXPECT_EQ(ctx->room->last, 12);

  m = scanned(l1, 12, 10, 100);  // the same message again
  EXPECT_EQ(raddmsg(ctx, &m), 0);
  EXPECT_EQ(get(10).ncomment, 1);

  m = scanned(l1, 10, 0, 50);  // the original after its comment
  EXPECT_EQ(raddmsg(ctx, &m), 1);
  o = get(10);
  EXPECT_EQ(o.log, l1);
  EXPECT_EQ(o.hdrpos, 50);
  EXPECT_EQ(o.ncomment, 1);
  EXPECT_EQ(ctx->room->first, 10);

  m = scanned(l2, 12, 10, 300);  // captured again elsewhere: filed anew, not counted
  EXPECT_EQ(raddmsg(ctx, &m), 1);
  EXPECT_EQ(get(12).log, l2);
  EXPECT_EQ(get(12).hdrpos, 300);
  EXPECT_EQ(get(10).ncomment, 1);

  for (int k = 0; k < 130; k++) {
    m = scanned(l1, 100 + k, 20, 1000 + k);
    raddmsg(ctx, &m);
  }
  EXPECT_EQ(get(20).ncomment, 127);

  // The original was filed by a run that ended before it saved the log
  // table: counting a comment on it keeps its log.
  ipos(ctx, 40, 1)->logno = 9;
  m = scanned(l1, 41, 40, 700);
  EXPECT_EQ(raddmsg(ctx, &m), 1);
  EXPECT_EQ(ipos(ctx, 40, 0)->logno, 9);
  EXPECT_EQ(ipos(ctx, 40, 0)->ncomment, 1);

  m = scanned(l1, 30, 20000, 5);  // its original has no place: the comment alone is filed
  EXPECT_EQ(raddmsg(ctx, &m), 1);
  EXPECT_EQ(get(30).orig, 20000);
  EXPECT_EQ(ctx->room->state, IDX_CHANGED);
  EXPECT_EQ(ctx->conf->state, CONF_CHANGED);
}

TEST_F(Access, EntriesByNumber) {
  msginf m = scanned(l1, 1, 0, 0);
  m.logno = 9;
  m.ncomment = 5;
  EXPECT_EQ(rgeti(ctx, &m, 5000), RG_NONE);  // absent block
  EXPECT_EQ(m.logno, 0);
  EXPECT_EQ(m.ncomment, 0);
  EXPECT_EQ(m.log, nullptr);
  EXPECT_EQ(rgeti(ctx, &m, 0), RG_NONE);

  msginf s = scanned(l2, 13, 4, 77);
  s.ncomment = 3;
  s.mark = 1;
  rputi(ctx, &s);
  EXPECT_EQ(rgeti(ctx, &m, 14), RG_NOLOG);  // an empty entry in a present block
  EXPECT_EQ(m.msgno, 14);
  EXPECT_EQ(m.logno, 0);
  EXPECT_EQ(m.hdrpos, 0);
  EXPECT_EQ(m.orig, 0);
  EXPECT_EQ(rgeti(ctx, &m, 13), RG_ENTRY);
  EXPECT_EQ(m.log, l2);
  EXPECT_EQ(m.logno, l2->logno);
  EXPECT_EQ(m.orig, 4);
  EXPECT_EQ(m.hdrpos, 77);
  EXPECT_EQ(m.ncomment, 3);
  EXPECT_EQ(m.mark, 1);

  ipos(ctx, 15, 1)->logno = static_cast<uint16_t>(logcount + 1);  // not in the table
  EXPECT_EQ(rgeti(ctx, &m, 15), RG_NOLOG);
  l2->fname[0] = 0;  // a free entry
  errcap cap;
  EXPECT_EQ(rgeti(ctx, &m, 13), RG_ENTRY);
  EXPECT_EQ(cap.text(), "rgeti: invalid logno. 2\n");
}

TEST_F(Access, FetchingReadsTheHeaderAgain) {
  std::string log = "junk line\n";
  int32_t sep1 = static_cast<int32_t>(log.size());
  log += "==========\n"
         "lounge/chat 12, taro (Taro) 11 bytes Mon Jan 2 12:34:56 1995\n"
         "--------\n";
  int32_t body1 = static_cast<int32_t>(log.size());
  log += "hello world\n";
  int32_t sep2 = static_cast<int32_t>(log.size());
  log += "==========\n"
         "lounge/chat 13, hanako (Hana) 4 bytes Tue Feb 3 01:02:03 1996\n"
         "Comment to 12\n"
         "--------\n"
         "bye\n";
  writefile("M.LOG", log);
  loginf *lm = addlog("M.LOG");
  loginf *gone = addlog("GONE.LOG");
  struct {
    int n;
    loginf *log;
    int32_t pos;
  } entries[] = {{12, lm, sep1}, {13, lm, sep2}, {14, lm, sep1}, {15, lm, 0}, {16, gone, 0}};
  for (const auto &e : entries) {
    msginf m = scanned(e.log, e.n, 0, e.pos);
    rputi(ctx, &m);
  }

  msginf m{};
  EXPECT_EQ(rgetmsg(ctx, &m, 12), RM_READ);
  EXPECT_STREQ(m.author, "taro");
  EXPECT_STREQ(m.room, "lounge/chat");
  EXPECT_EQ(m.size, 11);
  EXPECT_EQ(m.bodypos, body1);
  EXPECT_STREQ(m.preview, "hello world");
  EXPECT_EQ(hf_tell(lm->fp), body1);

  m = msginf{};
  EXPECT_EQ(rgetmsg(ctx, &m, 13), RM_READ);
  EXPECT_EQ(m.orig, 12);
  EXPECT_EQ(m.nhead, 4);

  struct {
    int n, want;
  } cases[] = {
      {14, RM_UNREAD},  // another message stands at its place: the log was changed
      {15, RM_UNREAD},  // no separator at its place
      {16, RM_UNREAD},  // the log is gone
      {17, RM_NONE},    // no such message
  };
  for (const auto &c : cases) {
    m = msginf{};
    EXPECT_EQ(rgetmsg(ctx, &m, c.n), c.want) << c.n;
  }
}

}  // namespace
