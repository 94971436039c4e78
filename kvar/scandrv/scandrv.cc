#include "scandrv/scandrv.h"

#include <cstdio>
#include <algorithm>
#include <atomic>
#include <barrier>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "logfile/blkscan.h"
#include "logfile/logfile.h"
#include "logfile/scan.h"
#include "platform/file.h"
#include "platform/host.h"
#include "platform/console.h"
#include "platform/names.h"
#include "platform/worker.h"
#include "state/bylines.h"
#include "state/idxchange.h"
#include "state/settings.h"
#include "store/conf.h"
#include "store/confctx.h"
#include "store/confinf.h"
#include "store/index.h"
#include "store/msgaccess.h"
#include "store/room.h"
#include "platform/sjis.h"

namespace {
// The failed reads before the logs being scanned together were begun:
// after one more, the rest of them are left for the next run.
long batchfails;
}  // namespace
bool scanlost;
long scanchunk = SCANCHUNK;
int scanreadhere;
long scanfiletogether = SCANFILETOGETHER;

namespace {

// The run whose messages are not on the disk yet, for the ends of the
// program that come from below (a full conference table, an exit): they
// checkpoint it, so that the logs read before are kept.
scanrun *filing;

void tellost(const loginf *log) {
  hf_printf(hf_err, "%s は索引に書き込めませんでした。次の実行で読み直します。\n", log->fname);
  scanlost = true;
}

// Files the messages waiting for topic slot s of conference sc.
void file_slot(const scanrun &run, const scanconf &sc, int s) {
  roominf *r = &sc.c->rooms[s];
  for (int32_t k = sc.first[s]; k >= 0; k = run.nextrun[k])
    rfile(r, &run.later[(size_t)k * LATERRUN], k == sc.last[s] ? sc.fill[s] : LATERRUN);
}

int scanworkers();

// Threads that file the topics of one conference at a time together, kept
// for a checkpoint's conferences: made once, they meet at the gate before
// and after each conference.
struct filers {
  std::vector<std::thread> threads;
  std::barrier<> gate;
  const scanrun *run = nullptr;
  const scanconf *sc = nullptr;
  int n = 0;
  std::atomic<int> next{0};
  bool over = false;
  explicit filers(int k) : gate(k) {}
  void work() {
    for (int k; (k = next++) < n;) file_slot(*run, *sc, sc->slots[k]);
  }
  void loop() {
    for (;;) {
      gate.arrive_and_wait();
      if (over) return;
      work();
      gate.arrive_and_wait();
    }
  }
};

// The filers of a checkpoint, made at the first conference that pays.
struct filerpool {
  std::unique_ptr<filers> f;
  filers *get() {
    int k = scanworkers();
    if (!f && k > 1) {
      k = std::min(k, MAXROOM);
      f = std::make_unique<filers>(k);
      for (int t = 1; t < k; t++) {
        try {
          f->threads.emplace_back([p = f.get()] { p->loop(); });
        } catch (const std::system_error &) {
          // The system gives no more threads: those made file with fewer.
          for (; t < k; t++) f->gate.arrive_and_drop();
        }
      }
    }
    return f.get();
  }
  ~filerpool() {
    if (!f) return;
    f->over = true;
    f->gate.arrive_and_wait();
    for (std::thread &t : f->threads) t.join();
  }
};

void file_end(scanrun &run, int i, filerpool *pool);

// Files the waiting messages of conference i, a topic at a time, each
// topic's messages in the order they came.  That gives the indexes that
// filing each message as it comes gives, since filing a message touches its
// own topic only; and each topic's index is read once per checkpoint, not
// once at every change of topic.
//
// Given filers, a conference with many messages waiting has its topics'
// indexes read one after another and the filers set to file them, a thread
// a topic; file_end waits for them.  True then, false when it was filed
// whole here.
bool file_begin(scanrun &run, int i, filerpool *pool) {
  scanconf &sc = run.confs[i];
  if (!sc.waiting) return false;
  confctx *c = sc.c;
  int nslot = 0;
  long waiting = 0;
  for (int s = 0; s < MAXROOM; s++) {
    if (sc.first[s] < 0) continue;
    sc.slots[nslot++] = (int8_t)s;
    for (int32_t k = sc.first[s]; k >= 0; k = run.nextrun[k]) waiting += LATERRUN;
  }
  // Only indexes that stay in memory once their topic is left can be filed
  // after it: from the first one that would not be kept on, the topics are
  // filed one at a time.
  int loaded = 0;
  filers *f = pool && nslot > 1 && waiting >= scanfiletogether ? pool->get() : nullptr;
  if (f) {
    for (; loaded < nslot && ikeep(); loaded++) {
      ropenslot(c, sc.slots[loaded]);
      bool kept = ikeep();
      rclose(c);
      if (!kept) break;
    }
  }
  sc.together = loaded > 1 ? loaded : 0;
  sc.nslot = nslot;
  if (sc.together) {
    f->run = &run;
    f->sc = &sc;
    f->n = sc.together;
    f->next = 0;
    f->gate.arrive_and_wait();
    return true;
  }
  file_end(run, i, nullptr);
  return false;
}

// Files what file_begin left of conference i: helps the filers and waits
// for them, then files the topics they were not given.
void file_end(scanrun &run, int i, filerpool *pool) {
  scanconf &sc = run.confs[i];
  if (pool && sc.together) {
    pool->f->work();
    pool->f->gate.arrive_and_wait();
  }
  confctx *c = sc.c;
  for (int k = sc.together; k < sc.nslot; k++) {
    ropenslot(c, sc.slots[k]);
    file_slot(run, sc, sc.slots[k]);
    rclose(c);
  }
  for (int s = 0; s < MAXROOM; s++) sc.first[s] = sc.last[s] = -1;
  sc.together = sc.nslot = 0;
  sc.waiting = false;
}

void file_conf(scanrun &run, int i) { file_begin(run, i, nullptr); }

// Writes conference i's files: its index file, rebuilt once from what the
// topics hold in memory and the old file, and its topic file.
void close_conf(scanrun &run, int i) {
  confctx *c = run.confs[i].c;
  confinf *e = c->conf;
  rclose(c);
  cclose(c);
  // A rebuild that could not write leaves its conference marked changed.
  if (e->state == CONF_CHANGED) run.lost = true;
}

// Files and closes conference i and takes it out of the run.
void drop_conf(scanrun &run, int i) {
  file_conf(run, i);
  close_conf(run, i);
  run.confs.erase(run.confs.begin() + i);
  run.roomgen++;
  if (run.cur == i) run.cur = -1;
  else if (run.cur > i) run.cur--;
}

// Files everything the run holds and closes every conference; the
// messages that come next open theirs again.
void file_all(scanrun &run) {
  bool keep = ikeeping;
  // The indexes filed stay in memory for the rebuild of their conference,
  // which comes right after: nothing is parked in a temporary file.
  ikeeping = true;
  // Each conference's files are replaced whole, and the index directory is
  // synced once for all of them, before any log is recorded.
  host_syncdirs_begin();
  // The files of each conference are written while the filers file the
  // next one.  A failure on the way ends the program, whose end must not
  // take this checkpoint again.
  bool closing = run.closing;
  run.closing = true;
  {
    filerpool pool;
    int n = (int)run.confs.size();
    for (int i = 0; i < n; i++) {
      bool together = file_begin(run, i, &pool);
      if (i > 0) close_conf(run, i - 1);
      if (together) file_end(run, i, &pool);
    }
    if (n > 0) close_conf(run, n - 1);
  }
  run.closing = closing;
  if (host_syncdirs_end() != 0) {
    syserr(settings.idxdir);
    run.lost = true;
  }
  ikeeping = keep;
  run.confs.clear();
  run.roomgen++;
  run.confat.clear();
  run.later.clear();
  run.nextrun.clear();
  run.cur = run.slot = -1;
  run.prevroom[0] = 0;
}

void file_later(scanrun &run, const msginf &m) {
  scanconf &sc = run.confs[run.cur];
  int s = run.slot;
  if (sc.last[s] < 0 || sc.fill[s] == LATERRUN) {
    int32_t k = (int32_t)run.nextrun.size();
    run.nextrun.push_back(-1);
    // Room for the most a run holds, taken at once: growing by copies moves
    // every message held again and again.  Only what is used is touched.
    if (run.later.capacity() == 0) run.later.reserve(SCANLATERMAX + LATERRUN);
    run.later.resize(run.later.size() + LATERRUN);
    if (sc.last[s] >= 0)
      run.nextrun[sc.last[s]] = k;
    else
      sc.first[s] = k;
    sc.last[s] = k;
    sc.fill[s] = 0;
  }
  run.later[(size_t)sc.last[s] * LATERRUN + sc.fill[s]++] = {m.msgno, m.orig, m.log ? m.log->logno : (uint16_t)0,
                                                              m.hdrpos};
  sc.waiting = true;
}

// A log that mixes many conferences changes between them at almost every
// message: the place of each is remembered rather than searched for.
int findconf_open(scanrun &run, const char *conf) {
  int n = (int)run.confs.size();
  auto hint = run.confat.find(conf);
  if (hint != run.confat.end() && hint->second < n &&
      strcmp(run.confs[hint->second].c->conf->name, conf) == 0)
    return hint->second;
  for (int i = 0; i < n; i++)
    if (strcmp(run.confs[i].c->conf->name, conf) == 0) {
      run.confat[conf] = i;
      return i;
    }
  return -1;
}

// Makes the conference of path current for the run, opening it if needed.
void switch_conf(scanrun &run, char *path) {
  char conf[CONFNAMEMAX + 1];  // the name as the conference table keeps it
  namecopy(conf, sizeof conf, path, '/');
  run.cur = findconf_open(run, conf);
  if (run.cur >= 0) return;
  // Conferences of a table that gave two names the same stem share their
  // files (new ones get a stem of their own): while one of them is open,
  // another must not be, or the one closed last overwrites what the other
  // filed.
  char stem[sizeof run.confs[0].c->stem];
  const confinf *e = findconf(conf, "w");
  if (e->state == CONF_SENTINEL)
    mkstem(conf, stem);
  else
    snprintf(stem, sizeof stem, "%s", e->stem);
  for (int i = (int)run.confs.size() - 1; i >= 0; i--)
    if (strcmp(run.confs[i].c->stem, stem) == 0) drop_conf(run, i);
  confctx *c = copen(path, "w");
  if (!c) return;
  scanconf sc;
  sc.c = c;
  for (int s = 0; s < MAXROOM; s++) sc.first[s] = sc.last[s] = -1;
  memset(sc.fill, 0, sizeof sc.fill);
  sc.waiting = false;
  sc.nslot = sc.together = 0;
  run.confs.push_back(sc);
  run.cur = (int)run.confs.size() - 1;
  run.confat[c->conf->name] = run.cur;
}

// The logs recorded since the conference table was last saved, with the
// records they had before.
struct oldrecord {
  uint16_t logno;
  time_t mtime;
  int32_t size;
};
std::vector<oldrecord> unsaved;

void savetabs() {
  // A log recorded as scanned must never name messages whose conference
  // the table does not know: the next run would neither show them nor read
  // the log again.  So the conference table goes first, and when it cannot
  // be written the logs recorded since it was saved get their old records
  // back, to be read again.
  if (confstate == TAB_CHANGED && saveallconf() == TW_FAILED) {
    for (auto it = unsaved.rbegin(); it != unsaved.rend(); ++it) {
      loginf *log = &logtab[it->logno];
      log->mtime = it->mtime;
      log->fsize = it->size;
      tellost(log);
    }
  }
  unsaved.clear();
  if (logstate == TAB_CHANGED) putloginf();
}

// Everything the run read reaches its files; then the logs read whole are
// recorded, unless an index file could not be written: then the user is
// told, and those logs keep their old records.  With save the tables are
// written too; at the end of a run its caller writes them.
void checkpoint(scanrun &run, bool save) {
  run.closing = true;
  long fails = hf_readfails();
  file_all(run);
  // An index file that could not be read may have kept messages from
  // being filed.
  if (hf_readfails() != fails) run.lost = true;
  for (const scandone &d : run.done) {
    if (run.lost) {
      tellost(d.log);
      continue;
    }
    unsaved.push_back({d.log->logno, d.log->mtime, d.log->fsize});
    d.log->mtime = d.mtime;
    d.log->fsize = d.size;
    logstate = TAB_CHANGED;
  }
  run.done.clear();
  run.donelogs.clear();
  run.lost = false;
  run.bytes = 0;
  if (save) savetabs();
  run.closing = false;
  if (filing == &run) filing = nullptr;
}

bool holding(const scanrun &run) { return !run.confs.empty() || !run.done.empty(); }

// A conference the table cannot hold ends the program.  What the run filed
// so far is written and the log being read recorded as read, so that the
// next run finds a readable index instead of ending the same way before its
// dialogue; the conference that did not fit has no file yet.
void scanfull() {
  scanrun *run = filing;
  if (!run || run->closing) return;
  if (run->log) {
    run->done.push_back({run->log, run->mtime, run->size});
    run->donelogs.insert(run->log);
    run->log = nullptr;
  }
  checkpoint(*run, true);
}

// The full name under which the log name is registered, as the scan
// registers it: relative names from the current directory.
std::string logpath(const char *name, const std::string *cwd = nullptr) {
  std::string full;
  if (isabsname(name)) {
    full = name;
  } else {
    full = cwd ? *cwd : dos_getcwd();
    if (full.back() != '\\') full += '\\';
    full += name;
  }
  full = dos_dotless(full);
  sjupper(full.data());
  return full;
}

bool guessed_stat(const scanrun &run, const std::string &full, dos_stat *st);

// The log's table entry, ready to be read from where its scan must start;
// none when name is no usable log.
loginf *logprepare(scanrun &run, const char *name) {
  if (!logtab) getloginf();
  std::string full = logpath(name);
  dos_stat st;
  if ((!guessed_stat(run, full, &st) && dos_stat_of(full.c_str(), &st) != 0) || st.isdir || st.isprog)
    return nullptr;
  // A path longer than the buffer is cut, and is still far too long for the
  // table, which refuses it: the log must not be taken for a command word.
  char path[LOGPATHBUF];
  snprintf(path, sizeof path, "%s", full.c_str());
  loginf *log = scanlog(path);
  // The same log twice in one run is read as in two runs: the first scan is
  // recorded before the second looks at the log.
  if (run.donelogs.count(log)) checkpoint(run, false);
  enum { fresh, changed, same } kind;
  int32_t size = (int32_t)st.size;
  if (!log->fname[0]) {
    snprintf(log->fname, sizeof log->fname, "%s", path);
    lognamed(log);
    log->fsize = 0;
    kind = fresh;
  } else {
    // A capture still being written may grow within the second of its last
    // scan: its size tells.
    kind = log->mtime < st.mtime || log->fsize != size ? changed : same;
  }
  if (settings.reload != RL_ALL && kind == same) {
    log->scanst = SCAN_END;
    return log;
  }
  hfile *f = logopen(log);
  if (!f) {
    if (kind == fresh) {
      log->fname[0] = 0;  // no log after all
      lognamed(log);
    }
    return nullptr;
  }
  // A new log is registered at once, as never scanned: its number is kept
  // whatever becomes of the scan.
  if (kind == fresh) logstate = TAB_CHANGED;
  if (settings.reload == RL_ADDED && kind == changed) {
    hf_printf(hf_err, "remake index %-30s\n", path);
    if (log->fsize < size) hf_seek(f, log->fsize);
  }
  log->scanst = SCAN_AT;
  run.log = log;
  run.mtime = st.mtime;
  run.size = size;
  return log;
}

// When too many files are open, opening a conference's files closes the
// least used log, which may be the one being scanned: open it again where
// the scan stood.  False when that fails, which ends the scan of this log
// instead of reading a closed file for ever.
bool reopen(loginf *log, long at, scanstate st) {
  hfile *f = logopen(log);
  if (!f || hf_seek(f, at) != 0) {
    logfclose(log);
    log->scanst = SCAN_END;
    return false;
  }
  log->scanst = st;
  return true;
}

constexpr int CLEARWIDTH = 60;
constexpr size_t NAMEMIN = 12;  // columns a cut log name keeps
int shown;  // columns of the widest progress text since the line was erased

// The part of s that fits in n columns, cut from its front and marked so.
std::string tailcut(std::string_view s, size_t n) {
  if (s.size() <= n) return std::string(s);
  if (n <= 2) return std::string(n, '.');
  size_t i = 0;
  while (s.size() - i > n - 2) i += sjlead((unsigned char)s[i]) && i + 1 < s.size() ? 2 : 1;
  return ".." + std::string(s.substr(i));
}

// The progress line cut to cols columns: the percentage stays, the log's
// name gives way first, then the room; padded to cols, so that it covers
// the longer line before it.
std::string fit_progress(const char *name, const char *room, int percent, size_t cols) {
  char pct[8];
  snprintf(pct, sizeof pct, "%3d%%", percent);
  std::string line = "Scanning.. ";
  size_t rlen = strlen(room);
  size_t avail = cols > line.size() + 5 ? cols - line.size() - 5 : 0;  // " 100%"
  size_t namew = avail > rlen + 1 ? avail - rlen - 1 : 0;
  if (namew < NAMEMIN) namew = std::min(NAMEMIN, avail);
  line += tailcut(name, namew);
  line += ' ';
  line += pct;
  if (line.size() + 1 < cols) {
    line += ' ';
    line.append(room, sjfit(room, cols - line.size()));
  }
  if (line.size() > cols) line.resize(sjfit(line, cols));
  line.resize(cols, ' ');
  return line;
}

// A terminal is shown the line at most this often: a scan changes topic
// thousands of times a second, and a terminal window that draws each line
// slows the scan down.  A file or a pipe gets every line, as it always did.
constexpr long long PROGRESSMS = 100;

// On a terminal the line never reaches the window's last column: a line
// that wraps sends each carriage return to the row below, and the scan of
// a big log leaves a screenful of progress lines.
//
// "Scanning.. %-20s %3d%% %-36s" is put together by hand: a scan writes
// thousands of these lines.
void progress_line(scanrun &run, int percent, bool last) {
  const loginf *log = run.log;
  const char *room = run.prevroom;
  if (run.errtty && !last) {
    long long now = host_msec();
    if (run.shownat && now - run.shownat < PROGRESSMS) return;
    run.shownat = now;
  }
  char b[LOGPATHBUF + ROOMMAX + 32];
  size_t n = 0;
  auto put = [&](const char *s, size_t len, size_t width) {
    memcpy(b + n, s, len);
    n += len;
    for (; len < width; len++) b[n++] = ' ';
  };
  char num[12];
  size_t k = sizeof num;
  unsigned v = percent < 0 ? 0u - static_cast<unsigned>(percent) : static_cast<unsigned>(percent);
  do num[--k] = static_cast<char>('0' + v % 10); while (v /= 10);
  if (percent < 0) num[--k] = '-';
  put("Scanning.. ", 11, 0);
  put(log->fname, strnlen(log->fname, LOGNAMEMAX), 20);
  b[n++] = ' ';
  for (size_t w = sizeof num - k; w < 3; w++) b[n++] = ' ';
  put(num + k, sizeof num - k, 0);
  put("% ", 2, 0);
  put(room, strlen(room), 36);
  if (run.errtty) {
    std::string line(b, n);
    size_t cols = settings.width > 1 ? (size_t)settings.width - 1 : 1;
    if (line.size() > cols) line = fit_progress(log->fname, room, percent, cols);
    size_t text = line.find_last_not_of(' ') + 1;
    if ((int)text > shown) shown = (int)text;
    line += '\r';
    hf_puts(line.c_str(), hf_err);
    return;
  }
  b[n++] = '\r';
  hf_write(b, n, hf_err);
}

// Where the messages of room go from now on: the run's conference and
// topic slot of it, none for a room that cannot be kept.
void switch_room(scanrun &run, const char *room) {
  // The room always ends within its field; topics change often.
  static_assert(sizeof run.prevroom == sizeof run.rec.room && CPATHBUF > sizeof run.rec.room);
  memcpy(run.prevroom, room, sizeof run.prevroom);
  // A capture that moves between topics at every message meets the same
  // rooms again and again: where each went is remembered.  The reference
  // of the tests finds every room afresh.
  roomhint *hint = nullptr;
  if (!scanbylines) {
    if (run.hints.empty()) run.hints.resize(ROOMHINTS);
    uint32_t h = 2166136261u;
    for (const char *q = room; *q; q++) h = (h ^ (unsigned char)*q) * 16777619u;
    hint = &run.hints[h & (ROOMHINTS - 1)];
    if (hint->gen == run.roomgen && strcmp(hint->room, room) == 0) {
      run.cur = hint->cur;
      run.slot = hint->slot;
      return;
    }
  }
  char conf[ROOMMAX + 1];
  memcpy(conf, room, sizeof conf);
  if (char *slash = strchr(conf, '/')) *slash = 0;
  sjlower(conf);  // stored conference names are lower case
  char path[CPATHBUF];
  memcpy(path, room, sizeof run.rec.room);
  // The conference table cannot keep a conference without a name, or one
  // with a blank in it (its line is passed over, or read back as another
  // name): such a message is not filed, as one without a topic is not.
  bool keepable = conf[0] && !strpbrk(conf, " \t\r\n\v\f");
  run.slot = -1;
  if (!keepable) {
    run.cur = -1;
    return;
  }
  if (run.cur < 0 || strcmp(conf, run.confs[run.cur].c->conf->name) != 0) switch_conf(run, path);
  if (run.cur < 0) return;
  confctx *c = run.confs[run.cur].c;
  run.slot = rslot(c, path, true);
  if (run.slot == RTAKES) {
    // The slot is taken over: what waits for it is filed first.
    file_conf(run, run.cur);
    run.slot = rslot(c, path, false);
    run.roomgen++;
  }
  if (hint && run.slot >= 0) {
    memcpy(hint->room, room, sizeof hint->room);
    hint->gen = run.roomgen;
    hint->cur = (int16_t)run.cur;
    hint->slot = (int16_t)run.slot;
  }
}

// Reads one log through; false when its scan was cut short (stopped, or
// the log could not be read), which leaves it to be read again.
// Files the message in run.rec, read from the log being scanned.
// roomed says whether its room is another than the message's before it
// (1), the same (0), or not known (-1).
void take(scanrun &run, int roomed = -1) {
  msginf &rec = run.rec;
  if (roomed > 0 || (roomed < 0 && strcmp(rec.room, run.prevroom) != 0)) {
    switch_room(run, rec.room);
    run.progress = 50;
  }
  if (run.progress++ >= 50) {
    // Wide arithmetic: a position times 100 passes 32 bits in a log of 22 MB.
    long long pct = run.size > 0 ? (long long)rec.hdrpos * 100 / run.size : 100;
    progress_line(run, (int)pct, false);
    run.progress = 0;
  }
  if (run.cur < 0 || run.slot < 0) return;
  if (!scanbylines) {
    // A full run is written out, which closes its conferences: the room is
    // made again.
    if ((int)run.later.size() >= SCANLATERMAX) {
      file_all(run);
      switch_room(run, rec.room);
    }
    if (run.cur >= 0 && run.slot >= 0) file_later(run, rec);
  } else {
    // The reference of the tests files every message at once.
    confctx *c = run.confs[run.cur].c;
    if (c->room != &c->rooms[run.slot]) ropenslot(c, run.slot);
    raddmsg(c, &rec);
  }
}

// A message as a reader of the run reads it for the scan, what filing it
// needs; its room is one of those its batch sends.
struct parsed {
  int32_t hdrpos, bodypos;
  uint16_t msgno, orig;
  uint16_t room;  // the place of its room among its batch's
  uint16_t unused;
};
using roomname = char[ROOMMAX + 1];

// How many copies read logs at once.
int scanworkers() {
  int n = settings.workers ? settings.workers : worker_cpus();
  return n < 1 ? 1 : n > WORKERSMAX ? WORKERSMAX : n;
}

// How a reading of the blocks ended: cut short, at the log's end, or at the
// first message whose head lies at or past where it was to stop.
enum readend { READ_CUT, READ_END, READ_STOP };

// Files the messages read from the blocks from pos on, up to the first whose
// head lies at or past stop; that one is left unfiled in run.rec.
// *lastbody follows the text position of the last message filed.  With
// quietfirst, what the reading of the first message says is passed over
// (it was said when it was read before), unless a read failed.
readend readblocks(scanrun &run, loginf *log, long pos, long stop, long *lastbody, bool quietfirst = false) {
  blkscan bs;
  bsopen(&bs, log, pos);
  msginf &rec = run.rec;
  readend how = READ_END;
  for (bool quiet = quietfirst;; quiet = false) {
    // Stopped, the log is left to be read again by the next scan; what was
    // filed stays.
    if (work_stop()) {
      how = READ_CUT;
      break;
    }
    rec.ncomment = 0;
    rec.orig = 0;
    rec.mark = 0;
    std::string said;
    long fails = hf_readfails();
    if (quiet) hf_err_hold(&said);
    int got = bsnext(&bs, &rec);
    if (quiet) {
      hf_err_hold(nullptr);
      if (hf_readfails() != fails) hf_write(said.data(), said.size(), hf_err);
    }
    if (got != HD_READ) {
      if (bs.lost) how = READ_CUT;
      break;
    }
    if (rec.hdrpos >= stop) {
      how = READ_STOP;
      break;
    }
    take(run);
    if (lastbody) *lastbody = rec.bodypos;
  }
  bsclose(&bs);
  return how;
}

// The readers of a run.
//
// Copies of the program, made once for the run (or for the part of it up
// to an option), parse logs ahead of the filing: each is given jobs, a job
// being the messages of a log from one place on, up to the first that
// begins at or past another, and sends back what filing them needs.  A log
// of many parts is as many jobs; a small log is one.  The program files the
// jobs strictly in the order it gave them, so that every file is what one
// reader from the start of each log writes.  A copy holds no state of the
// run: it reads logs and writes nothing but its answers (and what a failed
// read says on standard error).

// What a reader is asked: the messages of the log fname from start on, up
// to the first that begins at or past stop, which is sent too.
struct jobmsg {
  long start, stop;
  char fname[LOGNAMEMAX + 1];
};

// How a reader's job ended.
enum jobend : int32_t {
  JOB_WHOLE,     // read to where it was to stop, or to the end of the log
  JOB_CUT,       // stopped, or the log could not be read on
  JOB_UNOPENED,  // the log could not be opened there: the program reads it itself
};

// What a reader sends before each batch of a job's messages, which follow
// it, and then their rooms: a room is sent again only when it changes.
struct batchhead {
  int32_t n;       // messages
  int32_t nrooms;  // rooms
  int32_t last;    // the job's last batch
  int32_t how;     // jobend, in the last batch
  int32_t fails;   // read failures the reader met and said, in the last batch
  int32_t said;    // bytes of what the reader said, after the rooms
};
// What a reader says on standard error while it reads (a header it cannot
// take, a failed read) is sent with its answers, each text after the place
// of the message it came before, and said by the program when it files
// that message: once, in the order one reader from the start says it,
// and not at all for the messages the program passes over or reads itself.
struct saidhead {
  int32_t at;   // the place in the batch of the message it came before
  int32_t len;  // bytes of text that follow, then up to 3 more to a multiple of 4
};
constexpr size_t SAIDMAX = 64 * 1024;    // texts held for a batch, about
constexpr size_t SAIDPIECE = 16 * 1024;  // one message's texts, at most
static_assert(sizeof(batchhead) % alignof(parsed) == 0 && sizeof(parsed) % alignof(parsed) == 0 &&
              sizeof(roomname) % alignof(parsed) == 0);
// The bytes of a batch.
size_t batchsize(const batchhead &h) {
  return sizeof h + static_cast<size_t>(h.n) * sizeof(parsed) + static_cast<size_t>(h.nrooms) * sizeof(roomname) +
         static_cast<size_t>(h.said);
}

constexpr int SENDBATCH = 1024;            // messages sent at a time
constexpr size_t READERBUF = 1024 * 1024;  // answers held of each reader, at most
constexpr size_t READMIN = 64 * 1024;      // room for a read of a reader's pipe
// Jobs given to a reader at a time: two at least, and then small ones up
// to READERHIGH bytes of logs, given again once it has less than READERLOW.
constexpr int READERJOBS = 2;
constexpr int READERJOBSMAX = 64;
constexpr long READERLOW = 1024 * 1024, READERHIGH = 4 * 1024 * 1024;
constexpr long SMALLAHEAD = 16 * 1024 * 1024;
constexpr size_t BATCHMAX = sizeof(batchhead) + SENDBATCH * (sizeof(parsed) + sizeof(roomname)) + SAIDMAX +
                            SAIDPIECE + 2 * sizeof(saidhead) + 8;
static_assert(BATCHMAX + READMIN <= READERBUF);

// A reader: does the jobs that come through in, answering through out,
// until the program has no more for it.
int serve(void *, int in, int out) {
  std::vector<char> b(BATCHMAX);
  batchhead *h = reinterpret_cast<batchhead *>(b.data());
  parsed *got = reinterpret_cast<parsed *>(b.data() + sizeof(batchhead));
  std::vector<roomname> rooms(SENDBATCH);
  jobmsg j;
  while (worker_get(in, &j, sizeof j)) {
    // An empty batch first says the job is begun.
    *h = {};
    if (!worker_say(out, b.data(), sizeof *h)) return 1;
    loginf mine = {};  // the reader's own entry and file
    memcpy(mine.fname, j.fname, sizeof mine.fname);
    mine.fp = hf_open(mine.fname, "r");
    // A reader asks no questions and takes no locks, so its steps never
    // end: a log it finds missing may be one that came after its last look
    // at the directory, and is looked for again.
    if (!mine.fp && errno == ENOENT) {
      names_recheck();
      mine.fp = hf_open(mine.fname, "r");
    }
    if (!mine.fp) {
      h->last = 1;
      h->how = JOB_UNOPENED;
      if (!worker_say(out, b.data(), sizeof *h)) return 1;
      continue;
    }
    long fails = hf_readfails();
    std::string said;        // said while reading the message to come
    std::vector<char> texts;  // this batch's, as saidhead and text
    auto keep = [&](int at) {
      if (said.empty()) return;
      if (said.size() > SAIDPIECE) said.resize(SAIDPIECE);
      saidhead sh{at, static_cast<int32_t>(said.size())};
      texts.insert(texts.end(), reinterpret_cast<const char *>(&sh), reinterpret_cast<const char *>(&sh + 1));
      texts.insert(texts.end(), said.begin(), said.end());
      texts.resize((texts.size() + 3) & ~size_t{3});
      said.clear();
    };
    hf_err_hold(&said);
    blkscan bs;
    bsopen(&bs, &mine, j.start);
    msginf m = {};
    bool told = true;
    for (;;) {
      bool last = work_stop();
      if (!last) {
        m.ncomment = 0;
        m.orig = 0;
        m.mark = 0;
        last = bsnext(&bs, &m) != HD_READ;
      }
      keep(h->n);
      if (!last) {
        parsed &p = got[h->n++];
        p.hdrpos = m.hdrpos;
        p.bodypos = m.bodypos;
        p.msgno = m.msgno;
        p.orig = m.orig;
        if (h->nrooms == 0 || strcmp(rooms[h->nrooms - 1], m.room) != 0)
          memcpy(rooms[h->nrooms++], m.room, sizeof(roomname));
        p.room = static_cast<uint16_t>(h->nrooms - 1);
        p.unused = 0;
        last = m.hdrpos >= j.stop;
      }
      if (last || h->n == SENDBATCH || texts.size() >= SAIDMAX) {
        if (last) {
          h->last = 1;
          h->how = work_stop() || bs.lost ? JOB_CUT : JOB_WHOLE;
          h->fails = static_cast<int32_t>(hf_readfails() - fails);
        }
        texts.resize((texts.size() + 7) & ~size_t{7});
        h->said = static_cast<int32_t>(texts.size());
        memcpy(got + h->n, rooms.data(), static_cast<size_t>(h->nrooms) * sizeof(roomname));
        if (!texts.empty())
          memcpy(reinterpret_cast<char *>(got + h->n) + static_cast<size_t>(h->nrooms) * sizeof(roomname),
                 texts.data(), texts.size());
        told = worker_say(out, b.data(), batchsize(*h));
        h->n = h->nrooms = h->said = 0;
        texts.clear();
        if (last || !told) break;
      }
    }
    hf_err_hold(nullptr);
    bsclose(&bs);
    logfclose(&mine);
    // What a failed read said reaches standard error now, near the log's
    // progress line, not when the reader ends.
    hf_flush_all();
    if (!told || work_stop()) return 1;
  }
  return 0;
}

// One job of the run, as the program keeps it.
struct pooljob {
  int reader;       // the reader given it; -1 not given yet
  size_t name;      // the place of its log among the names read ahead; SIZE_MAX none
  long start, stop;
  long bytes;  // of the log, as the job was guessed
  char fname[LOGNAMEMAX + 1];
};

// What the program holds of a reader's answers: the bytes from head to len
// of buf, read and not filed.
struct readerbuf {
  std::unique_ptr<char[]> buf;  // READERBUF bytes, touched as answers come
  size_t head = 0, len = 0;
  int given = 0;     // jobs given and not filed
  long bytes = 0;    // the log bytes of those jobs
  int skip = 0;      // jobs read by the program instead, whose answers come first
};

}  // namespace

struct scanpool {
  std::vector<worker> ws;
  std::vector<readerbuf> rd;
  std::deque<pooljob> jobs;  // given or waiting, in the order they are filed
  size_t ngiven = 0;         // the first ngiven of jobs are given
  // The batch last handed out for filing: its reader and its bytes, passed
  // over at the next read of the pool.
  int heldby = -1;
  size_t held = 0;
  bool broken = false;  // no more readers can be made
  // The logs named to the run, in order, for reading ahead.
  std::vector<std::string> names;
  size_t guessed = 0;  // the names looked at for jobs
  size_t next = 0;     // the name scanfile is expected with next
  // For the guesses: the current directory, and the logs the table held
  // when the first guess was made, by name (a log registered since is
  // guessed as new, and the guess is checked anyway).
  std::string cwd;
  std::unordered_map<std::string, int> known;  // log numbers
  bool knowing = false;
  // What the guess of each name found of its file, when it found it, for
  // the scan of the log: the readers read it after that.
  struct seen {
    std::string full;
    dos_stat st;
  };
  std::vector<seen> stats;
};

namespace {

// The jobs of a log from from to its size: one for a small log, a part of
// scanchunk bytes each for a long one.
void split(std::deque<pooljob> &to, size_t name, const char *fname, long from, long size) {
  long nparts = size - from > 2 * scanchunk ? (size - from + scanchunk - 1) / scanchunk : 1;
  for (long k = 0; k < nparts; k++) {
    long start = from + k * scanchunk, stop = k + 1 < nparts ? start + scanchunk : LONG_MAX;
    pooljob j = {-1, name, start, stop, std::min(stop, size) - start, {}};
    snprintf(j.fname, sizeof j.fname, "%s", fname);
    to.push_back(j);
  }
}

// What the guess of the log being prepared found of its file; false none.
bool guessed_stat(const scanrun &run, const std::string &full, dos_stat *st) {
  const scanpool *p = run.pool;
  if (!p || run.named >= p->stats.size() || p->stats[run.named].full != full) return false;
  *st = p->stats[run.named].st;
  return true;
}

// The jobs that the scan of the log name will ask for, as logprepare would
// begin it now; none when the log needs no reading, or it is no log.  The
// scan checks the guess when it gets there.
void guess(scanpool &p, size_t at) {
  const char *name = p.names[at].c_str();
  if (strchr(name, '/')) return;
  if (!p.knowing) {
    p.knowing = true;
    p.cwd = dos_getcwd();
    if (!logtab) getloginf();
    for (int i = 1; i <= logcount; i++)
      if (logtab[i].fname[0]) p.known.emplace(logtab[i].fname, i);
  }
  std::string full = logpath(name, &p.cwd);
  if (full.size() > LOGNAMEMAX) return;
  dos_stat st;
  if (dos_stat_of(full.c_str(), &st) != 0) return;
  if (p.stats.size() <= at) p.stats.resize(at + 1);
  p.stats[at] = {full, st};
  // A FIFO or a device is read here, once: a reader that opened it would
  // take what the program is to read.
  if (st.isdir || st.isprog || !st.isfile) return;
  auto it = p.known.find(full);
  const loginf *log = nullptr;
  if (it != p.known.end() && it->second <= logcount && full == logtab[it->second].fname) log = &logtab[it->second];
  long from = 0, size = (int32_t)st.size;
  if (log) {
    bool same = !(log->mtime < st.mtime || log->fsize != size);
    if (same && settings.reload != RL_ALL) return;
    if (!same && settings.reload == RL_ADDED && log->fsize < size) from = log->fsize;
  }
  split(p.jobs, at, full.c_str(), from, size);
}

// Gives the jobs waiting to readers with room for them, making readers as
// the jobs come, up to scanworkers(), and guessing the jobs of the next
// names when none waits.
void give(scanpool &p) {
  // The jobs for each reader, written at once: a write wakes its reader,
  // and small logs are many.
  std::vector<std::vector<jobmsg>> out(p.ws.size());
  if (p.ws.empty()) {
    p.ws.reserve(scanworkers());
    p.rd.reserve(scanworkers());
  }
  for (;;) {
    while (p.ngiven == p.jobs.size() && p.guessed < p.names.size()) guess(p, p.guessed++);
    if (p.ngiven == p.jobs.size()) break;
    int best = -1;
    long ahead = 0;
    for (int i = 0; i < (int)p.ws.size(); i++) {
      const readerbuf &r = p.rd[i];
      bool room = r.given < READERJOBS ||
                  (r.given < READERJOBSMAX && r.bytes < (out[i].empty() ? READERLOW : READERHIGH));
      if (p.ws[i].to >= 0 && room && (best < 0 || r.bytes < p.rd[best].bytes)) best = i;
      ahead += r.bytes;
    }
    // A long job gets a reader of its own while there may be more; small
    // ones only as many as keep SMALLAHEAD bytes read ahead, since each
    // reader costs a copy of the program, and the filing of many small
    // logs, not their reading, takes the time.
    bool more = p.jobs[p.ngiven].bytes >= READERLOW ? best < 0 || p.rd[best].given > 0
                                                    : best < 0 && ahead < SMALLAHEAD;
    if (more && !p.broken && (int)p.ws.size() < scanworkers()) {
      worker w;
      if (worker_serve(w, serve, nullptr)) {
        p.ws.push_back(w);
        p.rd.emplace_back();
        p.rd.back().buf.reset(new char[READERBUF]);
        out.emplace_back();
        best = (int)p.ws.size() - 1;
      } else {
        p.broken = true;
      }
    }
    if (best < 0) break;
    pooljob &j = p.jobs[p.ngiven++];
    j.reader = best;
    p.rd[best].given++;
    p.rd[best].bytes += j.bytes;
    jobmsg m = {j.start, j.stop, {}};
    memcpy(m.fname, j.fname, sizeof m.fname);
    out[best].push_back(m);
  }
  for (size_t i = 0; i < out.size(); i++) {
    // A reader that is gone answers nothing: its jobs are found cut.
    if (!out[i].empty() &&
        !worker_say(p.ws[i].to, reinterpret_cast<const char *>(out[i].data()), out[i].size() * sizeof(jobmsg)))
      worker_done(p.ws[i]);
  }
}

// Passes over the batch last handed out.
void release(scanpool &p) {
  if (p.heldby >= 0) p.rd[p.heldby].head += p.held;
  p.heldby = -1;
}

// Reads into r what its reader w has written, as much as r has room for,
// moving what is left unfiled to the front first when room runs short.
void readmore(readerbuf &r, worker &w) {
  if (r.head == r.len) {
    r.head = r.len = 0;
  } else if (READERBUF - r.len < READMIN) {
    memmove(r.buf.get(), r.buf.get() + r.head, r.len - r.head);
    r.len -= r.head;
    r.head = 0;
  }
  long got = worker_read(w, r.buf.get() + r.len, READERBUF - r.len);
  if (got > 0) r.len += static_cast<size_t>(got);
}

// Passes over the whole batches at the head of r that answer jobs the
// program read itself.
void passread(readerbuf &r) {
  while (r.skip > 0 && r.len - r.head >= sizeof(batchhead)) {
    const batchhead *h = reinterpret_cast<const batchhead *>(r.buf.get() + r.head);
    size_t need = batchsize(*h);
    if (r.len - r.head < need) return;
    if (h->last) r.skip--;
    r.head += need;
  }
}

// Reads what a reader has written, the reader target at any rate, others
// while they have room; false when a stop came.
bool pump(scanpool &p, int target) {
  give(p);
  int n = (int)p.ws.size();
  std::unique_ptr<bool[]> want(new bool[n]);
  for (int i = 0; i < n; i++) want[i] = i == target || READERBUF - (p.rd[i].len - p.rd[i].head) >= READMIN;
  int i = worker_poll(p.ws.data(), n, want.get());
  if (work_stop()) return false;
  if (i < 0) return true;
  readmore(p.rd[i], p.ws[i]);
  return !work_stop();
}

// The first job is done with.
void done_job(scanpool &p) {
  readerbuf &r = p.rd[p.jobs.front().reader];
  r.given--;
  r.bytes -= p.jobs.front().bytes;
  p.jobs.pop_front();
  p.ngiven--;
}

// The texts a reader sent with a batch, said in the order of its messages.
struct saidtexts {
  const char *p, *end;
  // Says, or passes over, the texts that came before the message at at and
  // before it; with into, they are kept there instead of said.
  void upto(int at, bool say, std::string *into = nullptr) {
    while (end - p >= static_cast<long>(sizeof(saidhead))) {
      saidhead sh;
      memcpy(&sh, p, sizeof sh);
      if (sh.at > at) break;
      if (into) into->append(p + sizeof sh, static_cast<size_t>(sh.len));
      else if (say) hf_write(p + sizeof sh, static_cast<size_t>(sh.len), hf_err);
      p += sizeof sh + ((static_cast<size_t>(sh.len) + 3) & ~size_t{3});
    }
  }
};

// How the fetch of a batch went.
enum fetched { GOT_BATCH, GOT_GONE, GOT_STOP };

// The next batch of the first job, in place in its reader's answers, valid
// until the next read of the pool.  GOT_GONE when the reader ended before
// the job's last batch; the job is done with after its last batch either
// way.
fetched next_batch(scanpool &p, const batchhead **bh, const parsed **recs, const roomname **rooms) {
  release(p);
  const pooljob &j = p.jobs.front();
  int ri = j.reader;
  for (;;) {
    // Taken again each time: a read of the pool may make a reader.
    readerbuf &r = p.rd[ri];
    passread(r);
    size_t avail = r.len - r.head;
    if (r.skip == 0 && avail >= sizeof(batchhead)) {
      const batchhead *h = reinterpret_cast<const batchhead *>(r.buf.get() + r.head);
      size_t need = batchsize(*h);
      if (avail >= need) {
        *bh = h;
        *recs = reinterpret_cast<const parsed *>(h + 1);
        *rooms = reinterpret_cast<const roomname *>(*recs + h->n);
        p.heldby = ri;
        p.held = need;
        if (h->last) done_job(p);
        return GOT_BATCH;
      }
    }
    if (p.ws[ri].fd < 0) {
      r.skip = 0;
      done_job(p);
      return GOT_GONE;
    }
    if (!pump(p, ri)) return GOT_STOP;
  }
}

long jobsseen;  // the jobs of the readers that scan_pooled came to

// Whether reader ri has begun the first job it has not answered for: what
// it wrote so far is read, without waiting, and the answers of the jobs
// the program read instead are passed over.
bool begun(scanpool &p, int ri) {
  release(p);
  for (;;) {
    readerbuf &r = p.rd[ri];
    passread(r);
    if (r.skip == 0 && r.len - r.head >= sizeof(batchhead)) return true;
    if (p.ws[ri].fd < 0) return true;  // the job is found cut
    bool one = true;
    if (worker_poll(&p.ws[ri], 1, &one, 0) != 0) return false;
    readmore(r, p.ws[ri]);
  }
}

// Ends the readers: those with jobs left are stopped.
void pool_end(scanrun &run) {
  scanpool *p = run.pool;
  if (!p) return;
  run.pool = nullptr;
  for (size_t i = 0; i < p->ws.size(); i++) {
    worker_done(p->ws[i]);
    if (p->rd[i].given > 0 || p->rd[i].skip > 0) worker_stop(p->ws[i]);
  }
  for (size_t i = 0; i < p->ws.size(); i++) {
    char b[64 * 1024];
    while (p->ws[i].fd >= 0)
      if (worker_read(p->ws[i], b, sizeof b) < 0 && work_stop()) worker_stop(p->ws[i]);
    worker_wait(p->ws[i]);
  }
  delete p;
}

// Passes over the first job, given or not.  False when a stop came.
bool drop_job(scanrun &run) {
  scanpool &p = *run.pool;
  if (p.ngiven == 0) {
    p.jobs.pop_front();
    return true;
  }
  const batchhead *h;
  const parsed *recs;
  const roomname *rooms;
  for (;;) {
    fetched f = next_batch(p, &h, &recs, &rooms);
    if (f == GOT_STOP) return false;
    if (f == GOT_GONE || h->last) return true;
  }
}

// Reads a log through the readers of the run, from from on, and files the
// messages in the order of the log, as one reader from the start files
// them.  A reader that begins in the middle of a log may see a first
// message that is none; so a part's messages count only from the message
// where the reading of the part before it ended (the same place and the
// same text after it): from there on both read alike.  When a part's reader
// never meets that message, or the log could not be opened there, the part
// is read here, from the message before it.  -1 when the jobs waiting are
// not the ones this log needs: it is then read here, as one reader reads
// it; else 0, or 1 when the scan was cut short.
int scan_pooled(scanrun &run, loginf *log, long from, size_t name) {
  scanpool &p = *run.pool;
  std::deque<pooljob> want;
  split(want, name, log->fname, from, run.size);
  // The jobs of the names passed over (no log after all, or one that needed
  // no reading) go first.
  while (!p.jobs.empty() && p.jobs.front().name < name && name != SIZE_MAX)
    if (!drop_job(run)) return 1;
  bool ready = p.jobs.size() >= want.size();
  for (size_t k = 0; ready && k < want.size(); k++) {
    const pooljob &a = p.jobs[k], &b = want[k];
    ready = a.name == b.name && a.start == b.start && a.stop == b.stop && strcmp(a.fname, b.fname) == 0;
  }
  if (!ready) {
    // A guess that proved wrong, or a log that was not named ahead: a small
    // one is read here; a long one gets readers if none has work.
    while (!p.jobs.empty() && p.jobs.front().name == name)
      if (!drop_job(run)) return 1;
    if (want.size() == 1 || !p.jobs.empty()) return -1;
    p.jobs = want;
  }
  // Where the reading of the parts so far ended: the head and the text of
  // the first message not filed.
  struct {
    int32_t hdrpos, bodypos;
  } h = {};
  long prevbody = from;  // the text position of the message before h
  bool have = false, ended = false, cut = false;
  msginf &rec = run.rec;
  // Reads here from the message before h up to the part's end.
  // What the reader of a part said of the message where that part ended:
  // said when the next part's answers file that message, passed over when
  // the program reads it itself, and so says it again.
  std::string atend;
  bool saidh = false;  // the program read that message itself, and said what it did
  auto readhere = [&](long stop) {
    atend.clear();
    readend how = readblocks(run, log, prevbody, stop, &prevbody, saidh && have);
    saidh = how == READ_STOP;
    have = how == READ_STOP;
    ended = !have;
    if (how == READ_CUT) cut = true;
    if (have) h = {rec.hdrpos, rec.bodypos};
  };
  // A reader that ended or stopped in the middle of a job (killed, out of
  // memory, a signal of its own) failed a read as surely as a disk: said,
  // and the logs still to come are left for the next run, which files them
  // in the order given.
  auto readerlost = [&] {
    if (work_stop()) return;
    hf_printf(hf_err, "%s を最後まで読めませんでした。次の実行で読み直します。\n", log->fname);
    hf_readfails_add(1);
  };
  size_t k = 0;
  for (; k < want.size() && !cut; k++) {
    long stop = want[k].stop;
    give(p);
    if (p.ngiven == 0) {
      // No reader could be made for this part: it is read here.
      p.jobs.pop_front();
      if (!ended && (k == 0 || have)) readhere(stop);
      continue;
    }
    bool here = scanreadhere > 0 && ++jobsseen % scanreadhere == 0;
    if (here || (want.size() > 1 && !begun(p, p.jobs.front().reader))) {
      // A part whose reader has not begun it, busy with another or kept off
      // the processors by a loaded machine: it is read here rather than
      // waited for, and what the reader answers for it is passed over.  A
      // small log is always left to its reader, which is then the only one
      // to read it.
      p.rd[p.jobs.front().reader].skip++;
      done_job(p);
      if (!ended && (k == 0 || have)) readhere(stop);
      continue;
    }
    // Whether this part's messages are passed over, and whether they are
    // looked through for the message where the part before it ended.
    bool skip = ended || (k > 0 && (!have || h.hdrpos >= stop));
    bool seeking = k > 0;
    bool washave = have, wasended = ended;
    if (k == 0) {
      have = false;
      ended = true;
    }
    for (;;) {
      const batchhead *bh;
      const parsed *r;
      const roomname *rooms;
      fetched f = next_batch(p, &bh, &r, &rooms);
      if (f != GOT_BATCH) {
        if (f == GOT_STOP) pool_end(run);
        else readerlost();
        cut = true;
        break;
      }
      // The room of this batch last put in run.rec, by its place; -1 none,
      // and then the room is compared.
      int inrec = -1;
      const char *texts = reinterpret_cast<const char *>(rooms + bh->nrooms);
      saidtexts said{texts, texts + bh->said};
      bool wasskip = skip;
      for (int i = 0; i < bh->n && !skip; i++) {
        if (seeking) {
          // The messages up to the one where the part before ended are
          // said as the reader of that part read them.
          said.upto(i, false);
          if (r[i].hdrpos != h.hdrpos || r[i].bodypos != h.bodypos) continue;
          seeking = false;
          have = false;
          ended = true;
          hf_write(atend.data(), atend.size(), hf_err);
          atend.clear();
        }
        if (r[i].hdrpos >= stop) {
          atend.clear();
          said.upto(i, false, &atend);
          saidh = false;
          h = {r[i].hdrpos, r[i].bodypos};
          have = true;
          ended = false;
          skip = true;
          break;
        }
        rec.hdrpos = r[i].hdrpos;
        rec.bodypos = r[i].bodypos;
        rec.msgno = r[i].msgno;
        rec.orig = r[i].orig;
        rec.ncomment = 0;
        rec.mark = 0;
        rec.log = log;
        said.upto(i, true);
        int roomed = inrec < 0 ? -1 : r[i].room != inrec;
        if (roomed != 0) {
          memcpy(rec.room, rooms[r[i].room], sizeof rec.room);
          inrec = r[i].room;
        }
        take(run, roomed);
        prevbody = r[i].bodypos;
      }
      // What came after the last message: what a failed read said is said
      // whatever became of the part.
      if (bh->last && ((!skip && !seeking && !wasskip) || bh->fails)) said.upto(INT_MAX, true);
      if (!bh->last) {
        if (work_stop()) {
          pool_end(run);
          cut = true;
          break;
        }
        continue;
      }
      int32_t how = bh->how, fails = bh->fails;
      release(p);
      if (fails) {
        // What the reader met and said is the run's, as if read here, and
        // the log reads as if it ended there.
        hf_readfails_add(fails);
        have = false;
        ended = true;
      } else if (how == JOB_CUT) {
        readerlost();  // stopped by itself
        cut = true;
      } else if (how == JOB_UNOPENED) {
        have = washave;
        ended = wasended;
        if (!ended && (k == 0 || have)) readhere(stop);
      } else if (!skip && seeking) {
        readhere(stop);
      }
      break;
    }
    if (!run.pool) break;
  }
  // What is left of a scan cut short is passed over.
  while (run.pool && !p.jobs.empty() && p.jobs.front().name == name)
    if (!drop_job(run)) pool_end(run);
  log->scanst = SCAN_END;
  return cut || work_stop() ? 1 : 0;
}

// Reads one log through; false when its scan was cut short (stopped, or
// the log could not be read), which leaves it to be read again.
bool scanlog_through(scanrun &run, loginf *log) {
  // Where the scan stands, in case the log's file is taken away under it.
  long at = hf_tell(log->fp);
  long from = at;
  scanstate st = log->scanst;
  bool cut = false;
  msginf &rec = run.rec;
  // A long log, or one the readers were given ahead, is read by them.
  int pooled = -1;
  if (!scanbylines && scanworkers() > 1 && hf_seekable(log->fp)) {
    if (!run.pool && run.size - from > 2 * scanchunk) run.pool = new scanpool;
    if (run.pool) pooled = scan_pooled(run, log, from, run.named);
  }
  if (pooled >= 0) {
    cut = pooled == 1;
  } else if (!scanbylines) {
    if (log->scanst != SCAN_END) cut = readblocks(run, log, at, LONG_MAX, nullptr) == READ_CUT;
  } else {
    while (log->scanst != SCAN_END) {
      // Stopped, the log is left to be read again by the next scan; what
      // was filed stays.
      if (work_stop()) {
        cut = true;
        break;
      }
      rec.ncomment = 0;
      rec.orig = 0;
      rec.mark = 0;
      if (!log->fp && !reopen(log, at, st)) {
        cut = true;
        break;
      }
      if (scanmsg(log, &rec) != HD_READ) continue;
      // Only filing the message opens other files.
      at = hf_tell(log->fp);
      st = log->scanst;
      take(run);
    }
  }
  run.bytes += run.size - from;
  // A log that could not be read to its end is said (by the reader) and
  // read again by the next run.
  if (cut && !work_stop()) scanlost = true;
  return !cut;
}

}  // namespace

int scanfile(scanrun &run, const char *name) {
  // Stopped, the logs still to come are passed over, and so is the rest of
  // the command line that named them.
  if (work_stop()) return 0;
  // Where the name is among those the readers were given ahead.
  run.named = SIZE_MAX;
  if (run.pool && run.pool->next < run.pool->names.size()) {
    if (run.pool->names[run.pool->next] == name) run.named = run.pool->next++;
    else run.pool->next = run.pool->names.size();  // not as named: the rest is not guessed on
  }
  if (strchr(name, '/')) return 1;
  // A long run is written out between logs, so that a kill loses little.
  if (run.bytes >= SCANCHECKBYTES) checkpoint(run, true);
  loginf *log = logprepare(run, name);
  if (!log) return work_stop() ? 0 : 1;
  if (log->scanst == SCAN_END) {
    logfclose(log);
    return 0;
  }
  // After a file that could not be read the logs still to come are left
  // for the next run, which then files them in the order they were given.
  if (hf_readfails() != batchfails) {
    run.log = nullptr;
    logfclose(log);
    hf_printf(hf_err, "%s は次の実行で読みます。\n", log->fname);
    scanlost = true;
    return 0;
  }
  // The program's open conference may be one the run writes.
  if (ctx) {
    rclose(ctx);
    cclose(ctx);
  }
  filing = &run;
  conffull = scanfull;
  run.progress = 0;
  run.errtty = hf_tty(hf_err);
  run.shownat = 0;
  // Each log begins a room of its own: its first message shows the line.
  run.prevroom[0] = 0;
  run.cur = run.slot = -1;
  bool keep = ikeeping;
  ikeeping = true;
  long fails = hf_readfails();
  bool whole = scanlog_through(run, log);
  ikeeping = keep;
  // A file that could not be read, the log itself or a file of the index,
  // may have kept messages from being filed.
  if (whole && hf_readfails() != fails) {
    whole = false;
    tellost(log);
  }
  if (run.prevroom[0]) {
    if (!work_stop()) progress_line(run, 100, true);
    progress_clear();
  }
  if (whole) {
    run.done.push_back({log, run.mtime, run.size});
    run.donelogs.insert(log);
  }
  run.log = nullptr;
  logfclose(log);
  return 0;
}

void scanahead(scanrun &run, std::vector<std::string> names) {
  if (run.pool || names.size() < 2 || scanbylines || scanworkers() < 2) return;
  run.pool = new scanpool;
  run.pool->names = std::move(names);
  give(*run.pool);
}

void scanend(scanrun &run) {
  pool_end(run);
  if (holding(run)) checkpoint(run, false);
  if (filing == &run) filing = nullptr;
  conffull = nullptr;
}

int scanfile(const char *name) {
  scanrun run;
  int r = scanfile(run, name);
  scanend(run);
  return r;
}

void progress_clear() {
  int n = CLEARWIDTH;
  if (hf_tty(hf_err)) {
    n = std::max(n, shown);
    if (settings.width > 1) n = std::min(n, settings.width - 1);
  }
  shown = 0;
  hf_printf(hf_err, "%*s\r", n, "");
}

int remakeindex(const char *name) {
  idxchange change;
  scanrun run;
  // A makeindex is a batch of its own: what failed to read before it, a
  // message shown, does not keep it from scanning.
  batchfails = hf_readfails();
  if (name[0]) {
    std::string path = isabsname(name) ? std::string(name) : std::string(settings.logdir) + name;
    scanfile(run, path.c_str());
  } else {
    if (!logtab) getloginf();
    std::vector<std::string> names;
    for (int i = 1; i <= logcount; i++)
      if (logtab[i].fname[0]) names.push_back(logtab[i].fname);
    scanahead(run, names);
    for (const std::string &n : names) scanfile(run, n.c_str());
  }
  scanend(run);
  progress_clear();
  savetables();
  return 0;
}

void savetables() {
  idxchange change;
  // An end in the middle of a checkpoint still syncs what it replaced.
  host_syncdirs_end();
  if (filing && !filing->closing) checkpoint(*filing, false);
  savetabs();
}
