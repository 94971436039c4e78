// The entry of kvarexport: options, the choice of conferences and topics,
// and the walk that reads every captured message from its log and hands it
// to the output format.  The index directory is only ever read: conferences
// are opened for reading and freed without writing their topic files.
#include "export.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <kvarversion.h>

#include "archive/archive.h"
#include "logfile/blkscan.h"
#include "logfile/logfile.h"
#include "logfile/scan.h"
#include "options/options.h"
#include "platform/charset.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/host.h"
#include "platform/lock.h"
#include "platform/names.h"
#include "platform/sjis.h"
#include "platform/worker.h"
#include "readlock.h"
#include "shell/extcmd.h"
#include "state/level.h"
#include "state/settings.h"
#include "store/conf.h"
#include "store/index.h"
#include "store/msgaccess.h"
#include "store/room.h"

xsettings xset = {&mboxformat, "", 9 * 60};

namespace {

// Exit statuses besides 0 (everything written) and 1 (a wrong option).
constexpr int ST_SKIPPED = 2;   // something named or captured was not written
constexpr int ST_NOINDEX = 3;   // no index to read, or one in use by a run that writes it
constexpr int ST_OUTPUT = 4;    // the output could not be written
constexpr int ST_STOPPED = 130; // stopped by Ctrl-C, as shells report an interrupted program

constexpr const char VERSION[] = "kvarexport " KVAR_VERSION "\n" KVAR_NOTICE;
// The text goes to the output in pieces of about this length.
constexpr size_t TEXTPIECE = 64 * 1024;
// The blank lines kept while looking for a message's first line.
constexpr size_t PENDCAP = 64 * 1024;
constexpr int PROGRESSEVERY = 256;  // messages between two progress lines

const char *const usagetext[] = {
    "Usage: kvarexport [-Idir ..options] [-f mbox|html] -o out [conference[/topic] ..]",
    "",
    "Writes the messages that kvar has indexed, in UTF-8, for a mail reader or a",
    "web browser.  Without conference names every conference is written.",
    "",
    "      -o out       : the folder to write into (made when missing)",
    "      -f mbox      : out/conference/topic.mbox, one mbox file per topic (default)",
    "      -f html      : a static web site, out/index.html and a folder per topic,",
    "                     with the search page out/search.html",
    "      --zone=+0900 : the time zone of the service's clock (default +0900)",
    "      --no-wait    : end at once with status 3 while kvar rewrites the index",
    "      -j n         : topics written by n processes at once (default: one per",
    "                     processor, at most 16)",
    "      -Idir        : conf index file directry (as for kvar)",
    "      -Ldir        : log file directry",
    "      -Ad1;d2      : archive directry 1,2",
    "      -Ze;p;u      : archiver e=exp,p=pack command,u=unpack command",
    "      -X, -X-      : extract archived logs automatically, or ask",
    "      -@file       : option file name",
    "      --help       : this text",
    "      --version    : the program's name and version",
    "",
    "The option file KVAR.CFG beside the program and the variable KVAR are read",
    "first, as kvar reads them; kvar's other options are accepted and do nothing.",
    "",
};

[[noreturn]] void usage(int status) {
  for (const char *l : usagetext) {
    hf_puts(l, hf_out);
    hf_puts("\n", hf_out);
  }
  host_exit(status);
}

// ---------------------------------------------------------------------------
// What to write: every conference, or the conferences and topics named.

struct choice {
  confinf *conf;
  bool all;                        // every topic
  std::vector<std::string> topics; // else these (CP932, lower case)
};
std::vector<choice> chosen;
std::vector<std::string> words;  // the names given, CP932
bool allconfs = true;

int status = 0;
void problem() {
  if (status == 0) status = ST_SKIPPED;
}

void notfound(const std::string &word) {
  hf_printf(hf_err, "%s という会議/分科会はありません。\n", word.c_str());
  problem();
}

void choose() {
  if (words.empty()) return;
  allconfs = false;
  for (const std::string &w : words) {
    char cn[CONFNAMEMAX + 1];
    namecopy(cn, sizeof cn, w.c_str(), '/');
    confinf *e = cn[0] ? findconf(cn, "r") : nullptr;
    if (!e || e == &conftab[confcount]) {
      notfound(w);
      continue;
    }
    choice *ch = nullptr;
    for (choice &c : chosen)
      if (c.conf == e) ch = &c;
    if (!ch) {
      chosen.push_back({e, false, {}});
      ch = &chosen.back();
    }
    size_t slash = w.find('/');
    char tn[TOPICNAMEMAX + 1] = "";
    if (slash != std::string::npos) namecopy(tn, sizeof tn, w.c_str() + slash + 1, 0);
    if (tn[0]) ch->topics.push_back(tn);
    else ch->all = true;
  }
}

// ---------------------------------------------------------------------------
// The topics to write, planned before any is written, so that they can be
// shared out to workers and every log they need tried once.

struct job {
  confinf *conf;
  int slot;
  std::string tname;         // the topic's name (CP932)
  std::string cfile, tfile;  // the names of its folder and file in the output
  long count;                // captured messages
  int first, last;           // the lowest and highest of their numbers
  long written = 0;
  bool begun = false;  // its files were written, whole or up to a stop
  bool kept = false;   // its messages could not all be read, or it was stopped: its earlier files stay
  bool stopped = false;  // a stop came before its last message
  std::string since{}, until{};  // the dates of its first and last message written
};
std::vector<job> jobs;
long captured;
std::vector<char> usedlog;  // by log number: a planned message lies in it

// Two names may come out as one file name; the second gets a number.
std::string unique(std::vector<std::string> &used, std::string name) {
  std::string base = name;
  for (int k = 2; std::find(used.begin(), used.end(), name) != used.end(); k++)
    name = base + "~" + std::to_string(k);
  used.push_back(name);
  return name;
}

// Topics whose index could not be read whole (as was said) are not
// written: part of a topic would pass for all of it.
long unread;

bool unreadtopic(confctx *c) {
  if (!c->unread) return false;
  c->unread = false;
  rclose(c);
  unread++;
  problem();
  return true;
}

// Opens a conference for reading; the reference sort works on the program's
// open conference.
confctx *openconf(confinf *e) {
  char name[CPATHBUF];
  snprintf(name, sizeof name, "%s", e->name);
  ctx = copen(name, "r");
  return ctx;
}

void planconf(confinf *e, const choice *ch, std::vector<std::string> &confnames) {
  char path[96];
  snprintf(path, sizeof path, "%s%s.IDX", settings.idxdir, e->stem);
  dos_stat st;
  if (dos_stat_of(path, &st) != 0) {
    syserr(path);
    problem();
    return;
  }
  confctx *c = openconf(e);
  if (!c) {
    if (errno != ENOENT) problem();  // its topic file could not be read, as was said
    return;
  }
  std::vector<int> slots;
  for (int o = 1; o <= MAXROOM; o++)
    for (int s = 0; s < MAXROOM; s++)
      if (c->rooms[s].order == o) slots.push_back(s);
  if (ch && !ch->all) {
    std::vector<int> want;
    for (const std::string &n : ch->topics) {
      roominf *r = rlookup(c, n.c_str());
      if (!r) {
        notfound(std::string(e->name) + "/" + n);
        continue;
      }
      int s = static_cast<int>(r - c->rooms);
      if (std::find(want.begin(), want.end(), s) == want.end()) want.push_back(s);
    }
    std::vector<int> kept;
    for (int s : slots)
      if (std::find(want.begin(), want.end(), s) != want.end()) kept.push_back(s);
    slots = kept;
  }
  std::string cfile = unique(confnames, safename(e->name));
  std::vector<std::string> topicnames;
  for (int s : slots) {
    roominf *r = ropenslot(c, s);
    if (!r) continue;
    if (unreadtopic(c)) continue;
    job j{e, s, r->name, cfile, "", 0, 0, 0};
    for (int n = r->first; n <= r->last && n <= MAXMSGNO; n++) {
      const idxent *x = ipos(c, n, 0);
      if (!x || !x->logno) continue;
      if (!j.count++) j.first = n;
      j.last = n;
      if (x->logno <= MAXLOG) usedlog[x->logno] = 1;
    }
    if (j.count) {
      j.tfile = unique(topicnames, safename(r->name));
      captured += j.count;
      jobs.push_back(j);
    }
    rclose(c);
  }
  cfree(c);
}

// ---------------------------------------------------------------------------
// Logs that cannot be read are named once; their messages are skipped.

std::vector<char> badlog;   // by log number: could not be read
std::vector<char> movedlog; // by log number: a message was not where the index says
long skipped;
long nuls;  // bytes dropped from the texts from a NUL byte to the end of its line

// A worker tells its program on this pipe what it would say, so that the
// program says it once; -1 in the program itself.
int tellfd = -1;

void tell(const std::string &s) {
  if (tellfd >= 0) worker_say(tellfd, s.data(), s.size());
}

// Every log the plan needs, opened once before any message is read: each
// that cannot be is named once (logopen names it with the reason), and an
// archived one is extracted, or asked for, once.
void trylogs() {
  for (int n = 1; n <= MAXLOG; n++) {
    if (!usedlog[n]) continue;
    loginf *log = logentry(n);
    if (!log || !log->fname[0]) {
      hf_printf(hf_err, "log %d: not in the log table\n", n);
      badlog[n] = 1;
      continue;
    }
    if (logopen(log)) {
      logfclose(log);
      continue;
    }
    // logopen names every failure itself, but for an archived log whose
    // extraction was declined or failed.
    if (log->arcstate == ARC_REFUSED && log->arcname[0])
      hf_printf(hf_err, "%s: %s (packed in %s, not extracted)\n", log->fname, errtext(ENOENT),
                log->arcname);
    badlog[n] = 1;
  }
}

void moved(int logno, const std::string &text) {
  if (logno < 0 || logno > MAXLOG || movedlog[logno]) return;
  movedlog[logno] = 1;
  hf_puts(text.c_str(), hf_err);
}

// Why message n could not be read from log (rgetmsg gave 0 or less).
void logfailed(const xtopic &t, int n, int logno, loginf *log) {
  skipped++;
  problem();
  if (logno < 0 || logno > MAXLOG) logno = 0;
  if (!log || !log->fname[0] || !log->fp) {
    // Gone since it was tried: logopen has said why.
    badlog[logno] = 1;
    return;
  }
  std::string text = std::string(log->fname) + ": " + t.cname + "/" + t.tname + " #" +
                     std::to_string(n) + " is not where the index says; the log changed since it was scanned\n";
  if (tellfd >= 0) tell("m " + std::to_string(logno) + " " + text);
  else moved(logno, text);
}

// ---------------------------------------------------------------------------
// The progress line, on a terminal only.

bool progress;
long shown;     // messages done, as the progress line counts them
long sincebar;  // messages done since the last line or report

// Narrower than the window, or each return would land on the row the line
// wrapped to and leave a row behind.
int room() { return settings.width > 1 ? settings.width - 1 : 1; }

void showprogress() {
  if (!progress) return;
  int pct = captured ? static_cast<int>(shown * 100 / captured) : 100;
  char line[80];
  int n = snprintf(line, sizeof line, "Exporting.. %7ld of %7ld messages %3d%%", shown, captured, pct);
  if (n > room()) n = snprintf(line, sizeof line, "%ld/%ld %d%%", shown, captured, pct);
  hf_printf(hf_err, "%.*s\r", std::min(n, room()), line);
}

// One message more done.
void advance() {
  if (++sincebar < PROGRESSEVERY) return;
  if (tellfd >= 0) {
    tell("n " + std::to_string(sincebar) + "\n");
  } else {
    shown += sincebar;
    showprogress();
  }
  sincebar = 0;
}

// ---------------------------------------------------------------------------
// Reading one message.

// Copies the text of m, which stands at its first text line, line by line
// until the first line the service itself wrote, as the display does.  The
// text goes on in pieces; the header waits for the first line that is not
// blank, which its subject shows.
void copytext(xtopic &t, xmsg &x, msginf &m) {
  std::string text;
  bool begun = false, start = true;
  size_t line = 0;  // where the line being read began in text
  auto begin = [&](std::string_view first) {
    // The first line is counted where the text is written.
    long twice = 0;
    x.first.clear();
    utf8(x.first, trimline(first), twice);
    begun = true;
    xset.fmt->message(t, x);
  };
  auto flush = [&](size_t upto) {
    xset.fmt->text(t, std::string_view(text).substr(0, upto), start);
    start = upto > 0 ? text[upto - 1] == '\n' : start;
    text.erase(0, upto);
    line = line >= upto ? line - upto : 0;
  };
  // The text is read as the display reads it, so that both show the same:
  // a NUL byte (line noise) ends what is kept of its line, its line end
  // stays, and the bytes left out are counted.
  blkscan b;
  if (m.log && m.log->fp) bsborrow(&b, m.log, hf_tell(m.log->fp));
  textpiece p;
  while (m.log && m.log->fp && bstext(&b, p)) {
    text.append(p.p, p.len);
    nuls += static_cast<long>(p.dropped);
    if (p.ends) {
      text += '\n';
      if (!begun) {
        std::string_view l = std::string_view(text).substr(line);
        if (!trimline(l).empty()) begin(l);
        else if (text.size() > PENDCAP) begin("");
      }
      line = text.size();
    }
    // A line that goes on and on is cut for its first line.
    if (!begun && text.size() > PENDCAP) begin(std::string_view(text).substr(line, PENDCAP / 16));
    if (begun && text.size() >= TEXTPIECE) flush(line > 0 ? line : text.size());
  }
  // A text at the very end of a log may lack its last line feed.
  if (!text.empty() && text.back() != '\n') text += '\n';
  if (!begun) begin(std::string_view(text).substr(line));
  if (!text.empty()) flush(text.size());
}

void exportmsg(xtopic &t, int n) {
  const idxent *e = ipos(t.c, n, 0);
  int logno = e ? e->logno : 0;
  advance();
  if (logno >= 1 && logno <= MAXLOG && badlog[logno]) {
    skipped++;
    t.unread++;
    problem();
    xset.fmt->skipped(t, n);
    return;
  }
  msginf m{};
  if (rgetmsg(t.c, &m, n) != RM_READ) {
    t.unread++;
    logfailed(t, n, logno, logentry(logno));
    xset.fmt->skipped(t, n);
    return;
  }
  xputmsg(t, n, m);
}

}  // namespace

void xputmsg(xtopic &t, int n, msginf &m) {
  static xmsg x;  // its texts keep their room from one message to the next
  x.no = n;
  x.m = &m;
  x.date = normdate(m.date);
  x.author.clear();
  utf8(x.author, m.author, replaced);
  copytext(t, x, m);
  xset.fmt->done(t, x);
  std::string day;
  shortdate(day, x.date);
  day.resize(10);
  if (t.since.empty()) t.since = day;
  t.until = day;
  t.written++;
}

namespace {

void exportjob(job &j) {
  readhold("kvarexport");
  confctx *c = openconf(j.conf);
  roominf *r = c ? ropenslot(c, j.slot) : nullptr;
  readlet();
  if (!r || unreadtopic(c)) {
    if (!c && errno != ENOENT) problem();
    cfree(c);
    return;
  }
  xtopic t{c, r, c->conf->name, r->name, "", "", j.cfile, j.tfile, xset.out + "/" + j.cfile, {}, 0};
  t.conf = utf8(t.cname);
  t.topic = utf8(t.tname);
  for (int n = r->first; n <= r->last && n <= MAXMSGNO; n++) {
    const idxent *e = ipos(c, n, 0);
    if (e && e->logno) t.nums.push_back(static_cast<uint16_t>(n));
  }
  j.begun = true;
  if (xset.fmt->begin(t)) {
    // Asked to stop, the topic is left as it was before this run.
    for (uint16_t n : t.nums) {
      if (work_stop()) {
        t.stopped = true;
        break;
      }
      exportmsg(t, n);
    }
    xset.fmt->end(t);
  } else {
    problem();
  }
  j.written = t.written;
  j.kept = t.kept;
  j.stopped = t.stopped;
  j.since = t.since;
  j.until = t.until;
  rclose(c);
  cfree(c);
}

// ---------------------------------------------------------------------------
// Workers: the topics shared out to copies of the program, one per
// processor, each writing files of its own.  Lines on its pipe:
//   n COUNT           that many more messages done
//   m LOGNO TEXT      a log found changed, to be said once
//   t JOB WRITTEN KEPT SINCE UNTIL   a topic written (dates "-" for none;
//                                    KEPT 1 when it could not be read whole, 2 when stopped)
//   s SKIPPED REPLACED STATUS UNREAD NULS   its counts, at its end

constexpr int WORKERSMAX = 16;
int nworkers = 0;  // 0: as many as processors, up to WORKERSMAX

int runworker(void *arg, int fd) {
  tellfd = fd;
  skipped = replaced = unread = nuls = 0;
  status = 0;
  for (int i : *static_cast<std::vector<int> *>(arg)) {
    if (work_stop()) break;
    exportjob(jobs[i]);
    if (jobs[i].begun)
      tell("t " + std::to_string(i) + " " + std::to_string(jobs[i].written) + " " + (jobs[i].stopped ? "2" : jobs[i].kept ? "1" : "0") +
           " " + (jobs[i].since.empty() ? "-" : jobs[i].since) + " " + (jobs[i].until.empty() ? "-" : jobs[i].until) +
           "\n");
  }
  tell("n " + std::to_string(sincebar) + "\n");
  if (hf_readfails()) problem();
  tell("s " + std::to_string(skipped) + " " + std::to_string(replaced) +
       " " + std::to_string(status) + " " + std::to_string(unread) + " " + std::to_string(nuls) + "\n");
  logclose(CL_ALL);
  return 0;
}

void heard(const std::string &line) {
  const char *p = line.c_str() + 2;
  char *end;
  long a = strtol(p, &end, 10);
  switch (line[0]) {
    case 'n':
      shown += a;
      showprogress();
      break;
    case 'm':
      moved(static_cast<int>(a), std::string(*end ? end + 1 : end) + "\n");
      break;
    case 't':
      if (a >= 0 && a < static_cast<long>(jobs.size())) {
        jobs[a].written = strtol(end, &end, 10);
        long kept = strtol(end, &end, 10);
        jobs[a].kept = kept != 0;
        jobs[a].stopped = kept == 2;
        char since[16] = "", until[16] = "";
        if (sscanf(end, " %15s %15s", since, until) == 2 && since[0] != '-') {
          jobs[a].since = since;
          jobs[a].until = until;
        }
        jobs[a].begun = true;
      }
      break;
    case 's': {
      skipped += a;
      replaced += strtol(end, &end, 10);
      if (strtol(end, &end, 10)) problem();
      unread += strtol(end, &end, 10);
      nuls += strtol(end, nullptr, 10);
      break;
    }
  }
}

void runjobs() {
  int k = nworkers ? nworkers : std::min(worker_cpus(), WORKERSMAX);
  if (k > static_cast<int>(jobs.size())) k = static_cast<int>(jobs.size());
  if (k <= 1) {
    for (job &j : jobs)
      if (!work_stop()) exportjob(j);
    return;
  }
  std::vector<long> sizes;
  for (const job &j : jobs) sizes.push_back(j.count);
  std::vector<std::vector<int>> share = worker_shares(sizes, k);
  std::vector<worker> ws(k);
  logclose(CL_ALL);  // a copy must not read through the program's open files
  for (int w = 0; w < k; w++) {
    if (!worker_start(ws[w], runworker, &share[w])) {
      // No copy to be had: the program does that part itself.
      for (int i : share[w])
        if (!work_stop()) exportjob(jobs[i]);
    }
  }
  worker_listen(ws.data(), k, [](void *, int, const std::string &line) { heard(line); }, nullptr, nullptr);
  bool outfail = false;
  for (worker &w : ws) {
    if (w.pid < 0) continue;
    int st = worker_wait(w);
    if (st == ST_OUTPUT) outfail = true;
    else if (st != 0) {
      hf_printf(hf_err, "kvarexport: a worker ended with status %d\n", st);
      problem();
    }
  }
  // The worker said why.
  if (outfail) host_exit(ST_OUTPUT);
}

void summary() {
  if (progress) hf_printf(hf_err, "%*s\r", std::min(60, room()), "");
  if (work_stop())
    hf_puts("Stopped before the end: the topics written are whole, the others are as they were.\n", hf_err);
  // Stopped, the topics not begun are neither counted nor listed; a topic
  // that kept its earlier files is named instead.
  long nconfs = 0, ntopics = 0, nwritten = 0;
  const confinf *last = nullptr;
  for (const job &j : jobs) {
    if (!j.begun) continue;
    if (j.stopped) {
      hf_printf(hf_err, "%s/%s: stopped before its end: left as it was before this run.\n", j.conf->name,
                j.tname.c_str());
      continue;
    }
    if (j.kept) {
      hf_printf(hf_err, "%s/%s: kept as the earlier export wrote it: %ld of its %ld messages could not be read.\n",
                j.conf->name, j.tname.c_str(), j.count - j.written, j.count);
      continue;
    }
    ntopics++;
    nwritten += j.written;
    if (j.conf != last) nconfs++;
    last = j.conf;
  }
  hf_printf(hf_err, "%ld conferences, %ld topics, %ld messages written to %s (%s).\n", nconfs, ntopics,
            nwritten, cs_from_host(xset.out).c_str(), xset.fmt->name);
  hf_printf(hf_err, "%ld messages skipped: their log could not be read.\n", skipped);
  if (unread) hf_printf(hf_err, "%ld topics skipped: their index could not be read.\n", unread);
  hf_printf(hf_err, "%ld characters without a Unicode form written as \"〓\".\n", replaced);
  if (nuls) hf_printf(hf_err, "%ld bytes left out of the texts, each from a NUL byte to its line end.\n", nuls);
}

// ---------------------------------------------------------------------------
// Options.

// The value of an option given as "-fvalue" or as "-f value".
std::string optvalue(const std::vector<std::string> &args, size_t &i) {
  if (args[i].size() > 2) return args[i].substr(2);
  if (i + 1 < args.size()) return args[++i];
  hf_printf(hf_err, "kvarexport: %s needs a value\n", args[i].c_str());
  usage(1);
}

void options(int argc, char **argv) {
  // The names of the output stay as the host spells them; everything else
  // is CP932 inside, as in kvar.
  std::vector<std::string> raw, args;
  for (int i = 1; i < argc; i++) {
    raw.push_back(argv[i]);
    args.push_back(cs_from_host(argv[i]));
  }
  for (size_t i = 0; i < args.size(); i++) {
    const std::string &a = args[i];
    if (a == "--help") usage(0);
    if (a == "--version") {
      hf_puts(VERSION, hf_out);
      host_exit(0);
    }
    if (a == "--no-wait") {
      readwait = false;
      continue;
    }
    if (a.compare(0, 7, "--zone=") == 0) {
      if (!parsezone(std::string_view(a).substr(7), xset.zone)) {
        hf_printf(hf_err, "kvarexport: %s: the zone is +HHMM or -HHMM\n", a.c_str());
        usage(1);
      }
      continue;
    }
    if (a[0] != '-') {
      words.push_back(a);
      continue;
    }
    char letter = a.size() > 1 ? a[1] : 0;
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter == 'F') {
      std::string v = optvalue(args, i);
      if (v == "mbox") xset.fmt = &mboxformat;
      else if (v == "html") xset.fmt = &htmlformat;
      else {
        hf_printf(hf_err, "kvarexport: -f %s: the format is mbox or html\n", v.c_str());
        usage(1);
      }
    } else if (letter == 'J') {
      std::string v = optvalue(args, i);
      char *end;
      long n = strtol(v.c_str(), &end, 10);
      if (*end || n < 1 || n > 64) {
        hf_printf(hf_err, "kvarexport: -j %s: the workers are a number from 1 to 64\n", v.c_str());
        usage(1);
      }
      nworkers = static_cast<int>(n);
    } else if (letter == 'O') {
      size_t at = i;
      optvalue(args, i);
      xset.out = raw[at].size() > 2 ? raw[at].substr(2) : raw[i];
    } else if (isoptword(a)) {
      setopt(a.c_str());
    } else {
      hf_printf(hf_err, "kvarexport: unknown option %s\n", a.c_str());
      usage(1);
    }
  }
  if (xset.out.empty()) {
    hf_puts("kvarexport: -o names no folder to write into\n", hf_err);
    usage(1);
  }
  while (xset.out.size() > 1 && xset.out.back() == '/') xset.out.pop_back();
}

}  // namespace

// ---------------------------------------------------------------------------
// Output.

void xmkdir(const std::string &path) {
  // A directory written before may still hold the half-written files of a
  // run that was stopped: they would stay there for good.
  if (host_mkdir(path) == 0) return hf_sweep_host(path);
  syserr(cs_from_host(path).c_str());
  host_exit(ST_OUTPUT);
}

hfile *xcreate(const std::string &path) {
  hfile *f = hf_open_host(path, "wbR");
  if (!f) {
    syserr(cs_from_host(path).c_str());
    host_exit(ST_OUTPUT);
  }
  return f;
}

void xwrite(hfile *f, std::string_view s) { hf_write(s.data(), s.size(), f); }

void xclose(hfile *f, const std::string &path) {
  if (f && hf_close(f) != 0) {
    syserr(cs_from_host(path).c_str());
    host_exit(ST_OUTPUT);
  }
}

bool xexists(const std::string &path) {
  hfile *f = hf_open_host(path, "rb");
  if (f) hf_close(f);
  return f != nullptr;
}

void xplace(xtopic &t, std::vector<xfile> &files, const std::string &main) {
  t.kept = t.stopped || (t.unread > 0 && xexists(main));
  std::vector<hfile *> fs;
  std::vector<const std::string *> paths;
  for (xfile &x : files) {
    if (!x.f) continue;  // a page that holds what it would get
    if (t.kept) {
      hf_discard(x.f);
    } else {
      fs.push_back(x.f);
      paths.push_back(&x.path);
    }
  }
  // One flush to the disk for the topic's files, which go into place
  // together or, where one cannot be written, not at all.
  size_t bad = hf_close_group(fs.data(), fs.size());
  if (bad < fs.size()) {
    syserr(cs_from_host(*paths[bad]).c_str());
    files.clear();
    host_exit(ST_OUTPUT);
  }
  files.clear();
}

int export_main(int argc, char **argv) {
  term_init();
  term_size_hook(follow_size);  // for the progress line; -W still wins
  logmissing = logextract;
  prerun = rrelease;
  postrun = rreload;
  // The option file is kvar's, beside this program as beside kvar.
  std::string prog = dos_progpath(argv[0]);
  size_t cut = prog.find_last_of("\\:");
  readcfg((prog.substr(0, cut == std::string::npos ? 0 : cut + 1) + "KVAR").c_str());
  options(argc, argv);
  progress = err_is_tty();
  badlog.assign(MAXLOG + 1, 0);
  movedlog.assign(MAXLOG + 1, 0);
  usedlog.assign(MAXLOG + 1, 0);

  // Any number of readers share the index directory, and take turns with
  // the kvar that rewrites its tables; the plan is made in one turn.
  readhold("kvarexport");
  char path[96];
  snprintf(path, sizeof path, "%s!KVARCNF.DAT", settings.idxdir);
  if (!dos_exists(path)) {
    errno = ENOENT;
    syserr(path);
    host_exit(ST_NOINDEX);
  }
  // What it writes never goes among the files kvar keeps.
  if (host_within(xset.out, settings.idxdir)) {
    hf_printf(hf_err, "kvarexport: %s is in the index directory %s; choose another folder with -o\n",
              cs_from_host(xset.out).c_str(), settings.idxdir);
    host_exit(1);
  }
  unreadstatus = ST_NOINDEX;
  getloginf();
  confquiet = true;  // the summary counts the conferences written
  loadallconf();
  choose();
  // The folders above it are made too, as the folder itself is.
  for (size_t at = xset.out.find('/', 1); at != std::string::npos; at = xset.out.find('/', at + 1))
    host_mkdir(xset.out.substr(0, at));
  xmkdir(xset.out);

  // A conference's folder beside the site's index page must not take its name.
  std::vector<std::string> confnames = {"index.html", "index.tsv"};
  // Nor the search page and its folder.
  if (xset.fmt == &htmlformat) confnames.insert(confnames.end(), {"search.html", "search"});
  for (int i = 0; i < confcount; i++) {
    confinf *e = &conftab[i];
    const choice *ch = nullptr;
    for (const choice &c : chosen)
      if (c.conf == e) ch = &c;
    if (!allconfs && !ch) continue;
    planconf(e, ch, confnames);
  }
  readlet();
  trylogs();
  showprogress();
  runjobs();
  std::vector<xwritten> done;
  for (const job &j : jobs)
    if (j.begun)
      done.push_back({utf8(j.conf->name), utf8(j.tname), j.cfile, j.tfile, j.written, j.first, j.last, j.since,
                      j.until, j.kept});
  xset.fmt->finish(done);
  logclose(CL_ALL);
  // Stopped, the logs it took out of their archives stay: no question then.
  if (!work_stop()) logcleanup();
  summary();
  if (hf_readfails()) problem();
  // A SIGINT ends it as an interrupted program ends; SIGHUP and SIGTERM end
  // it by themselves in host_exit.
  host_exit(work_stop() ? ST_STOPPED : status);
}
