#include "scandrv/scandrv.h"

#include <cstdio>
#include <algorithm>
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
#include "state/bylines.h"
#include "state/settings.h"
#include "store/conf.h"
#include "store/confctx.h"
#include "store/confinf.h"
#include "store/index.h"
#include "store/msgaccess.h"
#include "store/room.h"
#include "platform/sjis.h"

bool scanlost;

namespace {

msginf scanrec;                 // the record of the message being filed
char prevroom[ROOMMAX + 1];     // the room of the previous message
int progress;

// The log being scanned.  Its table entry keeps the time and size of its
// last complete scan until everything this scan filed has reached the
// index files: a scan cut short, or one whose index could not be written,
// leaves the log to be read again by the next run.
struct {
  loginf *log;
  time_t mtime;   // what the entry records once the scan is complete
  int32_t size;
  bool lost;      // a rebuild could not write its index file
  long readfails; // the files that could not be read before the scan began
} scanning;

void close_ctx() {
  if (ctx) {
    // A rebuild that could not write leaves its conference marked changed.
    confinf *e = ctx->conf;
    bool w = ctx->mode != 'r';
    rclose(ctx);
    cclose(ctx);
    if (w && e->state == 1) scanning.lost = true;
  }
}

// The conferences a scan has open.  A capture moves between conferences
// all the time; closing one rewrites its index file, so a scan keeps the
// conferences of a log open until the log is done.
constexpr int SCANCONFS = 16;
confctx *scanconf[SCANCONFS];
int nscanconf;

// A capture moves between topics all the time, and once the indexes kept
// in memory are too many, a topic's index is parked in its file when the
// topic is left and read back whole when it comes again: filing each
// message as it comes would park and read back an index at nearly every
// message of a capture that visits many topics.  So a scan collects what
// it finds and files it a topic at a time, each topic's messages in the
// order they came.  That gives the same indexes, since filing a message
// touches its own topic only; and what the scan costs grows with the
// capture, not with how often it changes topic.
struct later {
  uint16_t msgno, orig;
  int32_t hdrpos;
  int32_t next;  // the topic's next message; -1 none
};
constexpr int LATERMAX = 256 * 1024;  // 3 MB
later *pending;
int npending;
struct chain {
  int32_t first, last;
};
chain chains[SCANCONFS][MAXROOM];  // by place in scanconf and topic slot
bool chained;                       // some chain is not empty
int curconf = -1, curslot = -1;     // where the message goes: -1 nowhere

void file_pending() {
  if (!chained) return;
  confctx *keep = ctx;
  msginf m = {};
  m.log = scanning.log;
  for (int i = 0; i < nscanconf; i++) {
    for (int s = 0; s < MAXROOM; s++) {
      chain &ch = chains[i][s];
      if (ch.first < 0) continue;
      ctx = scanconf[i];
      ropenslot(ctx, s);
      for (int k = ch.first; k >= 0; k = pending[k].next) {
        m.msgno = pending[k].msgno;
        m.orig = pending[k].orig;
        m.hdrpos = pending[k].hdrpos;
        m.ncomment = 0;
        m.mark = 0;
        raddmsg(ctx, &m);
      }
      rclose(ctx);
      ch.first = ch.last = -1;
    }
  }
  npending = 0;
  chained = false;
  ctx = keep;
}

void file_later(const msginf &m) {
  if (npending == LATERMAX) file_pending();
  if (!pending) {
    pending = static_cast<later *>(far_alloc(LATERMAX * sizeof(later), "scandrv(1)file_later"));
    for (auto &c : chains)
      for (chain &ch : c) ch.first = ch.last = -1;
  }
  int k = npending++;
  pending[k] = {m.msgno, m.orig, m.hdrpos, -1};
  chain &ch = chains[curconf][curslot];
  if (ch.last >= 0)
    pending[ch.last].next = k;
  else
    ch.first = k;
  ch.last = k;
  chained = true;
}

void close_scanconfs() {
  file_pending();
  for (int i = 0; i < nscanconf; i++) {
    ctx = scanconf[i];
    close_ctx();
  }
  nscanconf = 0;
  ctx = nullptr;
}

void drop_scanconf(int i) {
  file_pending();  // chains are kept by place in scanconf
  ctx = scanconf[i];
  close_ctx();
  memmove(scanconf + i, scanconf + i + 1, (nscanconf - i - 1) * sizeof scanconf[0]);
  nscanconf--;
}

// Makes the conference of path current for the scan, opening it if needed.
void switch_conf(char *path) {
  if (ctx) rclose(ctx);
  ctx = nullptr;
  // The name as the conference table keeps it.
  char conf[CONFNAMEMAX + 1];
  namecopy(conf, sizeof conf, path, '/');
  for (int i = 0; i < nscanconf; i++) {
    if (strcmp(scanconf[i]->conf->name, conf) == 0) {
      ctx = scanconf[i];
      return;
    }
  }
  // Conferences of a table that gave two names the same stem share their
  // files (new ones get a stem of their own): while
  // one of them is open, another must not be, or the one closed last
  // overwrites what the other filed.
  char stem[sizeof ctx->stem];
  const confinf *e = findconf(conf, "w");
  if (e->state == -1)
    mkstem(conf, stem);
  else
    snprintf(stem, sizeof stem, "%s", e->stem);
  for (int i = nscanconf - 1; i >= 0; i--)
    if (strcmp(scanconf[i]->stem, stem) == 0) drop_scanconf(i);
  if (nscanconf == SCANCONFS) drop_scanconf(0);
  ctx = copen(path, "w");
  if (ctx) scanconf[nscanconf++] = ctx;
}

// The log's table entry, ready to be read from where its scan must start;
// none when name is no usable log.
loginf *logprepare(const char *name) {
  if (!logtab) getloginf();
  std::string full;
  if (isabsname(name)) {
    full = name;
  } else {
    full = dos_getcwd();
    if (full.back() != '\\') full += '\\';
    full += name;
  }
  sjupper(full.data());
  dos_stat st;
  if (dos_stat_of(full.c_str(), &st) != 0 || st.isdir || st.isprog) return nullptr;
  // A path longer than the buffer is cut, and is still far too long for the
  // table, which refuses it: the log must not be taken for a command word.
  char path[LOGPATHBUF];
  snprintf(path, sizeof path, "%s", full.c_str());
  loginf *log = scanlog(path);
  enum { fresh, changed, same } kind;
  if (!log->fname[0]) {
    snprintf(log->fname, sizeof log->fname, "%s", path);
    log->fsize = 0;
    kind = fresh;
  } else {
    kind = log->mtime < st.mtime ? changed : same;
  }
  if (settings.reload < 2 && kind == same) {
    log->scanst = -1;
    return log;
  }
  hfile *f = logopen(log);
  if (!f) {
    if (kind == fresh) log->fname[0] = 0;  // no log after all
    return nullptr;
  }
  // A new log is registered at once, as never scanned: its number is kept
  // whatever becomes of the scan.
  if (kind == fresh) logstate = -1;
  if (settings.reload == 0 && kind == changed) {
    hf_printf(hf_err, "remake index %-30s\n", path);
    if (log->fsize < st.size) hf_seek(f, log->fsize);
  }
  log->scanst = 0;
  scanning.log = log;
  scanning.mtime = st.mtime;
  scanning.size = (int32_t)st.size;
  scanning.lost = false;
  scanning.readfails = hf_readfails();
  return log;
}

// When too many files are open, opening a conference's files closes the
// least used log, which may be the one being scanned: open it again where
// the scan stood.  False when that fails, which ends the scan of this log
// instead of reading a closed file for ever.
bool reopen(loginf *log, long at, int8_t st) {
  hfile *f = logopen(log);
  if (!f || hf_seek(f, at) != 0) {
    logfclose(log);
    log->scanst = -1;
    return false;
  }
  log->scanst = st;
  return true;
}

void tellost(const loginf *log) {
  hf_printf(hf_err, "%s は索引に書き込めませんでした。次の実行で読み直します。\n", log->fname);
  scanlost = true;
}

// The logs recorded since the conference table was last saved, with the
// records they had before.
struct oldrecord {
  uint16_t logno;
  time_t mtime;
  int32_t size;
};
std::vector<oldrecord> unsaved;

// Records the log as scanned, unless an index of its scan could not be
// written: then the user is told, and the log keeps its old record.
void logrecord() {
  loginf *log = scanning.log;
  if (!log) return;
  scanning.log = nullptr;
  // A file that could not be read, the log itself or a file of the index,
  // may have kept messages from being filed.
  if (scanning.lost || hf_readfails() != scanning.readfails) {
    tellost(log);
    return;
  }
  unsaved.push_back({log->logno, log->mtime, log->fsize});
  log->mtime = scanning.mtime;
  log->fsize = scanning.size;
  logstate = -1;
}

// A conference the table cannot hold ends the run.  What the scan filed so
// far is written and the log recorded as read, so that the next run finds
// a readable index instead of ending the same way before its dialogue; the
// conference that did not fit has no file yet.  The conference table goes
// first, as at every save point.
void scanfull() {
  close_scanconfs();
  logrecord();
  savetables();
}

constexpr int CLEARWIDTH = 60;
constexpr size_t NAMEMIN = 12;  // columns a cut log name keeps
int shown;  // columns of the widest progress text since the line was erased
bool errtty;  // standard error is a terminal, as the scan started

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
std::string fit_progress(const char *name, int percent, size_t cols) {
  char pct[8];
  snprintf(pct, sizeof pct, "%3d%%", percent);
  std::string line = "Scanning.. ";
  size_t room = strlen(prevroom);
  size_t avail = cols > line.size() + 5 ? cols - line.size() - 5 : 0;  // " 100%"
  size_t namew = avail > room + 1 ? avail - room - 1 : 0;
  if (namew < NAMEMIN) namew = std::min(NAMEMIN, avail);
  line += tailcut(name, namew);
  line += ' ';
  line += pct;
  if (line.size() + 1 < cols) {
    line += ' ';
    line.append(prevroom, sjfit(prevroom, cols - line.size()));
  }
  if (line.size() > cols) line.resize(sjfit(line, cols));
  line.resize(cols, ' ');
  return line;
}

// On a terminal the line never reaches the window's last column: a line
// that wraps sends each carriage return to the row below, and the scan of
// a big log leaves a screenful of progress lines.
//
// "Scanning.. %-20s %3d%% %-36s" is put together by hand: a scan writes
// thousands of these lines.
void progress_line(loginf *log, int percent) {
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
  put(prevroom, strlen(prevroom), 36);
  if (errtty) {
    std::string line(b, n);
    size_t cols = settings.width > 1 ? (size_t)settings.width - 1 : 1;
    if (line.size() > cols) line = fit_progress(log->fname, percent, cols);
    size_t text = line.find_last_not_of(' ') + 1;
    if ((int)text > shown) shown = (int)text;
    line += '\r';
    hf_puts(line.c_str(), hf_err);
    return;
  }
  b[n++] = '\r';
  hf_write(b, n, hf_err);
}

}  // namespace

int scanfile(const char *name) {
  // Stopped, the logs still to come are passed over, and so is the rest of
  // the command line that named them.
  if (work_stop()) return 0;
  if (strchr(name, '/')) return 1;
  loginf *log = logprepare(name);
  if (!log) return work_stop() ? 0 : 1;
  if (log->scanst < 0) {
    logfclose(log);
    return 0;
  }
  prevroom[0] = 0;
  close_ctx();
  conffull = scanfull;
  progress = 0;
  errtty = hf_tty(hf_err);
  ikeeping = true;
  // Where the scan stands, in case the log's file is taken away under it.
  long at = hf_tell(log->fp);
  int8_t st = log->scanst;
  bool cut = false;
  blkscan bs;
  if (!scanbylines) bsopen(&bs, log, at);
  while (log->scanst >= 0) {
    // Stopped, the log is left to be read again by the next scan; what was
    // filed stays.
    if (work_stop()) {
      cut = true;
      break;
    }
    scanrec.ncomment = 0;
    scanrec.orig = 0;
    scanrec.mark = 0;
    if (!scanbylines) {
      if (bsnext(&bs, &scanrec) != 1) {
        cut = bs.lost;
        break;
      }
    } else {
      if (!log->fp && !reopen(log, at, st)) {
        cut = true;
        break;
      }
      if (scanmsg(log, &scanrec) != 1) continue;
      // Only filing the message opens other files.
      at = hf_tell(log->fp);
      st = log->scanst;
    }
    if (strcmp(scanrec.room, prevroom) != 0) {
      // The room always ends within its field; topics change often.
      static_assert(sizeof prevroom == sizeof scanrec.room && CPATHBUF > sizeof scanrec.room);
      memcpy(prevroom, scanrec.room, sizeof prevroom);
      char conf[ROOMMAX + 1];
      memcpy(conf, scanrec.room, sizeof conf);
      if (char *slash = strchr(conf, '/')) *slash = 0;
      sjlower(conf);  // stored conference names are lower case
      char path[CPATHBUF];
      memcpy(path, scanrec.room, sizeof scanrec.room);
      // The conference table cannot keep a conference without a name, or
      // one with a blank in it (its line is passed over, or read back as
      // another name): such a message is not filed, as one without a topic
      // is not.
      bool keepable = conf[0] && !strpbrk(conf, " \t\r\n\v\f");
      if (keepable && ctx && strcmp(conf, ctx->conf->name) == 0) {
        rclose(ctx);
      } else if (keepable) {
        switch_conf(path);
      } else {
        if (ctx) rclose(ctx);
        ctx = nullptr;
      }
      curslot = -1;
      if (ctx) {
        curslot = rslot(ctx, path, true);
        if (curslot == RTAKES) {
          file_pending();
          curslot = rslot(ctx, path, false);
        }
        curconf = 0;
        while (curconf < nscanconf && scanconf[curconf] != ctx) curconf++;
        if (curconf == nscanconf) curslot = -1;
      }
      progress = 50;
    }
    if (progress++ >= 50) {
      // Wide arithmetic: a position times 100 passes 32 bits in a log of 22 MB.
      long long pct = scanning.size > 0 ? (long long)scanrec.hdrpos * 100 / scanning.size : 100;
      progress_line(log, (int)pct);
      progress = 0;
    }
    if (ctx && curslot >= 0) {
      if (!scanbylines) {
        file_later(scanrec);
      } else {
        // The reference of the tests files every message at once.
        if (ctx->room != &ctx->rooms[curslot]) ropenslot(ctx, curslot);
        raddmsg(ctx, &scanrec);
      }
    }
  }
  if (!scanbylines) bsclose(&bs);
  if (prevroom[0]) {
    if (!work_stop()) progress_line(log, 100);
    close_scanconfs();
    progress_clear();
  }
  if (cut) scanning.log = nullptr;
  logrecord();
  ikeeping = false;
  far_free(pending);
  pending = nullptr;
  conffull = nullptr;
  logfclose(log);
  return 0;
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
  if (name[0]) {
    std::string path = isabsname(name) ? std::string(name) : std::string(settings.logdir) + name;
    scanfile(path.c_str());
  } else {
    if (!logtab) getloginf();
    for (int i = 1; i <= logcount; i++) {
      if (!logtab[i].fname[0]) continue;
      char path[LOGNAMEMAX + 1];
      snprintf(path, sizeof path, "%s", logtab[i].fname);
      scanfile(path);
    }
  }
  progress_clear();
  savetables();
  return 0;
}

void savetables() {
  // A log recorded as scanned must never name messages whose conference
  // the table does not know: the next run would neither show them nor read
  // the log again.  So the conference table goes first, and when it cannot
  // be written the logs recorded since it was saved get their old records
  // back, to be read again.
  if (confstate == -1 && saveallconf() != 0) {
    for (auto it = unsaved.rbegin(); it != unsaved.rend(); ++it) {
      loginf *log = &logtab[it->logno];
      log->mtime = it->mtime;
      log->fsize = it->size;
      tellost(log);
    }
  }
  unsaved.clear();
  if (logstate == -1) putloginf();
}
