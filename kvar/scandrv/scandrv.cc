#include "scandrv/scandrv.h"

#include <cstdio>
#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <string>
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

namespace {

// The run whose messages are not on the disk yet, for the ends of the
// program that come from below (a full conference table, an exit): they
// checkpoint it, so that the logs read before are kept.
scanrun *filing;

void tellost(const loginf *log) {
  hf_printf(hf_err, "%s は索引に書き込めませんでした。次の実行で読み直します。\n", log->fname);
  scanlost = true;
}

// Files the waiting messages of conference i, a topic at a time, each
// topic's messages in the order they came.  That gives the indexes that
// filing each message as it comes gives, since filing a message touches its
// own topic only; and each topic's index is read once per checkpoint, not
// once at every change of topic.
void file_conf(scanrun &run, int i) {
  scanconf &sc = run.confs[i];
  if (!sc.waiting) return;
  msginf m = {};
  for (int s = 0; s < MAXROOM; s++) {
    if (sc.first[s] < 0) continue;
    ropenslot(sc.c, s);
    for (int k = sc.first[s]; k >= 0; k = run.later[k].next) {
      const scanlater &l = run.later[k];
      m.log = logentry(l.logno);
      m.msgno = l.msgno;
      m.orig = l.orig;
      m.hdrpos = l.hdrpos;
      m.ncomment = 0;
      m.mark = 0;
      raddmsg(sc.c, &m);
    }
    rclose(sc.c);
    sc.first[s] = sc.last[s] = -1;
  }
  sc.waiting = false;
}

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
  for (int i = 0; i < (int)run.confs.size(); i++) {
    file_conf(run, i);
    close_conf(run, i);
  }
  if (host_syncdirs_end() != 0) {
    syserr(settings.idxdir);
    run.lost = true;
  }
  ikeeping = keep;
  run.confs.clear();
  run.confat.clear();
  run.later.clear();
  run.cur = run.slot = -1;
  run.prevroom[0] = 0;
}

void file_later(scanrun &run, const msginf &m) {
  scanconf &sc = run.confs[run.cur];
  int k = (int)run.later.size();
  run.later.push_back({m.msgno, m.orig, m.log ? m.log->logno : (uint16_t)0, m.hdrpos, -1});
  int s = run.slot;
  if (sc.last[s] >= 0)
    run.later[sc.last[s]].next = k;
  else
    sc.first[s] = k;
  sc.last[s] = k;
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
  sc.waiting = false;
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
    run->log = nullptr;
  }
  checkpoint(*run, true);
}

// The log's table entry, ready to be read from where its scan must start;
// none when name is no usable log.
loginf *logprepare(scanrun &run, const char *name) {
  if (!logtab) getloginf();
  std::string full;
  if (isabsname(name)) {
    full = name;
  } else {
    full = dos_getcwd();
    if (full.back() != '\\') full += '\\';
    full += name;
  }
  full = dos_dotless(full);
  sjupper(full.data());
  dos_stat st;
  if (dos_stat_of(full.c_str(), &st) != 0 || st.isdir || st.isprog) return nullptr;
  // A path longer than the buffer is cut, and is still far too long for the
  // table, which refuses it: the log must not be taken for a command word.
  char path[LOGPATHBUF];
  snprintf(path, sizeof path, "%s", full.c_str());
  // The same log twice in one run is read as in two runs: the first scan is
  // recorded before the second looks at the log.
  for (const scandone &d : run.done)
    if (strcmp(d.log->fname, path) == 0) {
      checkpoint(run, false);
      break;
    }
  loginf *log = scanlog(path);
  enum { fresh, changed, same } kind;
  int32_t size = (int32_t)st.size;
  if (!log->fname[0]) {
    snprintf(log->fname, sizeof log->fname, "%s", path);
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
    if (kind == fresh) log->fname[0] = 0;  // no log after all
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
  }
}

// Reads one log through; false when its scan was cut short (stopped, or
// the log could not be read), which leaves it to be read again.
// Files the message in run.rec, read from the log being scanned.
void take(scanrun &run) {
  msginf &rec = run.rec;
  if (strcmp(rec.room, run.prevroom) != 0) {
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
    if ((int)run.later.size() == SCANLATERMAX) {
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

// A message as a copy of the program reads it for the scan, what filing it
// needs.
struct parsed {
  int32_t hdrpos, bodypos;
  uint16_t msgno, orig;
  char room[ROOMMAX + 1];
};

// A part of a log read by a copy of the program: the messages from start
// on, up to the first that begins at or after stop, which is sent too.
struct chunkjob {
  loginf *log;
  long start, stop;
  long fails;  // the read failures of the program before the copy was made
};

constexpr int SENDBATCH = 1024;                 // messages sent at a time

int parse_chunk(void *arg, int fd) {
  const chunkjob *j = static_cast<const chunkjob *>(arg);
  loginf mine = *j->log;  // the copy reads through its own entry
  blkscan bs;
  bsopen(&bs, &mine, j->start);
  std::vector<parsed> out;
  msginf m = {};
  bool told = true;
  for (;;) {
    if (work_stop()) break;
    m.ncomment = 0;
    m.orig = 0;
    m.mark = 0;
    if (bsnext(&bs, &m) != HD_READ) break;
    parsed p;
    p.hdrpos = m.hdrpos;
    p.bodypos = m.bodypos;
    p.msgno = m.msgno;
    p.orig = m.orig;
    memcpy(p.room, m.room, sizeof p.room);
    out.push_back(p);
    bool last = m.hdrpos >= j->stop;
    if (last || out.size() == SENDBATCH) {
      told = worker_say(fd, reinterpret_cast<const char *>(out.data()), out.size() * sizeof(parsed));
      out.clear();
      if (!told) break;  // the program is gone
    }
    if (last) break;
  }
  if (told && !out.empty())
    told = worker_say(fd, reinterpret_cast<const char *>(out.data()), out.size() * sizeof(parsed));
  bsclose(&bs);
  // A read that failed, or a stop, leaves the log to be read again.
  return !told || work_stop() || bs.lost || hf_readfails() != j->fails ? 1 : 0;
}

void from_parsed(msginf &rec, const parsed &p) {
  rec.hdrpos = p.hdrpos;
  rec.bodypos = p.bodypos;
  rec.msgno = p.msgno;
  rec.orig = p.orig;
  rec.ncomment = 0;
  rec.mark = 0;
  memcpy(rec.room, p.room, sizeof rec.room);
}

// How many copies read a log's parts at once.
int scanworkers() {
  int n = settings.workers ? settings.workers : worker_cpus();
  return n < 1 ? 1 : n > WORKERSMAX ? WORKERSMAX : n;
}

// How a reading of the blocks ended: cut short, at the log's end, or at the
// first message whose head lies at or past where it was to stop.
enum readend { READ_CUT, READ_END, READ_STOP };

// Files the messages read from the blocks from pos on, up to the first whose
// head lies at or past stop; that one is left unfiled in run.rec.
// *lastbody follows the text position of the last message filed.
readend readblocks(scanrun &run, loginf *log, long pos, long stop, long *lastbody) {
  blkscan bs;
  bsopen(&bs, log, pos);
  msginf &rec = run.rec;
  readend how = READ_END;
  for (;;) {
    // Stopped, the log is left to be read again by the next scan; what was
    // filed stays.
    if (work_stop()) {
      how = READ_CUT;
      break;
    }
    rec.ncomment = 0;
    rec.orig = 0;
    rec.mark = 0;
    if (bsnext(&bs, &rec) != HD_READ) {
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

// Reads a log of many parts with several copies of the program, each a
// part, and files the messages in the order of the log, as one reader
// from the start files them.  A copy that begins in the middle of a log may
// see a first message that is none; so a part's messages count only from
// the message where the reading of the part before it ended (the same
// place and the same text after it): from there on both read alike.  When
// a part's copy never meets that message, the part is read here, from the
// message before it.  False when the scan was cut short.
bool scan_parts(scanrun &run, loginf *log, long from) {
  long size = run.size;
  int nparts = (int)((size - from + scanchunk - 1) / scanchunk);
  int nw = std::min(scanworkers(), nparts);
  std::vector<chunkjob> jobs(nparts);
  for (int k = 0; k < nparts; k++)
    jobs[k] = {log, from + k * scanchunk, k + 1 < nparts ? from + (k + 1) * scanchunk : LONG_MAX,
               hf_readfails()};
  std::vector<worker> ws(nw);
  std::vector<std::string> heard(nw);
  std::vector<int> part(nw, -1);  // the part each copy reads
  int started = 0;
  bool failed = false;
  auto start = [&](int slot) {
    part[slot] = -1;
    if (started < nparts && !failed && worker_start(ws[slot], parse_chunk, &jobs[started]))
      part[slot] = started++;
    else if (started < nparts)
      failed = true;
  };
  for (int i = 0; i < nw; i++) start(i);
  parsed h = {};          // where the reading of the parts so far ended
  long prevbody = from;   // the text position of the message before h
  bool have = false, ended = false, cut = false;
  msginf &rec = run.rec;
  auto emit = [&](const parsed &p) {
    from_parsed(rec, p);
    rec.log = log;
    take(run);
  };
  // Reads here from the message before h up to the part's end.
  auto readhere = [&](long stop) {
    readend how = readblocks(run, log, prevbody, stop, &prevbody);
    have = how == READ_STOP;
    ended = !have;
    if (how == READ_CUT) cut = true;
    if (have) {
      h = {rec.hdrpos, rec.bodypos, rec.msgno, rec.orig, {}};
      memcpy(h.room, rec.room, sizeof h.room);
    }
  };
  for (int k = 0; k < nparts && !cut; k++) {
    int slot = -1;
    for (int i = 0; i < nw; i++)
      if (part[i] == k) slot = i;
    if (slot < 0) {
      // No copy could be made for this part: it is read here.
      if (!ended && (k == 0 || have)) readhere(jobs[k].stop);
      continue;
    }
    while (ws[slot].fd >= 0) {
      if (worker_next(ws.data(), nw, heard.data()) == -2 && work_stop()) break;
      if (work_stop()) break;
    }
    if (work_stop()) {
      cut = true;
      break;
    }
    bool bad = worker_wait(ws[slot]) != 0;
    std::string got;
    got.swap(heard[slot]);
    start(slot);
    if (bad) {
      cut = true;
      break;
    }
    if (ended) continue;
    size_t n = got.size() / sizeof(parsed);
    std::vector<parsed> r(n);
    if (n) memcpy(r.data(), got.data(), n * sizeof(parsed));
    long stop = jobs[k].stop;
    size_t j = 0;
    if (k > 0) {
      if (!have || h.hdrpos >= stop) continue;  // the part holds no message of its own
      while (j < n && !(r[j].hdrpos == h.hdrpos && r[j].bodypos == h.bodypos)) j++;
      if (j == n) {
        readhere(stop);
        continue;
      }
    }
    have = false;
    ended = true;
    for (; j < n; j++) {
      if (r[j].hdrpos >= stop) {
        h = r[j];
        have = true;
        ended = false;
        break;
      }
      if (work_stop()) {
        cut = true;
        break;
      }
      emit(r[j]);
      prevbody = r[j].bodypos;
    }
  }
  for (int i = 0; i < nw; i++) {
    if (part[i] < 0) continue;
    worker_stop(ws[i]);
    while (ws[i].fd >= 0 && worker_next(&ws[i], 1, &heard[i]) >= 0) heard[i].clear();
    worker_wait(ws[i]);
  }
  log->scanst = SCAN_END;
  return !cut && !work_stop();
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
  bool parts = !scanbylines && scanworkers() > 1 && run.size - from > 2 * scanchunk &&
               hf_seekable(log->fp);
  if (parts) {
    cut = !scan_parts(run, log, from);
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
  if (whole) run.done.push_back({log, run.mtime, run.size});
  run.log = nullptr;
  logfclose(log);
  return 0;
}

void scanend(scanrun &run) {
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
    for (int i = 1; i <= logcount; i++) {
      if (!logtab[i].fname[0]) continue;
      char path[LOGNAMEMAX + 1];
      snprintf(path, sizeof path, "%s", logtab[i].fname);
      scanfile(run, path);
    }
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
