// The conference table, the topic table and its file, joining and listing.
#include "store/conf.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "logfile/loginf.h"
#include "platform/console.h"
#include "platform/file.h"
#include "state/curpos.h"
#include "state/msginf.h"
#include "state/redir.h"
#include "state/settings.h"
#include "state/tmppath.h"
#include "store/room.h"
#include "unit.h"

namespace {

using unit::errcap;
using unit::readfile;
using unit::writefile;

// Standard error carries raw CP932, so expected texts compare byte for byte.
const int rawcharset = setenv("KVAR_CHARSET", "CP932", 1);

// Runs body in a child with input on standard input: the console keeps the
// end of input for good, and fatal ends exit the process.
struct result {
  // The exit code, or -1 when the child did not exit normally, such as by a signal.
  int status;
  std::string err;
};
// Forks after flushing, points descriptors 0 and 2 at files, and takes the exit code from body's
// return value unless body ends the process itself. What body changes in memory is lost with the
// child, so results come back only through the status, standard error and files.
result inchild(const std::string &input, const std::function<int()> &body) {
  writefile("stdin.txt", input);
  // Output still buffered at the fork would exist in both processes and could be written twice.
  hf_flush_all();
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("stdin.txt", O_RDONLY);
    dup2(in, 0);
    int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    int rc = body();
    hf_flush_all();
    // Leaves without running the exit handlers copied from the parent, which is why the files are
    // flushed by hand just before.
    _exit(rc);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, readfile("stderr.txt")};
}

// Sends the listing to a file through redir. The file has to be closed before it is read back, and
// redir cleared so that later output does not go to a closed file.
std::string listing(int detail) {
  redir = hf_open("list.txt", "wb");
  listconf(detail);
  hf_close(redir);
  redir = nullptr;
  return readfile("list.txt");
}

// The tables, settings and reading state are globals that outlive a test, so each test starts by
// resetting them here.
class Store : public unit::scratch {
 protected:

  void SetUp() override {
    unit::scratch::SetUp();
    snprintf(tmpdir, sizeof tmpdir, "TMP\\");
    settings.width = 80;
    settings.extract = 0;
    settings.extract_now = 0;
    ctx = nullptr;
    // Marks the table as not read, so the first call that needs it loads !KVARCNF.DAT by itself.
    // That is why many expected texts begin with the "confs loaded" line though the test never
    // calls loadallconf.
    confstate = TAB_UNLOADED;
    confcount = 0;
    curpos = {1, 0, {}, {}};
    memset(&curmsg, 0, sizeof curmsg);
  }

  // A conference table and topic files written as a user or an older run left them.
  void conffile(const std::string &text) { writefile("IDX/!KVARCNF.DAT", text); }
  void cnffile(const char *stem, const std::string &text) {
    writefile((std::string("IDX/") + stem + ".CNF").c_str(), text);
  }
  // An index file run: records of one topic.
  static std::string rec(int topic, int n) {
    // Bytes 1 and 2 hold the message number, low byte first: 300 is stored as 0x2c, 0x01. Bytes
    // left at zero mean no comments, no original and header position 0.
    std::string r(12, '\0');
    r[0] = static_cast<char>(topic);
    r[1] = static_cast<char>(n & 0xff);
    r[2] = static_cast<char>(n >> 8);
    r[4] = 1;  // log 1
    return r;
  }
  // Three records of 12 bytes fill offsets 0 to 35, so misc at 36 starts at the end of the file
  // and has no messages. The conference other gets no topic file.
  void lounge() {
    conffile("lounge LOUNGE\nother OTHER\n");
    cnffile("LOUNGE", "!lounge\n#00 chat 000000 00000\n#01 misc 000036 00000\n");
    writefile("IDX/LOUNGE.IDX", rec(0, 101) + rec(0, 102) + rec(0, 103));
  }
};

TEST_F(Store, MkstemKeepsStemsInsideTheIndexDirectory) {
  // Only the part before a slash counts, and an empty result becomes "_". Dots are dropped, a
  // leading "room." shrinks to "R_", other unsuitable bytes become underscores, and the stem is
  // cut at 8 characters. The Japanese name is four bytes in CP932, hence four underscores.
  struct {
    const char *name, *stem;
  } cases[] = {
      {"abc.def/ghi", "ABCDEF"},
      {"room.xyz", "R_XYZ"},
      {"verylongname", "VERYLONG"},
      {"room.a.b", "R_AB"},
      {"lounge", "LOUNGE"},
      {"a\\b", "A_B"},
      {"..\\..\\etc", "__ETC"},
      {"c:x", "C_X"},
      {"a*b?c", "A_B_C"},
      {"a-b_c~1", "A-B_C~1"},
      {"日本", "____"},
      {"...", "_"},
      {"/x", "_"},
  };
  for (const auto &c : cases) {
    char stem[13];
    mkstem(c.name, stem);
    EXPECT_STREQ(stem, c.stem) << c.name;
  }
}

TEST_F(Store, TableLoadsDamagedLinesBoundedAndSavesExactly) {
  conffile("lounge               LOUNGE\n"
           "chat CHAT.CNF\n"
           "lonely\n"
           "\n"
           "Upper A\\B:C\n" +
           std::string(50, 'n') + " LONG\n" + std::string(120, 'x') + "\n" +
           "dots .X\n");
  errcap cap;
  // Of eight lines, the blank one and the two without a stem ("lonely" and the 120 x's) are passed
  // over.
  EXPECT_EQ(loadallconf(), 5);
  EXPECT_EQ(cap.text(), "5 confs loaded.                    \n");
  EXPECT_EQ(confstate, TAB_SAVED);
  EXPECT_STREQ(conftab[2].name, "upper");
  EXPECT_STREQ(conftab[2].stem, "A_B_C");
  // Names are cut at 35 characters; the stem after the long name is still found.
  EXPECT_EQ(strlen(conftab[3].name), 35u);
  EXPECT_STREQ(conftab[4].stem, "DOTS");  // an empty stem is made anew

  // Set by hand, since loading left the table marked as saved and nothing was added afterwards.
  confstate = TAB_CHANGED;
  EXPECT_EQ(saveallconf(), TW_WRITTEN);
  EXPECT_EQ(confstate, TAB_SAVED);
  // Names are padded to 20 columns but not cut there, so the 35-character name pushes its stem to
  // the right. Lines end in CR LF even though the file was read with bare LF.
  EXPECT_EQ(readfile("IDX/!KVARCNF.DAT"),
            "lounge               LOUNGE\r\n"
            "chat                 CHAT\r\n"
            "upper                A_B_C\r\n" +
                std::string(35, 'n') + " LONG\r\n" + "dots                 DOTS\r\n");
}

TEST_F(Store, MissingTableIsEmptyAndUnwritableTableStaysChanged) {
  EXPECT_EQ(loadallconf(), 0);
  EXPECT_EQ(confcount, 0);
  // The topic part after the slash is dropped and the name is put in lower case; the stem is
  // derived from it.
  addconf("Lounge/Chat");
  EXPECT_STREQ(conftab[0].name, "lounge");
  EXPECT_STREQ(conftab[0].stem, "LOUNGE");
  EXPECT_EQ(confstate, TAB_CHANGED);

  snprintf(settings.idxdir, sizeof settings.idxdir, "NOPE\\");
  errcap cap;
  EXPECT_EQ(saveallconf(), TW_FAILED);
  EXPECT_EQ(cap.text(), "NOPE\\!KVARCNF.DAT: No such file or directory\n");
  // The state must stay changed after a failed write, or the new conference would count as saved
  // and be lost.
  EXPECT_EQ(confstate, TAB_CHANGED);
}

TEST_F(Store, FindconfTakesExactNamesFirstAndAbbreviationsOnlyForReading) {
  conffile("chat CHAT\nlounge LOUNGE\nlounge2 LOUNGE2\nlou2 LOU2\n");
  loadallconf();
  // Three names begin with "lou", and the first in table order wins.
  EXPECT_STREQ(findconf("lou", "r")->name, "lounge");
  EXPECT_STREQ(findconf("lounge2", "r")->name, "lounge2");
  EXPECT_STREQ(findconf("lou2", "r")->name, "lou2");
  // A miss gives the sentinel entry just past the last conference, not a null pointer, so callers
  // have to test its state or address.
  confinf *none = findconf("lou", "w");
  EXPECT_EQ(none, &conftab[confcount]);
  EXPECT_EQ(none->state, CONF_SENTINEL);
  // The empty string begins every name, yet it must match none.
  EXPECT_EQ(findconf("", "r"), &conftab[confcount]);
  EXPECT_EQ(findconf("zzz", "r"), &conftab[confcount]);
  // A name longer than the field is found under the name it was stored as.
  std::string longname(40, 'q');
  confinf *e = addconf(longname.c_str());
  EXPECT_EQ(findconf(longname.c_str(), "w"), e);
}

TEST_F(Store, TheTableHoldsAtMost360Conferences) {
  // Needs a child because the entry past the limit ends the process. The body would return 0, so
  // status 1 can only come from that fatal end.
  result r = inchild("", [] {
    char name[16];
    for (int i = 0; i < MAXCONF; i++) {
      snprintf(name, sizeof name, "c%d", i);
      addconf(name);
    }
    hf_flush_all();
    addconf("onemore");
    return 0;
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "addconf: conf table over.\n");
}

TEST_F(Store, SortconfOrdersByBytesAndKeepsTheOpenConference) {
  // The name starting with byte 0x81 must sort after "z", which holds only if bytes compare as
  // unsigned. The empty and one-entry lists cover the bounds.
  std::vector<std::vector<std::string>> cases = {
      {"c", "b", "a"}, {"b", "a"}, {"x"}, {}, {"b", "a", "ab", "aa", "\x81\x40", "z"}};
  std::vector<std::string> many;
  // Since 61 is prime, the 60 products leave 60 different remainders: n0, n37, n13 and so on. Byte
  // order then puts n10 before n2.
  for (int i = 0; i < 60; i++) many.push_back("n" + std::to_string((i * 37) % 61));
  cases.push_back(many);
  for (const auto &names : cases) {
    std::string text;
    for (const auto &n : names) text += n + " S\n";
    conffile(text);
    loadallconf();
    sortconf();
    std::vector<std::string> want = names, got;
    std::sort(want.begin(), want.end(), [](const std::string &a, const std::string &b) {
      return strcmp(a.c_str(), b.c_str()) < 0;
    });
    for (int i = 0; i < confcount; i++) got.push_back(conftab[i].name);
    EXPECT_EQ(got, want);
  }

  conffile("c C\nb B\na A\n");
  loadallconf();
  // copen writes the stored name back into its argument, so it needs a writable buffer of full
  // size rather than a literal.
  char name[CPATHBUF] = "c";
  ctx = copen(name, "r");
  ASSERT_NE(ctx, nullptr);
  // Sorting moves c from slot 0 to slot 2. The open context points into the table, so its pointer
  // has to follow the entry or it would now name conference a.
  sortconf();
  EXPECT_STREQ(ctx->conf->name, "c");
  EXPECT_EQ(ctx->conf, &conftab[2]);
}

TEST_F(Store, ConferenceListRunsDownTheColumns) {
  std::string text;
  for (int i = 0; i < 11; i++) text += "c" + std::string(i < 10 ? "0" : "") + std::to_string(i) + " S\n";
  conffile(text);
  // Columns are 16 wide. Eleven names in three rows run downwards into four columns, the last one
  // short, and the padding stays at the line ends.
  EXPECT_EQ(listing(0),
            "conf list :\n"
            "c00             c03             c06             c09             \n"
            "c01             c04             c07             c10             \n"
            "c02             c05             c08                             \n");
  settings.width = 10;  // narrower than a column: one column
  EXPECT_EQ(listing(0), "conf list :\n"
                        "c00\nc01\nc02\nc03\nc04\nc05\nc06\nc07\nc08\nc09\nc10\n");
  conffile("");
  confstate = TAB_UNLOADED;
  // With no conferences even the heading is left out.
  EXPECT_EQ(listing(0), "");
}

TEST_F(Store, ConferenceListWithTopics) {
  lounge();
  // Replaces the index with numbers out of order: chat has 3 messages, the highest being 12, shown
  // as 3/12. The run of misc still begins at offset 36.
  writefile("IDX/LOUNGE.IDX", rec(0, 3) + rec(0, 12) + rec(0, 7) + rec(1, 4));
  cnffile("LOUNGE", "!lounge\n#00 chat 000000 00000\n#01 misc 000036 00000\n");
  EXPECT_EQ(listing(1),
            "会議: lounge\n"
            "                    chat     3/12   \n"
            "                    misc     1/4    \n"
            "会議: other\n");
  // Listing topics opens conferences along the way, and must not leave one behind as the current
  // one.
  EXPECT_EQ(ctx, nullptr);
}

TEST_F(Store, TopicFileParsesAndWritesExactly) {
  conffile("lounge LOUNGE\n");
  cnffile("LOUNGE", "!lounge\n"
                    "#00 chat 000000 00017\n"
                    "#02 misc 004800 00003\n"
                    "#27 bad 000000 00000\n"
                    "#\n"
                    "#5\n"
                    "#03 " + std::string(90, 't') + "\n"
                    "other line\n");
  errcap cap;
  char name[CPATHBUF] = "Lounge";
  confctx *c = copen(name, "r");
  // Slots run from 0 to 26, so 27 is refused with a message, while the other unusable lines pass
  // silently.
  EXPECT_EQ(cap.text(), "1 confs loaded.                    \ncopen: room No. invaild.\n");
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(name, "lounge");
  EXPECT_STREQ(c->rooms[0].name, "chat");
  // order is the 1-based place in the file, separate from the slot number; 0 marks an unused slot.
  // Here slot 2 has order 2 because slot 1 is missing.
  EXPECT_EQ(c->rooms[0].order, 1);
  EXPECT_EQ(c->rooms[0].lastread, 17);
  EXPECT_EQ(c->rooms[0].first, NOFIRST);
  EXPECT_STREQ(c->rooms[2].name, "misc");
  EXPECT_EQ(c->rooms[2].no, 2);
  EXPECT_EQ(c->rooms[2].order, 2);
  EXPECT_EQ(c->rooms[2].idxpos, 4800);
  EXPECT_EQ(c->rooms[2].lastread, 3);
  EXPECT_EQ(c->rooms[1].order, 0);
  EXPECT_EQ(c->rooms[3].name, std::string(35, 't'));
  // Slot 1 is unused, so the search for the later orders stops before the
  // topics of slots 2 and 3.
  EXPECT_EQ(cclose(c), 1);
  EXPECT_EQ(readfile("IDX/LOUNGE.CNF"), "!lounge\r\n#00 chat             000000 00017\r\n");
}

TEST_F(Store, TopicFileSlashLinesAndOverflow) {
  conffile("lounge LOUNGE\n");
  // Lines with a slash carry no slot number and take the next slot in turn. The numbers are count,
  // first and last; a first of 0 or a missing number leaves no first message.
  cnffile("LOUNGE", "!lounge\n/alpha 5 10 20\n/ beta 0 0 0\n/gamma\n");
  char name[CPATHBUF] = "lounge";
  confctx *c = copen(name, "r");
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->rooms[0].name, "alpha");
  EXPECT_EQ(c->rooms[0].count, 5);
  EXPECT_EQ(c->rooms[0].first, 10);
  EXPECT_EQ(c->rooms[0].last, 20);
  EXPECT_STREQ(c->rooms[1].name, "beta");
  EXPECT_EQ(c->rooms[1].order, 2);
  EXPECT_EQ(c->rooms[1].first, NOFIRST);
  EXPECT_STREQ(c->rooms[2].name, "gamma");
  // Closing writes the topic file even after opening for reading, so it must come before the next
  // LOUNGE.CNF is put in place.
  cclose(c);

  std::string text = "!lounge\n";
  for (int i = 0; i < MAXROOM; i++) text += "#" + std::to_string(i) + " t" + std::to_string(i) + "\n";
  // All 27 slots are taken by now, so this line is refused even though it names slot 0, and t0
  // keeps its place.
  text += "#00 extra\n";
  cnffile("LOUNGE", text);
  errcap cap;
  c = copen(name, "r");
  EXPECT_EQ(cap.text(), "copen: Over topic table.\n");
  EXPECT_STREQ(c->rooms[0].name, "t0");
  EXPECT_EQ(c->rooms[26].order, 27);
  cclose(c);
}

TEST_F(Store, WritingFindsTopicsByExactNameReadingAlsoByAbbreviation) {
  conffile("lounge LOUNGE\n");
  cnffile("LOUNGE", "!lounge\n#00 chat 000000 00000\n");
  char name[CPATHBUF] = "lounge/ch";
  ctx = copen(name, "w");
  ASSERT_NE(ctx, nullptr);
  roominf *r = ropen(ctx, name);
  ASSERT_NE(r, nullptr);
  // "ch" would abbreviate chat when reading. When writing it has to become a topic of its own, or
  // new messages would be filed under the wrong one.
  EXPECT_EQ(r, &ctx->rooms[1]);
  EXPECT_STREQ(r->name, "ch");
  EXPECT_EQ(r->order, 2);
  // The parked index file takes the slot number as its extension, here slot 1.
  EXPECT_STREQ(ctx->tmpname, "IDX\\LOUNGE.1");
  EXPECT_EQ(ropen(ctx, "lounge/chat"), &ctx->rooms[0]);
  // The topic is closed before its conference; cclose then clears the global ctx.
  rclose(ctx);
  cclose(ctx);
  EXPECT_EQ(ctx, nullptr);
  EXPECT_EQ(readfile("IDX/LOUNGE.CNF"),
            "!lounge\r\n#00 chat             000000 00000\r\n#01 ch               000000 00000\r\n");

  char rname[CPATHBUF] = "lou";
  ctx = copen(rname, "r");
  ASSERT_NE(ctx, nullptr);
  // An abbreviated conference is replaced in the caller's buffer by its full name.
  EXPECT_STREQ(rname, "lounge");
  EXPECT_EQ(ropen(ctx, "x/ch"), &ctx->rooms[1]);   // the whole name wins
  EXPECT_EQ(ropen(ctx, "x/c"), &ctx->rooms[0]);    // else the first that begins with it
  EXPECT_EQ(ropen(ctx, "x/CHA"), &ctx->rooms[0]);
}

TEST_F(Store, WritingCreatesConferencesAndTheIndexDirectory) {
  snprintf(settings.idxdir, sizeof settings.idxdir, "NEWIDX\\");
  char name[CPATHBUF] = "Lounge/Chat";
  ctx = copen(name, "w");
  ASSERT_NE(ctx, nullptr);
  // Only the conference part is rewritten in lower case; the topic keeps its spelling until ropen
  // stores it as "chat".
  EXPECT_STREQ(name, "lounge/Chat");
  EXPECT_TRUE(std::filesystem::is_directory("NEWIDX"));
  EXPECT_EQ(confstate, TAB_CHANGED);
  EXPECT_EQ(confcount, 1);
  EXPECT_EQ(ropen(ctx, name), &ctx->rooms[0]);
  EXPECT_STREQ(ctx->rooms[0].name, "chat");

  char rname[CPATHBUF] = "nosuch";
  // Opening for reading never adds a conference, so the count stays at 1.
  EXPECT_EQ(copen(rname, "r"), nullptr);
  EXPECT_EQ(confcount, 1);
}

TEST_F(Store, ReadingPositionAndExtractModeAcrossCloseAndOpen) {
  lounge();
  char name[CPATHBUF] = "lounge/chat";
  confctx *c = copen(name, "r");
  settings.extract = 1;
  ASSERT_NE(ropen(c, name), nullptr);
  EXPECT_EQ(settings.extract_now, 1);
  c->cur = 42;
  // Cleared as if switched off while reading; closing the topic must bring it back to the lasting
  // setting in extract.
  settings.extract_now = 0;
  rclose(c);
  EXPECT_EQ(settings.extract_now, 1);
  cclose(c);

  c = copen(name, "r");
  // The position travels through the topic file: closing stores cur as lastread, and ropen copies
  // it back to cur. 42 is no message of this topic, so the value is kept as it is.
  EXPECT_EQ(c->rooms[0].lastread, 42);
  ropen(c, name);
  EXPECT_EQ(c->cur, 42);
  EXPECT_EQ(c->room->count, 3);
  rclose(c);
  cclose(c);
}

TEST_F(Store, PracticeConferenceHasALetterPerSlotAndQqFirst) {
  conffile("try TRY\n");
  cnffile("TRY", "!try\n#01 bee 000000 00005\n");
  char name[CPATHBUF] = "try";
  ctx = copen(name, "r");
  ASSERT_NE(ctx, nullptr);
  // Slot 16 belongs to q and comes first in order. Slots before it have order slot + 2 (a is 2, p
  // is 17) and those after it slot + 1 (r is 18, z is 26). A name from the file, such as bee,
  // replaces the single letter.
  EXPECT_STREQ(ctx->rooms[16].name, "qq");
  EXPECT_EQ(ctx->rooms[16].order, 1);
  EXPECT_STREQ(ctx->rooms[0].name, "a");
  EXPECT_EQ(ctx->rooms[0].order, 2);
  EXPECT_STREQ(ctx->rooms[1].name, "bee");
  EXPECT_EQ(ctx->rooms[15].order, 17);
  EXPECT_EQ(ctx->rooms[17].order, 18);
  EXPECT_STREQ(ctx->rooms[25].name, "z");
  EXPECT_EQ(ctx->rooms[25].order, 26);
  EXPECT_EQ(ctx->rooms[26].order, 0);
  EXPECT_EQ(ropen(ctx, "try/q"), &ctx->rooms[16]);
  EXPECT_EQ(ropen(ctx, "try/b"), &ctx->rooms[1]);
  rclose(ctx);
  cclose(ctx);
  std::string cnf = readfile("IDX/TRY.CNF");
  // Topics are written by order, not by slot, so #16 stands before #00. 6 bytes of heading, 35 of
  // the first line and 24 of the second make 65.
  EXPECT_EQ(cnf.substr(0, 65),
            "!try\r\n#16 qq               000000 00000\r\n#00 a                000");

  // Writing puts a new name of a letter into that letter's slot.
  char wname[CPATHBUF] = "try/xy";
  ctx = copen(wname, "w");
  // x is the 24th letter, hence slot 23.
  EXPECT_EQ(ropen(ctx, wname), &ctx->rooms[23]);
  EXPECT_STREQ(ctx->rooms[23].name, "xy");
  EXPECT_EQ(ctx->rooms[23].order, 24);
  // A name that does not begin with a letter has no slot, so even writing cannot create it.
  EXPECT_EQ(ropen(ctx, "try/9"), nullptr);
}

TEST_F(Store, JoinByAbbreviationStartsBeforeTheFirstMessage) {
  lounge();
  // Left-over values of an earlier topic, set so that the checks below can tell whether joining
  // clears them.
  curpos.dir = -1;
  curpos.ref = 1;
  curpos.hist[0] = 7;
  loginf dummy{};
  curmsg.log = &dummy;
  snprintf(curmsg.preview, sizeof curmsg.preview, "old");
  errcap cap;
  EXPECT_EQ(joinconf("lou/ch"), 2);
  EXPECT_EQ(cap.text(), "2 confs loaded.                    \n"
                        "lounge/chat に参加。3 個のメッセージがあります。\n");
  ASSERT_NE(ctx, nullptr);
  // With no stored position, reading starts one before the first message: 101 - 1.
  EXPECT_EQ(ctx->cur, 100);
  EXPECT_EQ(curpos.dir, 1);
  EXPECT_EQ(curpos.ref, 0);
  EXPECT_EQ(curpos.hist[0], 0);
  EXPECT_EQ(curmsg.log, nullptr);
  EXPECT_STREQ(curmsg.preview, "");

  // Another topic of the open conference: the topic file is not rewritten.
  ctx->cur = 5;
  std::string before = readfile("IDX/LOUNGE.CNF");
  EXPECT_EQ(joinconf("lounge/misc"), 2);
  EXPECT_EQ(ctx->cur, 32766);  // no messages: first is 32767
  EXPECT_EQ(readfile("IDX/LOUNGE.CNF"), before);

  // Another conference: the first one's topic file is written.
  cnffile("OTHER", "!other\n#00 x 000000 00009\n");
  EXPECT_EQ(joinconf("other/x"), 2);
  // Both topics visited are saved with their last positions, chat at 5 and misc at 32766.
  EXPECT_EQ(readfile("IDX/LOUNGE.CNF"),
            "!lounge\r\n#00 chat             000000 00005\r\n#01 misc             000036 32766\r\n");
  // A stored position of 9 is taken up again rather than reckoned from the first message.
  EXPECT_EQ(ctx->cur, 9);
}

TEST_F(Store, JoinFailures) {
  lounge();
  conffile("lounge LOUNGE\nempty EMPTY\n");
  errcap cap;
  // An empty name fails without a message; the expected text below holds none for it.
  EXPECT_EQ(joinconf(""), 1);
  EXPECT_EQ(joinconf("nosuch/x"), 1);
  EXPECT_EQ(ctx, nullptr);
  EXPECT_EQ(joinconf("empty"), 1);  // no topic to choose from
  EXPECT_EQ(cap.text(), "2 confs loaded.                    \n"
                        "nosuch/x という会議/分科会はありません。\n"
                        "empty という会議/分科会はありません。\n");
}

TEST_F(Store, TopicChoiceListsAndAsks) {
  lounge();
  // "lounge/x" matches no topic, so the choices are shown. An empty answer takes the first topic,
  // an unknown one asks again, and the end of input gives up with level 1. At width 24 the list
  // wraps after 'chat'.
  struct {
    const char *input;
    int width;
    int status;  // the level, and the slot chosen
    const char *err;
  } cases[] = {
      {"\n", 80, 20,
       "分科会は：'chat', 'misc'.\n分科会？lounge/chat に参加。3 個のメッセージがあります。\n"},
      {"zz\nMi\n", 80, 21,
       "分科会は：'chat', 'misc'.\n分科会？分科会？lounge/misc に参加。0 個のメッセージがあります。\n"},
      {"", 80, 1, "分科会は：'chat', 'misc'.\n分科会？\n"},
      {"", 24, 1, "分科会は：'chat', \n'misc'.\n分科会？\n"},
  };
  for (const auto &c : cases) {
    settings.width = static_cast<int16_t>(c.width);
    result r = inchild(c.input, [] {
      confstate = TAB_UNLOADED;
      int lv = joinconf("lounge/x");
      hf_flush_all();
      // The slot is added to 20 so that one exit code carries both facts: 21 means level 2 with
      // slot 1, and a bare 1 means that joining failed.
      return lv == 2 ? 20 + static_cast<int>(ctx->room - ctx->rooms) : lv;
    });
    EXPECT_EQ(r.status, c.status) << c.input;
    EXPECT_EQ(r.err, std::string("2 confs loaded.                    \n") + c.err) << c.input;
  }

  conffile("try TRY\n");
  settings.width = 80;
  result r = inchild("", [] {
    confstate = TAB_UNLOADED;
    return joinconf("try");
  });
  EXPECT_EQ(r.status, 1);
  // Seventy bytes reach exactly to 'd': 36 for the load line, 10 for the heading in CP932, 6 for
  // 'qq' with its comma and space, 15 for a to c, and 3 more.
  EXPECT_EQ(r.err.substr(0, 70),
            "1 confs loaded.                    \n分科会は：'qq', 'a', 'b', 'c', 'd'");
}

}  // namespace
