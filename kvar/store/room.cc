#include "store/room.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "logfile/logfile.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/host.h"
#include "platform/names.h"
#include "state/curpos.h"
#include "state/idxchange.h"
#include "state/msginf.h"
#include "state/redir.h"
#include "state/settings.h"
#include "store/conf.h"
#include "store/confinf.h"
#include "store/index.h"
#include "platform/sjis.h"

confctx *ctx;
void (*idxwriting)(bool made);

namespace {

constexpr int CNFLINEMAX = 79;  // characters of a topic file line that count
constexpr int TRYROOMS = 26;    // the practice conference: one topic per letter
constexpr int TRYQQ = 16;       // its slot "q" is named "qq" and listed first

bool istry(const confctx *c) { return strcmp(c->conf->name, "try") == 0; }

uint8_t tryorder(int slot) {
  if (slot == TRYQQ) return 1;
  return static_cast<uint8_t>(slot < TRYQQ ? slot + 2 : slot + 1);
}

void cnfpath(const confctx *c, char *buf, int size) {
  snprintf(buf, size, "%s%s.CNF", settings.idxdir, c->stem);
}

// A number of a topic file line; the line may end anywhere, and values far
// out of range are saturated rather than undefined.
bool numfield(const char *&p, long &v) {
  while (*p == ' ' || *p == '\t') p++;
  char *end;
  long x = strtol(p, &end, 10);
  if (end == p) return false;
  v = x;
  p = end;
  return true;
}

bool wordfield(const char *&p, char *word, int size) {
  while (*p == ' ' || *p == '\t') p++;
  int n = 0;
  while (*p && *p != ' ' && *p != '\t') {
    if (n < size - 1) word[n++] = *p;
    p++;
  }
  word[n] = 0;
  return n > 0;
}

void setname(roominf *r, const char *word) { namecopy(r->name, sizeof r->name, word, 0); }

// False when the file could not be read to its end.
bool readcnf(confctx *c, hfile *f) {
  char line[CNFLINEMAX + 1];
  int order = 0, nslash = 0;
  while (tabline(f, line, sizeof line)) {
    const char *p = line + 1;
    char word[CNFLINEMAX + 1];
    if (line[0] == '#') {
      long no, pos = 0, lr = 0;
      if (!numfield(p, no) || !wordfield(p, word, sizeof word)) continue;
      if (numfield(p, pos)) numfield(p, lr);
      if (no < 0 || no >= MAXROOM) {
        hf_puts("copen: room No. invaild.\n", hf_err);
        continue;
      }
      if (order >= MAXROOM) {
        hf_puts("copen: Over topic table.\n", hf_err);
        continue;
      }
      roominf *r = &c->rooms[no];
      r->no = static_cast<uint8_t>(no);
      r->order = static_cast<uint8_t>(++order);
      setname(r, word);
      // A position that cannot be right reads the file from its start,
      // which finds the same run, only more slowly.
      r->idxpos = pos > 0 && pos <= INT32_MAX ? static_cast<int32_t>(pos) : 0;
      r->lastread = static_cast<uint16_t>(lr);
    } else if (line[0] == '/') {
      if (!wordfield(p, word, sizeof word)) continue;
      if (nslash >= MAXROOM || order >= MAXROOM) {
        hf_puts("copen: Over topic table.\n", hf_err);
        continue;
      }
      long v[3] = {0, 0, 0};
      for (long &x : v)
        if (!numfield(p, x)) break;
      int slot = nslash++;
      roominf *r = &c->rooms[slot];
      r->no = static_cast<uint8_t>(slot);
      r->order = static_cast<uint8_t>(++order);
      setname(r, word);
      if (v[0]) r->count = static_cast<uint16_t>(v[0]);
      if (v[1]) r->first = static_cast<uint16_t>(v[1]);
      if (v[2]) r->last = static_cast<uint16_t>(v[2]);
    }
  }
  return !hf_error(f);
}

void filltry(confctx *c) {
  for (int i = 0; i < TRYROOMS; i++) {
    roominf *r = &c->rooms[i];
    if (!r->name[0]) {
      if (i == TRYQQ)
        snprintf(r->name, sizeof r->name, "qq");
      else
        snprintf(r->name, sizeof r->name, "%c", 'a' + i);
    }
    r->no = static_cast<uint8_t>(i);
    r->order = tryorder(i);
  }
}

// The index directory this run has already found or made: a conference
// opened after the first need not look again.
char madedir[sizeof settings.idxdir];
bool madeonce;

void mkidxdir() {
  if (madeonce && strcmp(madedir, settings.idxdir) == 0) return;
  char dir[sizeof settings.idxdir];
  snprintf(dir, sizeof dir, "%s", settings.idxdir);
  size_t n = strlen(dir);
  bool made = false;
  if (n > 1 && dir[n - 1] == '\\' && dir[n - 2] != ':') dir[n - 1] = 0;
  dos_stat st;
  // An empty name is the current directory.
  if (n > 0 && dos_stat_of(dir, &st) != 0) {
    if (dos_mkdir(dir) == 0)
      made = true;
    else if (errno != EEXIST)
      syserr(dir);
  }
  if (idxwriting) idxwriting(made);
  snprintf(madedir, sizeof madedir, "%s", settings.idxdir);
  madeonce = true;
}

roominf *byorder(confctx *c, int order) {
  for (roominf &r : c->rooms)
    if (r.order == order) return &r;
  return nullptr;
}

// Topic names are matched whole first, so that a topic whose name begins
// another's (ch and chat) can still be chosen; only then as an abbreviation.
roominf *findroom(confctx *c, const char *t, bool prefix, bool bydisplay) {
  size_t len = strlen(t);
  for (int pass = 0; pass < (prefix ? 2 : 1); pass++) {
    for (int k = 0; k < MAXROOM; k++) {
      roominf *r = bydisplay ? byorder(c, k + 1) : &c->rooms[k];
      if (!r || !r->order) continue;
      if (pass == 0 ? strcmp(r->name, t) == 0 : strncmp(r->name, t, len) == 0) return r;
    }
  }
  return nullptr;
}

}  // namespace

void rclear(roominf *r, int which, int how) {
  int n = which < 0 ? MAXROOM : 1;
  for (int k = 0; k < n; k++, r++) {
    if (how <= 0) ifree(r);
    memset(r->blocks, 0, sizeof r->blocks);
    if (how >= 0) {
      r->no = 0;
      r->order = 0;
      r->name[0] = 0;
      r->lastread = 0;
      r->count = 0;
      r->first = NOFIRST;
      r->last = 0;
      r->idxpos = 0;
      r->state = IDX_NONE;
    }
  }
}

confctx *copen(char *name, const char *mode) {
  bool w = mode && mode[0] == 'w';
  if (confstate == TAB_UNLOADED) loadallconf();
  char cn[CONFNAMEMAX + 1];
  namecopy(cn, sizeof cn, name, '/');
  confinf *e = findconf(cn, w ? "w" : "r");
  bool added = false;
  if (e == &conftab[confcount]) {
    if (!w) {
      errno = ENOENT;
      return nullptr;
    }
    e = addconf(cn);
    added = true;
  }
  confctx *c = static_cast<confctx *>(far_alloc(sizeof(confctx), "room(122)copen"));
  c->conf = e;
  c->mode = w ? 'w' : 'r';
  c->cur = 0;
  c->refstart = 0;
  c->unread = false;
  c->ntree = 0;
  c->tree = nullptr;
  c->room = nullptr;
  snprintf(c->stem, sizeof c->stem, "%s", e->stem);
  if (w) mkidxdir();

  // In mode "w" the stored name is the given one, so the text never grows.
  const char *slash = strchr(name, '/');
  char rest[CPATHBUF];
  snprintf(rest, sizeof rest, "%s", slash ? slash : "");
  size_t room = w ? strlen(name) + 1 : CPATHBUF;
  snprintf(name, room, "%s%s", e->name, rest);

  rclear(&c->rooms[0], -1, 1);
  char path[96];
  cnfpath(c, path, sizeof path);
  hfile *f = e->nofiles ? nullptr : xfopen(path, "r");
  if (!f && e->nofiles) errno = ENOENT;
  // A new name may still find files that a run ended before its tables
  // were written left under its stem; they are read as any others.
  if (!f && errno == ENOENT && added) {
    char ip[96];
    snprintf(ip, sizeof ip, "%s%s.IDX", settings.idxdir, c->stem);
    e->nofiles = !dos_exists(ip);
    errno = ENOENT;
  }
  if (!f && errno != ENOENT) {
    // A topic file that is there but cannot be opened: its topics are
    // unknown, not none.
    rclear(&c->rooms[0], -1, -1);
    int err = errno;
    far_free(c);
    errno = err;
    return nullptr;
  }
  if (f) {
    // Topics read in part would be written back as all there are, and the
    // messages of the others filed under the wrong ones.
    bool whole = readcnf(c, f);
    int err = hf_error(f) ? EIO : 0;
    if (hf_close(f) != 0) err = errno;
    if (!whole || err) {
      rclear(&c->rooms[0], -1, -1);
      far_free(c);
      errno = err ? err : EIO;
      return nullptr;
    }
  }
  if (istry(c)) filltry(c);
  return c;
}

namespace {

// Why the reading positions of a conference opened for reading could not
// be saved, 0 while they could.
int posfail;

std::string cnftext(const confctx *c) {
  std::string t = "!";
  t += c->conf->name;
  t += "\r\n";
  for (int o = 1; o <= MAXROOM; o++) {
    for (const roominf &r : c->rooms) {
      if (!r.order) break;
      if (r.order != o) continue;
      char line[CNFLINEMAX + 8];
      snprintf(line, sizeof line, "#%02d %-16s %06ld %05d\r\n", r.no, r.name,
               static_cast<long>(r.idxpos), r.lastread);
      t += line;
      break;
    }
  }
  return t;
}

}  // namespace

int cclose(confctx *c) {
  if (!c) return 0;
  // A failure below ends the program, whose write-back must not close this
  // conference a second time.
  if (ctx == c) ctx = nullptr;
  if (c->room) rclose(c);
  // From here on its files may be on the disk; its topic file is not
  // there yet, so nothing there can already hold it.
  bool fresh = c->conf->nofiles;
  c->conf->nofiles = false;
  if (c->unread) {
    cfree(c);
    return -1;
  }
  // The index and its topic file change as one.  A conference opened for
  // reading saves only its reading positions, which change nothing a
  // reader relies on: its topic file is replaced whole without a turn.
  std::optional<idxchange> change;
  if (c->mode != 'r') change.emplace();
  // Topics filed at once leave the mark of their conference to this: a
  // topic changed in memory, or parked in its temporary file, has changes
  // the index file does not hold yet.
  for (const roominf &r : c->rooms)
    if (c->mode != 'r' && r.state >= IDX_PARKED) c->conf->state = CONF_CHANGED;
  // A failed rebuild keeps the mark, and the parked indexes with it, for the
  // next close of this conference in this run.
  if (c->mode != 'r' && c->conf->state == CONF_CHANGED && irebuild(c) == 0) c->conf->state = CONF_CLEAN;
  char path[96];
  cnfpath(c, path, sizeof path);
  std::string text = cnftext(c);
  if (!fresh && hf_holds(path, text)) return cfree(c);
  // A conference opened for reading has only its reading positions to
  // save: an index on a disk that cannot be written is still read, and
  // what could not be kept is said once, at the end.
  bool reading = c->mode == 'r';
  hfile *f = reading ? hf_open(path, "wbR") : xfopen(path, "wbR");
  bool ok = f != nullptr;
  if (f) hf_write(text.data(), text.size(), f);
  if (f && hf_close(f) != 0) ok = false;
  if (!ok && reading) {
    if (!posfail) posfail = errno ? errno : EIO;
  } else if (!ok) {
    if (f || errno == ENOENT) syserr(path);  // xfopen reported any other reason
    host_exit(1);
  }
  return cfree(c);
}

bool posunsaved() {
  if (!posfail) return false;
  hf_printf(hf_err, "%s: reading positions not saved: %s\n", settings.idxdir, errtext(posfail));
  bool unwritable = posfail == EROFS || posfail == EACCES || posfail == EPERM;
  posfail = 0;
  return !unwritable;
}

int cfree(confctx *c) {
  if (!c) return 0;
  if (ctx == c) ctx = nullptr;
  if (c->room) rclose(c);
  // From here on its files may be on the disk.
  c->conf->nofiles = false;
  rclear(&c->rooms[0], -1, -1);
  if (c->tree) far_free(c->tree);
  far_free(c);
  return 1;
}

roominf *rlookup(confctx *c, const char *t) { return c && t[0] ? findroom(c, t, true, false) : nullptr; }

roominf *ropenslot(confctx *c, int slot) {
  if (!c || slot < 0 || slot >= MAXROOM) return nullptr;
  if (c->room) rclose(c);
  roominf *r = &c->rooms[slot];
  itmpname(c, slot);
  c->room = r;
  iload(c);
  c->cur = r->lastread;
  c->refstart = 0;
  settings.extract_now = settings.extract;
  return r;
}

roominf *ropen(confctx *c, const char *name) {
  if (!c) return nullptr;
  if (c->room) rclose(c);
  int slot = rslot(c, name, false);
  return slot < 0 ? nullptr : ropenslot(c, slot);
}

int rslot(confctx *c, const char *name, bool probe) {
  bool w = c->mode != 'r';
  char t[TOPICNAMEMAX + 1] = "";
  const char *slash = name ? strchr(name, '/') : nullptr;
  if (slash) namecopy(t, sizeof t, slash + 1, 0);
  roominf *r = nullptr;
  if (t[0] && istry(c)) {
    if (t[0] >= 'a' && t[0] <= 'z') {
      int i = t[0] - 'a';
      roominf *s = &c->rooms[i];
      if (strncmp(s->name, t, strlen(t)) == 0) {
        r = s;
      } else if (w && probe) {
        return RTAKES;
      } else if (w) {
        rclear(s, 0, 0);
        snprintf(s->name, sizeof s->name, "%s", t);
        s->no = static_cast<uint8_t>(i);
        s->order = tryorder(i);
        r = s;
      }
    }
  } else if (t[0]) {
    // A scan files a message under its topic's exact name: an abbreviation
    // would put the messages of a new topic into an older one.
    r = findroom(c, t, !w, false);
    if (!r && w) {
      int top = 0;
      for (const roominf &s : c->rooms)
        if (s.order > top) top = s.order;
      for (int i = 0; i < MAXROOM && !r; i++) {
        roominf *s = &c->rooms[i];
        if (s->order) continue;
        rclear(s, 0, 0);
        s->no = static_cast<uint8_t>(i);
        s->order = static_cast<uint8_t>(top + 1);
        snprintf(s->name, sizeof s->name, "%s", t);
        r = s;
      }
    }
  }
  if (!r && !w) r = rselect(c);
  return r ? static_cast<int>(r - c->rooms) : -1;
}

roominf *rselect(confctx *c) {
  if (!c || !byorder(c, 1)) return nullptr;
  static const char heading[] = "分科会は：";
  hf_puts(heading, hf_err);
  int col = static_cast<int>(strlen(heading));
  for (int o = 1; o <= MAXROOM; o++) {
    roominf *r = byorder(c, o);
    if (!r) break;
    int len = static_cast<int>(strlen(r->name));
    if (col + len > settings.width - 4) {
      hf_puts("\n", hf_err);
      col = 0;
    }
    hf_printf(hf_err, "'%s'%s", r->name, byorder(c, o + 1) ? ", " : ".\n");
    col += len + 2 + 2;
  }
  for (;;) {
    hf_puts("分科会？", hf_err);
    char line[CNFLINEMAX + 1];
    if (line_read(line, sizeof line) < 0) {
      hf_puts("\n", hf_err);  // the end of input cancels the choice
      return nullptr;
    }
    if (!line[0]) return byorder(c, 1);
    sjlower(line);
    roominf *r = findroom(c, line, true, true);
    if (r) return r;
  }
}

int rclose(confctx *c) {
  if (!c || !c->room) return 0;
  roominf *r = c->room;
  r->lastread = c->cur;
  // The index of a conference open for writing stays in memory for the
  // scan's return and the rebuild when there is room; otherwise a changed
  // one is parked in its file.  One that cannot be parked (a full disk)
  // stays in memory too: the rebuild writes it, or fails and keeps the log
  // to be read again.
  if (c->mode != 'r' && (ikeep() || (r->state == IDX_CHANGED && isave(c) != 0))) {
    c->room = nullptr;
  } else {
    ifree(r);
  }
  if (c->tree) {
    far_free(c->tree);
    c->tree = nullptr;
  }
  c->ntree = 0;
  settings.extract_now = settings.extract;
  c->room = nullptr;
  return 1;
}

void listconf(int detail) {
  hfile *out = redir ? redir : hf_out;
  if (confstate == TAB_UNLOADED) loadallconf();
  if (confcount == 0) return;
  if (detail == 0) {
    int cols = settings.width / 16;
    if (cols < 1) cols = 1;  // a window narrower than one column gets one
    int rows = (confcount + cols - 1) / cols;
    hf_puts("conf list :\n", out);
    for (int r = 0; r < rows; r++) {
      for (int c = 0; c < cols; c++) {
        int i = rows * c + r;
        const char *nm = i < confcount ? conftab[i].name : "";
        if (c < cols - 1)
          hf_printf(out, "%-15s ", nm);
        else
          hf_printf(out, "%s\n", nm);
      }
    }
    return;
  }
  for (int i = 0; i < confcount; i++) {
    hf_printf(out, "会議: %s\n", conftab[i].name);
    char nm[CPATHBUF];
    snprintf(nm, sizeof nm, "%s", conftab[i].name);
    confctx *c = copen(nm, "r");
    if (!c) continue;
    for (int s = 0; s < MAXROOM && c->rooms[s].name[0]; s++) {
      roominf *r = ropenslot(c, s);
      if (!r) break;
      hf_printf(out, "        %16s %5d/%-5d\n", r->name, r->count, r->last);
      rclose(c);
    }
    cclose(c);
  }
}

namespace {

bool hastopics(const confctx *c) {
  for (const roominf &r : c->rooms)
    if (r.order) return true;
  return false;
}

}  // namespace

namespace {

// Opens the conference and topic of name; 2 when a topic is current after
// it, else 1.  The notice and the fresh reading state are the caller's.
int join_as(const char *name);

// A topic joined anew: the service's notice, and reading starts over.
void joined() {
  roominf *r = ctx->room;
  hf_printf(hf_err, "%s/%s に参加。%d 個のメッセージがあります。\n", ctx->conf->name, r->name,
            r->count);
  if (ctx->cur < 1) ctx->cur = static_cast<uint16_t>(r->first - 1);
  memset(curpos.hist, 0, sizeof curpos.hist);
  curpos.dir = DIR_FORWARD;
  curpos.ref = 0;
}

}  // namespace

int joinconf(const char *name) {
  int lv = join_as(name);
  if (lv == 2) joined();
  return lv;
}

int rejoin(const char *name, const char *topic) {
  int lv = join_as(name);
  // The topic is gone from the edited file: what is joined instead is new.
  if (lv == 2 && strcmp(ctx->room->name, topic) != 0) joined();
  return lv;
}

namespace {

int join_as(const char *name) {
  if (!name || !name[0]) return 1;
  char want[CONFNAMEMAX + 1];
  namecopy(want, sizeof want, name, '/');
  if (want[0] && ctx && strcmp(want, ctx->conf->name) == 0) {
    rclose(ctx);
    ropen(ctx, name);
  } else {
    if (ctx) {
      rclose(ctx);
      cclose(ctx);
      ctx = nullptr;
    }
    char buf[CPATHBUF];
    snprintf(buf, sizeof buf, "%s", name);
    confctx *c = copen(buf, "r");
    if (!c && errno == ENOENT) {
      hf_printf(hf_err, "%s という会議/分科会はありません。\n", name);
    } else {
      ctx = c;
      ropen(ctx, buf);
    }
  }
  if (!ctx) return 1;
  if (!ctx->room) {
    // A conference without a single topic has nothing to choose from.
    if (!hastopics(ctx)) hf_printf(hf_err, "%s という会議/分科会はありません。\n", name);
    return 1;
  }
  curmsg.log = nullptr;
  curmsg.preview[0] = 0;
  return 2;
}

}  // namespace

bool rrelease() {
  if (!ctx || !ctx->room || ctx->room->state >= IDX_CHANGED) return false;
  ifree(ctx->room);
  return true;
}

void rreload() {
  if (ctx && ctx->room) iload(ctx);
}
