// The entry of kvarsearch: options, the topics to search, and the walk that
// reads every captured message of them from its log and examines it as the
// read-level search does.  The index directory is only ever read, as by
// kvarexport, whose option handling, log extraction and mbox writing it
// shares.
#include "search.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <kvarversion.h>

#include "archive/archive.h"
#include "export.h"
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
#include "reader/search.h"
#include "shell/extcmd.h"
#include "state/settings.h"
#include "store/conf.h"
#include "store/index.h"
#include "store/msgaccess.h"
#include "store/room.h"
#include "text.h"

namespace {

// Exit statuses, as grep has them, and kvarexport's for a missing index.
enum : int {
  ST_HIT = 0,       // a message had a hit
  ST_NONE = 1,      // none had
  ST_TROUBLE = 2,   // a wrong option, or a log that could not be read
  ST_NOINDEX = 3,   // no index to read, or one in use by a run that writes it
  ST_STOPPED = 130, // stopped by Ctrl-C, as shells report an interrupted program
};

// What is written for the hits.
enum sform : int {
  SF_LINES,  // a line per hit
  SF_LIST,   // a line per message with a hit
  SF_COUNT,  // a line per topic with a hit
  SF_JSON,   // a JSON object per hit
  SF_MBOX,   // the messages with a hit as one mbox
};

enum scolour : int { SC_AUTO, SC_ALWAYS, SC_NEVER };

constexpr const char VERSION[] = "kvarsearch " KVAR_VERSION "\n" KVAR_NOTICE;
constexpr int PROGRESSEVERY = 256;  // messages between two progress lines
constexpr size_t OUTPIECE = 64 * 1024;
constexpr int WORKERSMAX = 16;
constexpr long READSPERWORKER = 512;  // messages to read that are worth a worker
// The colours of a hit, as grep shows its matches.
constexpr const char HIGHLIGHT[] = "\x1b[01;31m\x1b[K";
constexpr const char PLAIN[] = "\x1b[m\x1b[K";

const char *const usagetext[] = {
    "Usage: kvarsearch [-Idir ..options] [-e] [-l|-c|--json|--mbox=file] pattern",
    "                  [conference[/topic] ..]",
    "",
    "Lists the messages that kvar has indexed which hold the pattern, in the",
    "author or a line of the text, compared as the read-level search compares:",
    "case, width and the two codes of one character folded.  Without",
    "conference names every conference is searched.",
    "",
    "      -e, --exact     : compare the bytes as they are (search 'text)",
    "      -l              : a line per message with a hit: conf/topic #n",
    "      -c              : a line per topic with a hit: conf/topic: count",
    "      --json          : a JSON object per hit, one a line, in UTF-8",
    "      --mbox=file     : the messages with a hit written into one mbox file",
    "      --from=name     : only messages by that author (case not regarded)",
    "      --since=YYYY-MM-DD, --until=YYYY-MM-DD : only messages of those days",
    "      --color=WHEN    : highlight the hits: auto (default), always, never",
    "      --zone=+0900    : the time zone of the service's clock, for --json",
    "      --no-wait       : end at once with status 3 while kvar writes the index",
    "      -j n            : n at once: parts of the logs, then topics (default:",
    "                        one per processor, at most 16)",
    "      -Idir           : conf index file directry (as for kvar)",
    "      -Ldir           : log file directry",
    "      -Ad1;d2         : archive directry 1,2",
    "      -Ze;p;u         : archiver e=exp,p=pack command,u=unpack command",
    "      -X, -X-         : extract archived logs automatically, or ask",
    "      -@file          : option file name",
    "      --help          : this text",
    "      --version       : the program's name and version",
    "",
    "Exit status: 0 a hit, 1 none, 2 trouble, 3 no index to read.",
    "",
};

[[noreturn]] void usage(int status) {
  hfile *f = status ? hf_err : hf_out;
  for (const char *l : usagetext) {
    hf_puts(l, f);
    hf_puts("\n", f);
  }
  host_exit(status);
}

// A topic to search, planned before any is searched.
struct sjob {
  confinf *conf;
  int slot;
  std::string tname;  // CP932
  long count;         // captured messages
};

// A topic's output that a worker has written: bytes from to to of its file.
struct sdone {
  bool done = false;
  int worker = -1;
  long from = 0, to = 0;
};

// The choice of conference and topic words.
struct schoice {
  confinf *conf;
  bool all;
  std::vector<std::string> topics;  // CP932
};

// One hit of a message.
struct shit {
  int lineno;        // within the text, 0 for the author and the header's "-" line
  bool author;
  std::string line;  // as read, CP932, no line feed
};

// The run.
struct srun {
  // What to look for.
  std::string srch;  // the kind character and the pattern, as the read-level search keeps it
  srchpat pat;
  srchlooks looks;
  std::string from;  // CP932; empty: anyone
  int since = 0, until = 99999999;  // YYYYMMDD
  // What to write.
  sform form = SF_LINES;
  scolour colour = SC_AUTO;
  bool highlight = false;
  std::string mboxpath;  // host path
  int nworkers = 0;  // 0: as many as processors, up to WORKERSMAX
  std::vector<std::string> words;  // conference and topic words, CP932
  // What is searched.
  std::vector<schoice> chosen;
  std::vector<sjob> jobs;
  long captured = 0;
  std::vector<char> usedlog, badlog;
  // By log number: the separator positions of the planned messages that lie
  // in it, ascending; once the log has been passed over (passed), only
  // those of the messages in which the pattern may lie.
  std::vector<std::vector<int32_t>> heads;
  std::vector<char> passed;
  long toread = 0;  // messages that are to be read, as far as the pass tells
  // As it goes.
  hfile *dest = nullptr;  // where the output goes (a worker's file in a worker)
  std::string out;        // output not yet written to dest
  long hits = 0;          // messages with a hit
  bool trouble = false;
  int tellfd = -1;        // a worker's pipe to the program; -1 in the program
  bool progress = false;
  long shown = 0, sincebar = 0;
  std::vector<std::string> said;  // problems said already
};

// ---------------------------------------------------------------------------
// Problems, said once each.

void say(srun &run, const std::string &text) {
  run.trouble = true;
  if (run.tellfd >= 0) {
    std::string line = "e " + text;
    if (line.back() != '\n') line += '\n';
    worker_say(run.tellfd, line.data(), line.size());
    return;
  }
  if (std::find(run.said.begin(), run.said.end(), text) != run.said.end()) return;
  run.said.push_back(text);
  hf_puts(text.c_str(), hf_err);
}

// ---------------------------------------------------------------------------
// The progress line, on a terminal only.

int room() { return settings.width > 1 ? settings.width - 1 : 1; }

void showprogress(srun &run) {
  if (!run.progress) return;
  int pct = run.captured ? static_cast<int>(run.shown * 100 / run.captured) : 100;
  char line[80];
  int n = snprintf(line, sizeof line, "Searching.. %7ld of %7ld messages %3d%%", run.shown, run.captured, pct);
  if (n > room()) n = snprintf(line, sizeof line, "%ld/%ld %d%%", run.shown, run.captured, pct);
  hf_printf(hf_err, "%.*s\r", std::min(n, room()), line);
}

void wipeprogress(srun &run) {
  if (run.progress) hf_printf(hf_err, "%*s\r", std::min(60, room()), "");
}

void advance(srun &run) {
  if (++run.sincebar < PROGRESSEVERY) return;
  if (run.tellfd >= 0) {
    std::string line = "n " + std::to_string(run.sincebar) + "\n";
    worker_say(run.tellfd, line.data(), line.size());
  } else {
    run.shown += run.sincebar;
    showprogress(run);
  }
  run.sincebar = 0;
}

// ---------------------------------------------------------------------------
// Output.

void flushout(srun &run) {
  if (run.out.empty()) return;
  // On a terminal the hits and the progress line share the screen.
  if (run.tellfd < 0 && run.progress && run.dest == hf_out && hf_tty(hf_out)) wipeprogress(run);
  hf_write(run.out.data(), run.out.size(), run.dest);
  run.out.clear();
}

void outdate(std::string &s, const msginf &m) {
  xdate d = normdate(m.date);
  char b[16];
  snprintf(b, sizeof b, "%04d-%02d-%02d", d.year % 10000, d.mon + 1, d.mday);
  s += b;
}

void outline(srun &run, const std::string &line) {
  if (!run.highlight) {
    run.out += line;
    return;
  }
  size_t at = 0;
  for (auto [from, to] : hitspans(line.c_str(), &run.pat)) {
    run.out.append(line, at, from - at);
    run.out += HIGHLIGHT;
    run.out.append(line, from, to - from);
    run.out += PLAIN;
    at = to;
  }
  run.out.append(line, at, std::string::npos);
}

void puthits(srun &run, const std::string &cname, const std::string &tname, int n, const msginf &m,
             const std::vector<shit> &hits) {
  std::string &o = run.out;
  switch (run.form) {
    case SF_LINES:
      for (const shit &h : hits) {
        o += cname;
        o += '/';
        o += tname;
        o += " #";
        o += std::to_string(n);
        o += ' ';
        o += m.author;
        o += ' ';
        outdate(o, m);
        o += ": ";
        outline(run, h.line);
        o += '\n';
      }
      break;
    case SF_LIST:
      o += cname + "/" + tname + " #" + std::to_string(n) + "\n";
      break;
    case SF_JSON: {
      xdate d = normdate(m.date);
      std::string date, author = utf8(m.author);
      isodate(date, d, xset.zone);
      for (const shit &h : hits) {
        o += "{\"conference\":";
        jsonstr(o, utf8(cname));
        o += ",\"topic\":";
        jsonstr(o, utf8(tname));
        o += ",\"number\":" + std::to_string(n) + ",\"author\":";
        jsonstr(o, author);
        o += ",\"date\":\"" + date + "\",\"field\":\"";
        o += h.author ? "author" : "text";
        o += "\",\"line\":";
        jsonstr(o, utf8(h.line));
        o += ",\"lineno\":" + std::to_string(h.lineno) + "}\n";
      }
      break;
    }
    case SF_COUNT:
    case SF_MBOX:
      break;
  }
  if (o.size() >= OUTPIECE) flushout(run);
}

// ---------------------------------------------------------------------------
// The hits of one message, as the read-level search finds them.

void keephit(void *arg, const msginf &m, int lineno, const char *text) {
  auto &hits = *static_cast<std::vector<shit> *>(arg);
  bool author = lineno == 0 && text == m.author;
  // For its author the read-level search lists the message's header line.
  std::string l = author ? m.headline : text;
  if (!l.empty() && l.back() == '\n') l.pop_back();
  hits.push_back({lineno, author, l});
}

// ---------------------------------------------------------------------------
// One pass over each log before any message is read: the places where the
// pattern may lie, as the read-level search's look at a whole message finds
// them, each given to the message whose separator line comes last before
// it.  A message with none cannot hold the pattern and is not read; one
// with a place is examined as ever.  The text of a message ends before the
// separator of the next one in its log, so a place in it goes to it and to
// no other; messages not planned only make others examined in vain.

constexpr size_t PASSBLOCK = 1024 * 1024;
constexpr size_t PASSOVERLAP = 2 * MAXCODES;  // the bytes of the longest pattern

bool mayhold(const srun &run, int logno, int32_t hdrpos) {
  const std::vector<int32_t> &h = run.heads[logno];
  return std::binary_search(h.begin(), h.end(), hdrpos);
}

// The places in the bytes from to to of the log open as f, given to the
// messages of heads (sorted) in keep; false when the log could not be read.
// Only reads f where it says, and the pattern's looks: parts of the pass run
// side by side.
bool passrange(const srun &run, hfile *f, long from, long to, const std::vector<int32_t> &heads,
               std::vector<char> &keep) {
  std::vector<char> buf(PASSBLOCK + PASSOVERLAP);
  for (long at = from; at < to;) {
    size_t want = static_cast<size_t>(std::min<long>(to - at, static_cast<long>(PASSBLOCK))) + PASSOVERLAP;
    size_t got = hf_rawat(f, at, buf.data(), want);
    if (hf_error(f)) return false;
    if (got == 0) break;
    const char *p = buf.data(), *end = p + got;
    // A place in the overlap is the next block's.
    const char *last = p + std::min(got, static_cast<size_t>(to - at));
    for (const char *q = p; (q = srchfirst(&run.looks, q, end)) < last; q++) {
      long pos = at + (q - p);
      auto i = std::upper_bound(heads.begin(), heads.end(), pos) - heads.begin();
      if (i > 0) keep[i - 1] = 1;
    }
    if (got < want) break;
    at += static_cast<long>(PASSBLOCK);
  }
  return true;
}

// A part of a log for one thread of the pass, and what it found.
struct spart {
  int logno;
  long from, to;
  hfile *f;
  size_t first;            // the first message of heads[logno] a place of it can go to
  std::vector<char> keep;  // by place in heads[logno], from first on
  bool ok;
};

constexpr long PASSPART = 4L * 1024 * 1024;  // the least bytes worth a thread of their own

// Sorts the places of a log's messages: a radix sort, since an archive
// holds millions of them and they come in the order of the topics.
void sortheads(std::vector<int32_t> &h) {
  constexpr int BITS = 11, BUCKETS = 1 << BITS;
  std::vector<int32_t> tmp(h.size());
  for (int shift = 0; shift < 32; shift += BITS) {
    size_t count[BUCKETS + 1] = {};
    // Places are offsets in a file, never negative: as unsigned they sort alike.
    auto digit = [&](int32_t v) { return (static_cast<uint32_t>(v) >> shift) & (BUCKETS - 1); };
    for (int32_t v : h) count[digit(v) + 1]++;
    for (int b = 0; b < BUCKETS; b++) count[b + 1] += count[b];
    for (int32_t v : h) tmp[count[digit(v)]++] = v;
    h.swap(tmp);
  }
}

void passlogs(srun &run) {
  run.toread = run.captured;
  if (!run.looks.whole.on || run.looks.whole.exact) return;
  std::vector<int> logs;
  std::vector<long> size(MAXLOG + 1);
  long total = 0;
  for (int n = 1; n <= MAXLOG; n++) {
    std::vector<int32_t> &h = run.heads[n];
    if (h.empty() || run.badlog[n]) continue;
    sortheads(h);
    h.erase(std::unique(h.begin(), h.end()), h.end());
    loginf *log = logentry(n);
    dos_stat st;
    if (!log || dos_stat_of(log->fname, &st) != 0 || st.isdir || !logopen(log)) continue;
    logs.push_back(n);
    size[n] = st.size;
    total += st.size;
  }
  // The logs cut into parts of one size, one a thread, up to one a processor.
  int k = run.nworkers;
  if (!k) k = static_cast<int>(std::max(1L, std::min<long>(std::min(worker_cpus(), WORKERSMAX), total / PASSPART)));
  long per = total / k + 1, filled = 0;
  std::vector<spart> parts;
  std::vector<std::vector<size_t>> share(k);
  std::vector<char> unopened(MAXLOG + 1);
  for (int n : logs)
    for (long at = 0; at < size[n];) {
      int w = static_cast<int>(std::min<long>(filled / per, k - 1));
      long to = std::min(size[n], (static_cast<long>(w) + 1) * per - filled + at);
      if (to <= at) to = size[n];
      // The last part of a log runs to its end, however it grew.
      share[w].push_back(parts.size());
      // Each part reads through a file of its own: nothing is shared
      // between the threads but what they only read.
      hfile *f = hf_open(logentry(n)->fname, "rb");
      // The search then reads the log's messages one by one, but the
      // failure still counts: the reason is said once, with the log.
      if (!f && !unopened[n]) syserr(logentry(n)->fname);
      if (!f) unopened[n] = 1;
      parts.push_back({n, at, to >= size[n] ? LONG_MAX : to, f, 0, {}, false});
      filled += to - at;
      at = to;
    }
  auto work = [&](int w) {
    for (size_t i : share[w]) {
      spart &p = parts[i];
      const std::vector<int32_t> &h = run.heads[p.logno];
      // The messages from the last that begins before the part to the last
      // that begins in it.
      auto lo = std::upper_bound(h.begin(), h.end(), p.from);
      if (lo != h.begin()) --lo;
      auto hi = p.to == LONG_MAX ? h.end() : std::upper_bound(h.begin(), h.end(), p.to);
      std::vector<int32_t> mine(lo, hi);
      p.first = static_cast<size_t>(lo - h.begin());
      p.keep.assign(mine.size(), 0);
      p.ok = p.f && passrange(run, p.f, p.from, p.to, mine, p.keep);
    }
  };
  std::vector<std::thread> threads;
  for (int w = 1; w < k; w++) threads.emplace_back(work, w);
  work(0);
  for (std::thread &t : threads) t.join();
  std::vector<char> failed(MAXLOG + 1);
  std::vector<std::vector<char>> keep(MAXLOG + 1);
  for (int n : logs) keep[n].assign(run.heads[n].size(), 0);
  for (const spart &p : parts) {
    hf_close(p.f);
    if (!p.ok) failed[p.logno] = 1;
    for (size_t i = 0; i < p.keep.size(); i++)
      if (p.keep[i]) keep[p.logno][p.first + i] = 1;
  }
  for (int n : logs) {
    logfclose(logentry(n));
    if (failed[n]) continue;
    run.toread -= static_cast<long>(run.heads[n].size());
    std::vector<int32_t> &h = run.heads[n];
    size_t j = 0;
    for (size_t i = 0; i < h.size(); i++)
      if (keep[n][i]) h[j++] = h[i];
    h.resize(j);
    h.shrink_to_fit();
    run.toread += static_cast<long>(j);
    run.passed[n] = 1;
  }
}

// The header's author is the name given, without regard to the case of its
// ASCII letters.
bool sameauthor(const char *author, const std::string &name) {
  std::string a = author, b = name;
  sjlower(a.data());
  sjlower(b.data());
  return a == b;
}

bool wanted(const srun &run, const msginf &m) {
  if (!run.from.empty() && !sameauthor(m.author, run.from)) return false;
  if (run.since > 0 || run.until < 99999999) {
    xdate d = normdate(m.date);
    int day = d.year * 10000 + (d.mon + 1) * 100 + d.mday;
    if (day < run.since || day > run.until) return false;
  }
  return true;
}

confctx *openconf(confinf *e) {
  char name[CPATHBUF];
  snprintf(name, sizeof name, "%s", e->name);
  ctx = copen(name, "r");
  return ctx;
}

// A topic whose index could not be read whole is not searched: the read
// said why.
bool unreadtopic(srun &run, confctx *c) {
  if (!c->unread) return false;
  c->unread = false;
  rclose(c);
  run.trouble = true;
  return true;
}

void searchjob(srun &run, const sjob &j) {
  readhold("kvarsearch");
  confctx *c = openconf(j.conf);
  roominf *r = c ? ropenslot(c, j.slot) : nullptr;
  readlet();
  if (!r || unreadtopic(run, c)) {
    if (!c && errno != ENOENT) run.trouble = true;
    cfree(c);
    return;
  }
  std::string cname = c->conf->name, tname = r->name;
  xtopic t{c, r, cname, tname, utf8(cname), utf8(tname), "", "", "", {}, 0};
  long found = 0;
  std::vector<shit> hits;
  for (int n = r->first; n <= r->last && n <= MAXMSGNO; n++) {
    // Asked to stop, the search ends after the message examined last.
    if (work_stop()) break;
    const idxent *e = ipos(c, n, 0);
    if (!e || !e->logno) continue;
    int logno = e->logno;
    // A log scanned after the search was planned holds messages the search
    // did not set out to read: they are left for the next search, not
    // taken for messages that cannot be read.
    if (logno <= MAXLOG && !run.usedlog[logno]) continue;
    advance(run);
    if (logno <= MAXLOG && run.badlog[logno]) continue;
    if (logno <= MAXLOG && run.passed[logno] && !mayhold(run, logno, e->hdrpos)) continue;
    msginf m{};
    hits.clear();
    // A message the pass gave a place has had the look at a whole message.
    bool looked = logno <= MAXLOG && run.passed[logno];
    int got = rgeti(c, &m, n) == RG_NONE ? SX_UNREAD : msgexamine(c, m, n, &run.pat, &run.looks, keephit, &hits, !looked);
    if (got == SX_UNREAD) {
      loginf *log = logentry(logno);
      if (log && log->fname[0] && log->fp)
        say(run, std::string(log->fname) + ": " + cname + "/" + tname + " #" + std::to_string(n) +
                     " is not where the index says; the log changed since it was scanned\n");
      else
        run.trouble = true;  // logopen said why
      continue;
    }
    if (hits.empty() || !wanted(run, m)) continue;
    found++;
    if (run.form == SF_MBOX) {
      if (found == 1) mboxformat.begin(t);
      msginf again{};
      if (rgetmsg(c, &again, n) == RM_READ) xputmsg(t, n, again);
    } else {
      puthits(run, cname, tname, n, m, hits);
    }
  }
  if (run.form == SF_MBOX && found) mboxformat.end(t);
  if (run.form == SF_COUNT && found) run.out += cname + "/" + tname + ": " + std::to_string(found) + "\n";
  run.hits += found;
  rclose(c);
  cfree(c);
}

// ---------------------------------------------------------------------------
// What to search: every conference, or the conferences and topics named,
// abbreviated as for "join".

void notfound(srun &run, const std::string &word) {
  hf_printf(hf_err, "%s という会議/分科会はありません。\n", word.c_str());
  run.trouble = true;
}

void choose(srun &run) {
  for (const std::string &w : run.words) {
    char cn[CONFNAMEMAX + 1];
    namecopy(cn, sizeof cn, w.c_str(), '/');
    confinf *e = cn[0] ? findconf(cn, "r") : nullptr;
    if (!e || e == &conftab[confcount]) {
      notfound(run, w);
      continue;
    }
    schoice *ch = nullptr;
    for (schoice &c : run.chosen)
      if (c.conf == e) ch = &c;
    if (!ch) {
      run.chosen.push_back({e, false, {}});
      ch = &run.chosen.back();
    }
    size_t slash = w.find('/');
    char tn[TOPICNAMEMAX + 1] = "";
    if (slash != std::string::npos) namecopy(tn, sizeof tn, w.c_str() + slash + 1, 0);
    if (tn[0]) ch->topics.push_back(tn);
    else ch->all = true;
  }
}

// The topics of a conference in the order "show all" lists them.
void planconf(srun &run, confinf *e, const schoice *ch) {
  confctx *c = openconf(e);
  if (!c) return;
  std::vector<int> slots;
  for (int s = 0; s < MAXROOM && c->rooms[s].name[0]; s++) slots.push_back(s);
  if (ch && !ch->all) {
    std::vector<int> want;
    for (const std::string &n : ch->topics) {
      roominf *r = rlookup(c, n.c_str());
      if (!r) {
        notfound(run, std::string(e->name) + "/" + n);
        continue;
      }
      want.push_back(static_cast<int>(r - c->rooms));
    }
    std::erase_if(slots, [&](int s) { return std::find(want.begin(), want.end(), s) == want.end(); });
  }
  for (int s : slots) {
    roominf *r = ropenslot(c, s);
    if (!r || unreadtopic(run, c)) continue;
    sjob j{e, s, r->name, 0};
    for (int n = r->first; n <= r->last && n <= MAXMSGNO; n++) {
      const idxent *x = ipos(c, n, 0);
      if (!x || !x->logno) continue;
      j.count++;
      if (x->logno <= MAXLOG) {
        run.usedlog[x->logno] = 1;
        run.heads[x->logno].push_back(x->hdrpos);
      }
    }
    if (j.count) {
      run.captured += j.count;
      run.jobs.push_back(j);
    }
    rclose(c);
  }
  cfree(c);
}

// Every log the search needs, opened once before any message is read: each
// that cannot be is named once with the reason, and an archived one is
// extracted, or asked for, once.
void trylogs(srun &run) {
  for (int n = 1; n <= MAXLOG; n++) {
    if (!run.usedlog[n]) continue;
    loginf *log = logentry(n);
    if (!log || !log->fname[0]) {
      hf_printf(hf_err, "log %d: not in the log table\n", n);
      run.badlog[n] = 1;
      run.trouble = true;
      continue;
    }
    if (logopen(log)) {
      logfclose(log);
      continue;
    }
    if (log->arcstate == ARC_REFUSED && log->arcname[0])
      hf_printf(hf_err, "%s: %s (packed in %s, not extracted)\n", log->fname, errtext(ENOENT), log->arcname);
    run.badlog[n] = 1;
    run.trouble = true;
  }
}

// ---------------------------------------------------------------------------
// Workers: the topics shared out to copies of the program, each writing
// what it finds into a file of its own, which the program copies out in the
// order of the topics.  Lines on its pipe:
//   n COUNT          that many more messages examined
//   t JOB FROM TO    the output of a topic, bytes FROM to TO of its file
//   e TEXT           a problem, to be said once
//   s HITS TROUBLE   its counts, at its end

struct sworker {
  srun *run;
  std::vector<int> share;
  std::string path;  // its file
  hfile *file;
};

void tell(srun &run, const std::string &line) { worker_say(run.tellfd, line.data(), line.size()); }

int runworker(void *arg, int fd) {
  sworker &w = *static_cast<sworker *>(arg);
  srun &run = *w.run;
  run.tellfd = fd;
  run.hits = 0;
  run.trouble = false;
  run.dest = w.file;
  if (run.form == SF_MBOX) xset.onefile = w.file;
  for (int i : w.share) {
    if (work_stop()) break;
    long from = hf_tell(w.file);
    searchjob(run, run.jobs[i]);
    flushout(run);
    if (hf_flush(w.file) != 0) {
      syserr(cs_from_host(w.path).c_str());
      return ST_TROUBLE;
    }
    tell(run, "t " + std::to_string(i) + " " + std::to_string(from) + " " + std::to_string(hf_tell(w.file)) + "\n");
  }
  tell(run, "n " + std::to_string(run.sincebar) + "\n");
  if (hf_readfails()) run.trouble = true;
  tell(run, "s " + std::to_string(run.hits) + " " + std::to_string(run.trouble ? 1 : 0) + "\n");
  logclose(CL_ALL);
  return 0;
}

// The file a worker writes, opened to be copied out: the hits it will hold
// are lost when it cannot be, and that is said with its name.
hfile *openshare(const std::string &path) {
  hfile *f = hf_open_host(path, "rb");
  if (!f) syserr(cs_from_host(path).c_str());
  return f;
}

// Copies the output of one topic that a worker wrote.
void copyone(srun &run, const sdone &d, std::vector<hfile *> &readers, hfile *final) {
  if (d.to <= d.from) return;
  hfile *f = d.worker >= 0 ? readers[d.worker] : nullptr;
  if (!f || hf_seek(f, d.from) != 0) {
    run.trouble = true;
    return;
  }
  if (run.progress && final == hf_out && hf_tty(hf_out)) wipeprogress(run);
  static char buf[OUTPIECE];
  for (long left = d.to - d.from; left > 0;) {
    size_t got = hf_read(buf, static_cast<size_t>(std::min<long>(left, sizeof buf)), f);
    if (got == 0) {
      run.trouble = true;
      return;
    }
    hf_write(buf, got, final);
    left -= static_cast<long>(got);
  }
}

void heard(srun &run, std::vector<sdone> &done, int w, const std::string &line) {
  const char *p = line.c_str() + 2;
  char *end;
  long a = strtol(p, &end, 10);
  switch (line[0]) {
    case 'n':
      run.shown += a;
      showprogress(run);
      break;
    case 'e':
      say(run, std::string(p) + "\n");
      break;
    case 't':
      if (a >= 0 && a < static_cast<long>(done.size())) {
        done[a].done = true;
        done[a].worker = w;
        done[a].from = strtol(end, &end, 10);
        done[a].to = strtol(end, nullptr, 10);
      }
      break;
    case 's':
      run.hits += a;
      if (strtol(end, nullptr, 10)) run.trouble = true;
      break;
  }
}

// What the program does with its workers' lines while they search.
struct slisten {
  srun &run;
  std::vector<sdone> &done;
  std::vector<hfile *> &readers;
  hfile *final;
  size_t next = 0;  // the first topic not yet written
};

void listenline(void *arg, int w, const std::string &line) {
  slisten &l = *static_cast<slisten *>(arg);
  heard(l.run, l.done, w, line);
}

// The topics in their order, as soon as each is done.
void listenafter(void *arg) {
  slisten &l = *static_cast<slisten *>(arg);
  for (; l.next < l.done.size() && l.done[l.next].done; l.next++) copyone(l.run, l.done[l.next], l.readers, l.final);
}

// True when the topics were searched by workers; false when the program is
// to search them itself.
bool runworkers(srun &run, hfile *final) {
  int k = run.nworkers ? run.nworkers : std::min(worker_cpus(), WORKERSMAX);
  // A copy of the program costs about as much as reading some hundreds of
  // messages, or going through some ten thousand entries of the topics'
  // indexes: a search with little of either is done by the program alone.
  if (!run.nworkers) k = static_cast<int>(std::min<long>(k, (run.toread + run.captured / 64) / READSPERWORKER));
  if (k > static_cast<int>(run.jobs.size())) k = static_cast<int>(run.jobs.size());
  if (k <= 1) return false;
  std::vector<long> sizes;
  for (const sjob &j : run.jobs) sizes.push_back(j.count);
  std::vector<std::vector<int>> shares = worker_shares(sizes, k);
  std::vector<sworker> sw(k);
  for (int w = 0; w < k; w++) sw[w].share = shares[w];
  std::vector<hfile *> readers(k, nullptr);
  for (int w = 0; w < k; w++) {
    sw[w].run = &run;
    sw[w].file = hf_temp(sw[w].path);
    if (!sw[w].file) {
      // No file to be had: the program searches alone.
      for (int v = 0; v < w; v++) {
        hf_close(sw[v].file);
        hf_unlink_host(sw[v].path);
      }
      return false;
    }
  }
  std::vector<worker> ws(k);
  std::vector<sdone> done(run.jobs.size());
  logclose(CL_ALL);  // a copy must not read through the program's open files
  for (int w = 0; w < k; w++) {
    if (worker_start(ws[w], runworker, &sw[w])) {
      readers[w] = openshare(sw[w].path);
      continue;
    }
    // No copy to be had: the program does that part itself, in order.
    for (int i : sw[w].share) {
      if (work_stop()) break;
      long from = hf_tell(sw[w].file);
      hfile *keep = run.dest;
      run.dest = sw[w].file;
      if (run.form == SF_MBOX) xset.onefile = sw[w].file;
      searchjob(run, run.jobs[i]);
      flushout(run);
      run.dest = keep;
      hf_flush(sw[w].file);
      done[i] = {true, w, from, hf_tell(sw[w].file)};
    }
    readers[w] = openshare(sw[w].path);
  }
  for (int w = 0; w < k; w++)
    if (readers[w]) hf_unlink_host(sw[w].path);  // gone with the program, however it ends
  slisten l{run, done, readers, final};
  worker_listen(ws.data(), k, listenline, listenafter, &l);
  for (worker &w : ws) {
    if (w.pid < 0) continue;
    int st = worker_wait(w);
    if (st != 0) {
      hf_printf(hf_err, "kvarsearch: a worker ended with status %d\n", st);
      run.trouble = true;
    }
  }
  // Stopped, what the workers found before the stop is written all the same.
  for (; l.next < done.size(); l.next++)
    if (done[l.next].done) copyone(run, done[l.next], readers, final);
  for (int w = 0; w < k; w++) {
    if (readers[w]) hf_close(readers[w]);
    hf_close(sw[w].file);
    if (!readers[w]) hf_unlink_host(sw[w].path);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Options.

std::string optvalue(const std::vector<std::string> &args, size_t &i) {
  if (args[i].size() > 2) return args[i].substr(2);
  if (i + 1 < args.size()) return args[++i];
  hf_printf(hf_err, "kvarsearch: %s needs a value\n", args[i].c_str());
  usage(ST_TROUBLE);
}

bool starts(const std::string &a, const char *prefix, std::string &value) {
  size_t n = strlen(prefix);
  if (a.compare(0, n, prefix) != 0) return false;
  value = a.substr(n);
  return true;
}

void options(srun &run, int argc, char **argv) {
  std::vector<std::string> raw, args;
  for (int i = 1; i < argc; i++) {
    raw.push_back(argv[i]);
    args.push_back(cs_from_host(argv[i]));
  }
  bool exact = false, havepattern = false, optsdone = false;
  std::string pattern, v;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string &a = args[i];
    if (optsdone || a.empty() || a[0] != '-' || a == "-") {
      if (!havepattern) {
        pattern = a;
        havepattern = true;
      } else {
        run.words.push_back(a);
      }
      continue;
    }
    if (a == "--") {
      optsdone = true;
    } else if (a == "--help") {
      usage(0);
    } else if (a == "--version") {
      hf_puts(VERSION, hf_out);
      host_exit(0);
    } else if (a == "-e" || a == "--exact") {
      exact = true;
    } else if (a == "-l") {
      run.form = SF_LIST;
    } else if (a == "-c") {
      run.form = SF_COUNT;
    } else if (a == "--json") {
      run.form = SF_JSON;
    } else if (a == "--no-wait") {
      readwait = false;
    } else if (starts(a, "--mbox=", v)) {
      if (v.empty()) {
        hf_puts("kvarsearch: --mbox= names no file\n", hf_err);
        usage(ST_TROUBLE);
      }
      run.form = SF_MBOX;
      run.mboxpath = raw[i].substr(7);
    } else if (starts(a, "--from=", v)) {
      run.from = v;
    } else if (starts(a, "--since=", v) || starts(a, "--until=", v)) {
      int y, m, d;
      if (!parseday(v, y, m, d)) {
        hf_printf(hf_err, "kvarsearch: %s: the day is YYYY-MM-DD\n", a.c_str());
        usage(ST_TROUBLE);
      }
      (a[2] == 's' ? run.since : run.until) = y * 10000 + m * 100 + d;
    } else if (a == "--color" || a == "--colour" || starts(a, "--color=", v) || starts(a, "--colour=", v)) {
      if (a.find('=') == std::string::npos) v = "auto";
      if (v == "auto") run.colour = SC_AUTO;
      else if (v == "always") run.colour = SC_ALWAYS;
      else if (v == "never") run.colour = SC_NEVER;
      else {
        hf_printf(hf_err, "kvarsearch: %s: WHEN is auto, always or never\n", a.c_str());
        usage(ST_TROUBLE);
      }
    } else if (starts(a, "--zone=", v)) {
      if (!parsezone(v, xset.zone)) {
        hf_printf(hf_err, "kvarsearch: %s: the zone is +HHMM or -HHMM\n", a.c_str());
        usage(ST_TROUBLE);
      }
    } else if (a[1] == 'j' || a[1] == 'J') {
      std::string n = optvalue(args, i);
      char *end;
      long k = strtol(n.c_str(), &end, 10);
      if (*end || k < 1 || k > 64) {
        hf_printf(hf_err, "kvarsearch: -j %s: the workers are a number from 1 to 64\n", n.c_str());
        usage(ST_TROUBLE);
      }
      run.nworkers = static_cast<int>(k);
    } else if (isoptword(a)) {
      setopt(a.c_str());
    } else {
      hf_printf(hf_err, "kvarsearch: unknown option %s\n", a.c_str());
      usage(ST_TROUBLE);
    }
  }
  if (!havepattern || pattern.empty()) {
    hf_puts("kvarsearch: no pattern to look for\n", hf_err);
    usage(ST_TROUBLE);
  }
  run.srch = (exact ? "'" : " ") + pattern;
}

}  // namespace

// ---------------------------------------------------------------------------

std::vector<std::pair<size_t, size_t>> hitspans(const char *line, const srchpat *p) {
  std::vector<std::pair<size_t, size_t>> spans;
  std::string l = line;
  bool fold = p->fold;
  // Characters begin where the folded comparison pairs bytes; the exact one
  // compares every byte.
  auto next = [&](size_t i) -> size_t {
    return i + (fold && sjlead(static_cast<unsigned char>(l[i])) && i + 1 < l.size() ? 2 : 1);
  };
  auto holds = [&](size_t from, size_t to) { return ustrstr(l.substr(from, to - from).c_str(), p) != 0; };
  for (size_t i = 0; i < l.size();) {
    // The first place where an occurrence ends, and the last beginning of
    // one that ends there.
    size_t to = i;
    do to = next(to);
    while (to < l.size() && !holds(i, to));
    if (!holds(i, to)) break;
    size_t from = i;
    while (next(from) < to && holds(next(from), to)) from = next(from);
    spans.push_back({from, to});
    i = to;
  }
  return spans;
}

void jsonstr(std::string &out, std::string_view s) {
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char b[8];
          snprintf(b, sizeof b, "\\u%04x", c);
          out += b;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

bool parseday(std::string_view s, int &year, int &mon, int &mday) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return false;
  auto num = [&](size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; i++) v = v * 10 + (s[i] - '0');
    return v;
  };
  year = num(0, 4);
  mon = num(5, 2);
  mday = num(8, 2);
  static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return mon >= 1 && mon <= 12 && mday >= 1 && mday <= days[mon - 1];
}

int search_main(int argc, char **argv) {
  term_init();
  term_size_hook(follow_size);
  logmissing = logextract;
  prerun = rrelease;
  postrun = rreload;
  std::string prog = dos_progpath(argv[0]);
  size_t cut = prog.find_last_of("\\:");
  readcfg((prog.substr(0, cut == std::string::npos ? 0 : cut + 1) + "KVAR").c_str());
  static srun run;
  options(run, argc, argv);
  run.progress = err_is_tty();
  run.usedlog.assign(MAXLOG + 1, 0);
  run.badlog.assign(MAXLOG + 1, 0);
  run.heads.assign(MAXLOG + 1, {});
  run.passed.assign(MAXLOG + 1, 0);
  if (run.colour == SC_ALWAYS) run.highlight = true;
  else if (run.colour == SC_AUTO) {
    std::string no;
    run.highlight = hf_tty(hf_out) && !(env_get("NO_COLOR", no) && !no.empty());
  }
  if (run.form != SF_LINES) run.highlight = false;

  // Any number of readers share the index directory, and take turns with
  // the kvar that rewrites its tables; the plan is made in one turn.
  readhold("kvarsearch");
  char path[96];
  snprintf(path, sizeof path, "%s!KVARCNF.DAT", settings.idxdir);
  if (!dos_exists(path)) {
    errno = ENOENT;
    syserr(path);
    host_exit(ST_NOINDEX);
  }
  if (run.form == SF_MBOX && host_within(run.mboxpath, settings.idxdir)) {
    hf_printf(hf_err, "kvarsearch: %s is in the index directory %s; choose another file\n",
              cs_from_host(run.mboxpath).c_str(), settings.idxdir);
    host_exit(ST_TROUBLE);
  }
  unreadstatus = ST_NOINDEX;  // a table that cannot be read whole is no index
  getloginf();
  confquiet = true;  // standard error is for trouble alone
  loadallconf();
  if (!run.words.empty()) choose(run);
  for (int i = 0; i < confcount; i++) {
    confinf *e = &conftab[i];
    const schoice *ch = nullptr;
    for (const schoice &c : run.chosen)
      if (c.conf == e) ch = &c;
    if (!run.words.empty() && !ch) continue;
    planconf(run, e, ch);
  }
  readlet();
  trylogs(run);

  srchprepare(&run.pat, run.srch.c_str());
  looksprepare(&run.looks, &run.pat);
  passlogs(run);
  hfile *final = run.form == SF_JSON ? hf_out_bytes() : hf_out;
  hfile *mbox = nullptr;
  if (run.form == SF_MBOX) {
    mbox = hf_open_host(run.mboxpath, "wb");
    if (!mbox) {
      syserr(cs_from_host(run.mboxpath).c_str());
      host_exit(ST_TROUBLE);
    }
    final = mbox;
  }
  run.dest = final;
  xset.onefile = mbox;
  showprogress(run);
  if (!runworkers(run, final)) {
    for (const sjob &j : run.jobs) {
      if (work_stop()) break;
      searchjob(run, j);
      flushout(run);
    }
  }
  flushout(run);
  srchrelease(&run.pat);
  logclose(CL_ALL);
  if (!work_stop()) logcleanup();
  wipeprogress(run);
  if (mbox && hf_close(mbox) != 0) {
    syserr(cs_from_host(run.mboxpath).c_str());
    run.trouble = true;
  }
  if (mbox) hf_printf(hf_err, "%ld messages written to %s.\n", run.hits, cs_from_host(run.mboxpath).c_str());
  if (hf_readfails()) run.trouble = true;
  if (work_stop()) host_exit(ST_STOPPED);
  host_exit(run.trouble ? ST_TROUBLE : run.hits ? ST_HIT : ST_NONE);
}
