// The log table and its file, the cache of open log files, and the shared
// file-opening routine.
#include "logfile/logfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <ctime>
#include <unordered_map>

#include "logfile/fields.h"
#include "logfile/logdir.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/names.h"
#include "platform/host.h"
#include "platform/sjis.h"
#include "state/idxchange.h"
#include "state/settings.h"

loginf *logtab;
int logcount;
tabstate logstate;
char logline[LOGLINEMAX + 1];
void (*logmissing)(loginf *log);

namespace {

// Entry 0 is never used and one spare entry stays beyond the count.  The
// whole range is allocated at once and never moved, so that a loginf
// reference held by a message record stays valid while new logs are
// registered.
constexpr int LOGTABSIZE = MAXLOG + 2;

constexpr const char LOGTABNAME[] = "!KVARLOG.DAT";

bool told[MAXLOG + 1];  // the log's file was reported missing in this run
// A line of the table file is far shorter; a longer one is no line of ours.
constexpr int TABLINEMAX = 99;

// What readtabline read.
enum : int {
  TL_LINE = 1,   // a line
  TL_LONG = 0,   // a line too long for the table, dropped whole so that its
                 // remainder is not taken for a line of its own
  TL_END = -1,   // the end of the file
};

// Reads one line of the table file: TL_...
int readtabline(hfile *f, char *buf, size_t n) {
  size_t len = 0;
  bool over = false;
  int c = hf_getc(f);
  if (c == HF_EOF) return TL_END;
  for (; c != HF_EOF && c != '\n'; c = hf_getc(f)) {
    if (len + 1 < n) {
      buf[len++] = static_cast<char>(c);
    } else {
      over = true;
    }
  }
  buf[len] = '\0';
  return over ? TL_LONG : TL_LINE;
}

// a followed by b in buf; false when that does not fit (buf then holds as
// much as fits).
bool join(char *buf, size_t n, const char *a, const char *b) {
  int r = snprintf(buf, n, "%s%s", a, b);
  return r >= 0 && static_cast<size_t>(r) < n;
}

void tabpath(char *buf, size_t n) { join(buf, n, settings.idxdir, LOGTABNAME); }

// The part of a full log name that the table file keeps: the name under the
// log directory when the log lies there.
const char *shortname(const char *fname) {
  size_t n = strlen(settings.logdir);
  if (n > 0 && strncmp(fname, settings.logdir, n) == 0) return fname + n;
  return fname;
}

// The reading side of a table line, "%d %s %d-%d-%d %d:%d:%d %*u %ld %s".
struct tabline {
  long no = 0;
  char name[TABLINEMAX + 1] = "";
  long date[6] = {};  // year, month, day, hour, minute, second
  long size = 0;
  char arc[TABLINEMAX + 1] = "";
};

// Fields that do not parse keep their cleared values, as do all after them.
void parseline(const char *line, tabline &t) {
  cursor c{line};
  long skipped;
  if (!c.num(t.no) || !c.word(t.name, sizeof t.name)) return;
  if (!c.num(t.date[0]) || !c.lit('-') || !c.num(t.date[1]) || !c.lit('-') || !c.num(t.date[2]))
    return;
  if (!c.num(t.date[3]) || !c.lit(':') || !c.num(t.date[4]) || !c.lit(':') || !c.num(t.date[5]))
    return;
  if (!c.num(skipped) || !c.num(t.size)) return;
  c.word(t.arc, sizeof t.arc);
}

long clampl(long v, long lo, long hi) { return v < lo ? lo : v > hi ? hi : v; }

// The file keeps two digits of the year.  Logs are captured from 1970 on, so
// 70 to 99 are 19xx and 00 to 69 are 20xx.
time_t tabtime(const long *d) {
  struct tm t = {};
  long yy = clampl(d[0], -1000, 1000);
  t.tm_year = static_cast<int>(yy >= 0 && yy < 70 ? yy + 100 : yy);
  t.tm_mon = static_cast<int>(clampl(d[1], -1000, 1000) - 1);
  t.tm_mday = static_cast<int>(clampl(d[2], -1000, 1000));
  t.tm_hour = static_cast<int>(clampl(d[3], -1000, 1000));
  t.tm_min = static_cast<int>(clampl(d[4], -1000, 1000));
  t.tm_sec = static_cast<int>(clampl(d[5], -1000, 1000));
  // The time was written as the local clock showed it, summer time
  // included; let the calendar decide, so that it reads back the same.
  t.tm_isdst = -1;
  time_t r = mktime(&t);
  return r == static_cast<time_t>(-1) ? 0 : r;
}

// The entries of the table by name, and the lowest number that may be
// free: a run that registers thousands of logs finds each one, and a free
// entry, without going through the whole table every time.  What an entry
// found by name holds is compared at each use; a name set or cleared by
// hand is told through lognamed.
std::unordered_map<std::string, int> byname;
int freefrom = 1;
// The free entry scanlog gave last: its caller names it by hand.
loginf *lastfree;

bool intable(const loginf *e) { return logtab && e >= logtab && e < logtab + LOGTABSIZE; }

void reindex() {
  byname.clear();
  freefrom = 1;
  lastfree = nullptr;
  for (int i = 1; logtab && i <= logcount; ++i)
    if (logtab[i].fname[0]) byname.emplace(logtab[i].fname, i);
}

void freeentry(loginf &e) {
  if (intable(&e)) {
    int i = static_cast<int>(&e - logtab);
    auto it = e.fname[0] ? byname.find(e.fname) : byname.end();
    if (it != byname.end() && it->second == i) byname.erase(it);
    if (i >= 1 && i < freefrom) freefrom = i;
  }
  e.logno = 0;
  e.scanst = SCAN_AT;
  e.fp = nullptr;
  e.nuse = 0;
  e.mtime = 0;
  e.fsize = 0;
  e.fname[0] = '\0';
  e.arcname[0] = '\0';
  e.arcstate = ARC_NONE;
}

// Closes the open log with the smallest reuse count, the highest number
// among equals.  False when no log is open.
bool closeleast() {
  loginf *v = nullptr;
  for (int i = 1; logtab && i <= logcount; ++i) {
    loginf &e = logtab[i];
    if (e.fp && (!v || e.nuse <= v->nuse)) v = &e;
  }
  if (!v) return false;
  hf_close(v->fp);
  v->fp = nullptr;
  v->nuse = 0;
  v->scanst = SCAN_AT;
  return true;
}

bool toomany(int err) { return err == EMFILE || err == ENFILE; }

}  // namespace

bool isabsname(const char *name) { return name[0] && name[1] == ':' && name[2] == '\\'; }

loginf *logentry(int logno) {
  if (!logtab || logno < 1 || logno > logcount) return nullptr;
  return &logtab[logno];
}

int getloginf() {
  if (!logtab) {
    logtab = static_cast<loginf *>(far_alloc(LOGTABSIZE * sizeof(loginf), "logfile(44)getloginf"));
    logclose(CL_RESET);
  }
  char path[LOGPATHBUF];
  tabpath(path, sizeof path);
  hfile *f = xfopen(path, "r");
  if (!f && errno != ENOENT) tableunread();
  if (!f) return 0;

  logcount = 0;
  char line[TABLINEMAX + 1];
  int r;
  while ((r = readtabline(f, line, sizeof line)) != TL_END) {
    if (r == TL_LONG) continue;
    tabline t;
    parseline(line, t);
    if (t.no < 1 || t.name[0] == '\0') continue;
    // The table cannot hold a number beyond its size or a name that is too
    // long under the current log directory.
    if (t.no > MAXLOG) continue;
    char full[LOGPATHBUF];
    if (!join(full, sizeof full, isabsname(t.name) ? "" : settings.logdir, t.name) ||
        strlen(full) > LOGNAMEMAX)
      continue;

    int n = static_cast<int>(t.no);
    if (n > logcount) logcount = n;
    loginf &e = logtab[n];
    e.scanst = SCAN_AT;
    e.logno = static_cast<uint16_t>(n);
    e.fp = nullptr;
    e.nuse = 0;
    e.mtime = tabtime(t.date);
    e.fsize = static_cast<int32_t>(clampl(t.size, INT32_MIN, INT32_MAX));
    snprintf(e.fname, sizeof e.fname, "%s", full);
    e.arcstate = ARC_NONE;
    // An archive name that is no 8.3 name cannot be used; forget it.
    if (strlen(t.arc) <= ARCNAMEMAX) {
      snprintf(e.arcname, sizeof e.arcname, "%s", t.arc);
    } else {
      e.arcname[0] = '\0';
    }
  }
  if (hf_error(f) || hf_close(f) != 0) tableunread();
  reindex();
  logstate = TAB_SAVED;
  return 1;
}

int putloginf() {
  if (!logtab) return TW_FAILED;
  idxchange change;
  char path[LOGPATHBUF];
  tabpath(path, sizeof path);
  hfile *f = xfopen(path, "wR");
  if (!f) return TW_FAILED;
  for (int i = 1; i <= logcount; ++i) {
    const loginf &e = logtab[i];
    if (e.fname[0] == '\0') continue;
    time_t mt = e.mtime;
    struct tm t = {};
    // localtime_r: localtime would look at the time zone file again for each log.
    if (!localtime_r(&mt, &t)) t = {};
    // A log registered but never scanned completely has no time yet.  The
    // file's earliest time stands for it, in every time zone: one before
    // 1970 would read back as 20xx, and the log would never be read again.
    if (mt <= 0 || t.tm_year < 70) {
      t = {};
      t.tm_year = 70;
      t.tm_mday = 1;
    }
    hf_printf(f, "%04d %-20s %02d-%02d-%02d %02d:%02d:%02d %5u %7ld %s\n", i, shortname(e.fname),
              t.tm_year % 100, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, 0u,
              static_cast<long>(e.fsize), e.arcname);
  }
  // A failed write leaves the old file in place; the table stays changed so
  // that the next save point tries again.
  if (hf_close(f) != 0) {
    syserr(path);
    return TW_FAILED;
  }
  logdir_record();
  logstate = TAB_SAVED;
  return TW_WRITTEN;
}

loginf *scanlog(char *name) {
  if (!logtab) getloginf();
  if (!isabsname(name)) {
    // A name that does not fit the buffer is too long for the table anyway.
    char full[LOGPATHBUF];
    join(full, sizeof full, settings.logdir, name);
    memcpy(name, full, sizeof full);
  }
  // "." and ".." would register one file under a second name, and count
  // against the length what the file's own name does not have.
  std::string plain = dos_dotless(name);
  if (plain.size() < strlen(name)) memcpy(name, plain.c_str(), plain.size() + 1);
  sjupper(name);
  if (strlen(name) > LOGNAMEMAX) {
    hf_puts("log file name to long 40chars!\n", hf_err);
    host_exit(3);
  }
  if (lastfree && intable(lastfree) && lastfree->fname[0])
    byname.emplace(lastfree->fname, static_cast<int>(lastfree - logtab));
  lastfree = nullptr;
  for (int pass = 0; pass < 2; pass++) {
    auto it = byname.find(name);
    if (it == byname.end()) break;
    int i = it->second;
    if (i >= 1 && i <= logcount && strcmp(logtab[i].fname, name) == 0) return &logtab[i];
    reindex();  // an entry changed behind the index's back
  }
  loginf *e = nullptr;
  for (int i = freefrom; i <= logcount && !e; ++i) {
    if (logtab[i].fname[0] == '\0') e = &logtab[i];
    freefrom = i;
  }
  if (!e) {
    if (logcount >= MAXLOG) {
      hf_puts("log file table full!\n", hf_err);
      host_exit(2);
    }
    e = &logtab[++logcount];
    freeentry(logtab[logcount + 1]);
  }
  scanstate st = e->scanst;
  freeentry(*e);
  e->scanst = st;
  e->logno = static_cast<uint16_t>(e - logtab);
  lastfree = e;
  return e;
}

void logforget() {
  if (!logtab) return;
  logclose(CL_ALL);
  far_free(logtab);
  logtab = nullptr;
  logcount = 0;
  logstate = TAB_UNLOADED;
  byname.clear();
  freefrom = 1;
  lastfree = nullptr;
}

void lognamed(const loginf *e) {
  if (!intable(e)) return;
  int i = static_cast<int>(e - logtab);
  if (e->fname[0]) {
    byname[e->fname] = i;
    return;
  }
  for (auto it = byname.begin(); it != byname.end(); ++it)
    if (it->second == i) {
      byname.erase(it);
      break;
    }
  if (i >= 1 && i < freefrom) freefrom = i;
}

hfile *logopen(loginf *log) {
  if (!log || log->fname[0] == '\0') return nullptr;
  log->scanst = SCAN_AT;
  // A log that failed to read reads nothing more through that file: it is
  // opened afresh for the next message.
  if (log->fp && hf_error(log->fp)) logfclose(log);
  if (log->fp) {
    if (log->nuse < 255) ++log->nuse;
    return log->fp;
  }
  log->nuse = 0;
  // A log packed in this run may be gone from its place again (a pack
  // command that moves it): its archive is asked once more.
  bool asked = false;
  for (;;) {
    if (log->arcstate == ARC_REFUSED) return nullptr;
    errno = 0;
    hfile *f = hf_open(log->fname, "r");
    if (f) {
      log->fp = f;
      return f;
    }
    int err = errno;
    if (toomany(err) && closeleast()) continue;
    if (err == ENOENT) {
      if (log->arcname[0] && !asked) {
        asked = true;
        if (logmissing) logmissing(log);
        continue;
      }
      // Every message of a vanished log is reported missing by its caller;
      // the log itself is named once, with the reason.
      if (log->logno <= MAXLOG && !told[log->logno]) {
        told[log->logno] = true;
        logdir_tell(log->fname, err);
      }
      return nullptr;
    }
    errno = err;
    syserr(log->fname);
    return nullptr;
  }
}

void logclose(int mode) {
  if (!logtab) return;
  if (mode == CL_LEAST) {
    closeleast();
    return;
  }
  if (mode == CL_RESET) {
    for (int i = 0; i < LOGTABSIZE; ++i) freeentry(logtab[i]);
    memset(told, 0, sizeof told);
    return;
  }
  for (int i = 1; i <= logcount; ++i) {
    loginf &e = logtab[i];
    if (e.fp) hf_close(e.fp);
    e.fp = nullptr;
    e.nuse = 0;
    if (mode == CL_REOFFER && e.arcstate == ARC_REFUSED) e.arcstate = ARC_NONE;
  }
}

void logfclose(loginf *log) {
  if (!log || !log->fp) return;
  hf_close(log->fp);
  log->fp = nullptr;
}

bool logline_ends(const char *line) {
  size_t n = strlen(line);
  return n == 0 || line[n - 1] == '\n' || n < (size_t)LOGLINEMAX;
}

int loggets(loginf *log) {
  if (!log || log->scanst == SCAN_END) return LG_END;
  if (log->fp && hf_gets(logline, sizeof logline, log->fp)) return LG_LINE;
  log->scanst = SCAN_END;
  return LG_END;
}

int unreadstatus = 1;

void tableunread() {
  hf_puts("The index directory's tables are left as they are.\n", hf_err);
  host_atexit(nullptr);
  host_exit(unreadstatus);
}

hfile *xfopen(const char *name, const char *mode) {
  errno = 0;
  hfile *f = hf_open(name, mode);
  if (!f && toomany(errno)) {
    logclose(CL_LEAST);
    errno = 0;
    f = hf_open(name, mode);
  }
  if (!f && errno != ENOENT) syserr(name);
  return f;
}
