#include "store/index.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "logfile/logfile.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/guard.h"
#include "platform/host.h"
#include "platform/names.h"
#include "state/settings.h"
#include "store/confinf.h"
#include "platform/sjis.h"

namespace {

constexpr size_t STEMCHARS = 8;  // a conference's file stem
constexpr int IOBATCH = 1024;  // records read at a time
constexpr int MAXTOPICNO = 27; // a higher topic number means a damaged file

unsigned get16(const unsigned char *p) { return p[0] | (p[1] << 8); }
uint32_t get32(const unsigned char *p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void put16(unsigned char *p, unsigned v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char *p, uint32_t v) {
  for (int k = 0; k < 4; k++) p[k] = static_cast<unsigned char>(v >> (8 * k));
}

void idxpath(const confctx *c, const char *ext, char *buf, int size) {
  snprintf(buf, size, "%s%s.%s", settings.idxdir, c->stem, ext);
}

// Where the last igets found the first record of its topic, -1 for none.
long runstart;

// Blocks in memory, over all topics: a conference open for writing keeps
// the changed indexes of the topics it leaves while this stays small.  The
// topics of a conference may be filed on threads of their own at once.
std::atomic<int> nblocks;
constexpr int KEEPBLOCKS = 512;  // 6 MB

idxent *block(roominf *r, int b, const char *place) {
  if (!r->blocks[b]) {
    r->blocks[b] = static_cast<idxent *>(far_alloc(BLOCKSIZE * sizeof(idxent), place));
    nblocks++;
  }
  return r->blocks[b];
}

// An index that stayed in memory after its topic was left.
bool kept(const confctx *c, const roominf *r) {
  if (c->mode == 'r') return false;
  for (idxent *b : r->blocks)
    if (b) return true;
  return false;
}

// The parked files this run wrote and has not merged yet.  Only these are
// read back: a file of that name that the run did not write was left by a
// run that ended before its rebuild, and holds log numbers and positions
// that need not mean the same any more.
std::vector<std::string> parked;

bool isparked(const char *name) {
  for (const std::string &p : parked)
    if (p == name) return true;
  return false;
}

void unpark(const char *name) {
  for (size_t i = 0; i < parked.size(); i++) {
    if (parked[i] != name) continue;
    parked.erase(parked.begin() + static_cast<long>(i));
    return;
  }
}

}  // namespace

void ifree(roominf *r) {
  for (idxent *&b : r->blocks) {
    if (b) nblocks--;
    far_free(b);
    b = nullptr;
  }
}

bool ikeeping;

// A parked index is named by its conference's stem, ".", and the topic's
// slot: a stem of up to eight characters and a number below 27.  A rebuild
// file (STEM.I$$) is written only while its conference is being closed: one
// found now was left by a run that ended during its rebuild.
void isweep() {
  for (const std::string &n : dos_names(settings.idxdir)) {
    size_t dot = n.find('.');
    if (dot == 0 || dot == std::string::npos || dot > STEMCHARS || n.size() - dot > 4 || n.size() - dot < 2)
      continue;
    std::string ext = n.substr(dot + 1);
    sjupper(ext.data());
    bool digits = ext.size() <= 2;
    for (char ch : ext) digits = digits && ch >= '0' && ch <= '9';
    bool rebuild = ext == "I$$";
    if (!rebuild && (!digits || std::stoi(ext) >= MAXROOM)) continue;
    std::string path = std::string(settings.idxdir) + n;
    sjupper(path.data());
    if (rebuild || !isparked(path.c_str())) dos_remove(path.c_str());
  }
}

bool ikeep() { return ikeeping && nblocks <= KEEPBLOCKS; }

// Parked files lie beside the index file they belong to, so that a scan into
// one index directory never meets those of another.
void itmpname(confctx *c, int slot) {
  snprintf(c->tmpname, sizeof c->tmpname, "%s%s.%d", settings.idxdir, c->stem, slot);
  sjupper(c->tmpname);
}

idxent *ipos(confctx *c, int n, int create) {
  // Sixteen blocks hold the numbers up to MAXMSGNO; nothing else has a place.
  if (!c || !c->room || n < 1 || n > MAXMSGNO) return nullptr;
  roominf *r = c->room;
  int b = n / BLOCKSIZE;
  if (!r->blocks[b] && !create) return nullptr;
  return &block(r, b, "index(67)ipos")[n % BLOCKSIZE];
}

idxent *ientry(roominf *r, int n) {
  if (n < 1 || n > MAXMSGNO) return nullptr;
  return &block(r, n / BLOCKSIZE, "index(67)ientry")[n % BLOCKSIZE];
}

int igets(confctx *c, hfile *f) {
  if (!f) return -1;
  if (!c || !c->room) {
    hf_close(f);
    return -1;
  }
  roominf *r = c->room;
  auto *buf = static_cast<unsigned char *>(far_alloc(IOBATCH * IDXRECSIZE, "index(106)igets"));
  int count = 0;
  uint16_t first = NOFIRST, last = 0;
  bool over = false;
  long at = hf_tell(f);
  runstart = -1;
  while (!over) {
    size_t got = hf_read(buf, IOBATCH * IDXRECSIZE, f) / IDXRECSIZE;
    if (got == 0) break;
    for (size_t k = 0; k < got; k++, at += IDXRECSIZE) {
      const unsigned char *p = buf + k * IDXRECSIZE;
      if (p[0] > MAXTOPICNO) {
        hf_puts("igets: bno invalid\x07\n", hf_err);
        host_exit(2);
      }
      if (p[0] > r->no) {
        over = true;  // the run of this topic is over
        break;
      }
      if (p[0] < r->no) continue;
      if (runstart < 0) runstart = at;
      int n = static_cast<int>(get16(p + 1));
      if (n < 1 || n > MAXMSGNO) continue;  // has no place in the blocks
      count++;
      if (n < first) first = static_cast<uint16_t>(n);
      if (n > last) last = static_cast<uint16_t>(n);
      idxent *e = &block(r, n / BLOCKSIZE, "index(147)igets(2)")[n % BLOCKSIZE];
      e->mark = 0;
      e->ncomment = static_cast<int8_t>(p[3]);
      e->logno = static_cast<uint16_t>(get16(p + 4));
      e->orig = static_cast<int16_t>(get16(p + 6));
      e->hdrpos = static_cast<int32_t>(get32(p + 8));
    }
  }
  far_free(buf);
  bool whole = !hf_error(f);
  if (hf_close(f) != 0) whole = false;
  r->count = static_cast<uint16_t>(count);
  r->first = first;
  r->last = last;
  if (!whole) {
    // Part of a topic's index would be written back as the whole of it.
    c->unread = true;
    return IUNREAD;
  }
  return count;
}

namespace {

// Appends the records of r's index to out, in the order of the numbers.
void packidx(const roominf *r, std::string &out) {
  size_t n = 0;
  for (const idxent *b : r->blocks)
    if (b) n += BLOCKSIZE;
  size_t at = out.size();
  out.resize(at + n * IDXRECSIZE);
  auto *p = reinterpret_cast<unsigned char *>(out.data()) + at;
  for (int b = 0; b < NBLOCK; b++) {
    const idxent *blk = r->blocks[b];
    if (!blk) continue;
    for (int i = b == 0 ? 1 : 0; i < BLOCKSIZE; i++) {
      const idxent &e = blk[i];
      if (e.logno == 0 && e.ncomment == 0) continue;
      p[0] = r->no;
      put16(p + 1, static_cast<unsigned>(b * BLOCKSIZE + i));
      p[3] = static_cast<unsigned char>(e.ncomment);
      put16(p + 4, e.logno);
      put16(p + 6, static_cast<uint16_t>(e.orig));
      put32(p + 8, static_cast<uint32_t>(e.hdrpos));
      p += IDXRECSIZE;
    }
  }
  out.resize(static_cast<size_t>(p - reinterpret_cast<unsigned char *>(out.data())));
}

}  // namespace

int iputs(confctx *c, hfile *f) {
  if (!f) return -1;
  if (!c || !c->room) return 0;
  std::string out;
  packidx(c->room, out);
  hf_write(out.data(), out.size(), f);
  return static_cast<int>(out.size() / IDXRECSIZE);
}

int iload(confctx *c) {
  if (!c || !c->room) return -1;
  roominf *r = c->room;
  // Scanning comes back to topics often: their index is still here.
  if (kept(c, r)) return r->count > 0 ? r->count : 1;
  ifree(r);
  if (c->mode != 'r' && isparked(c->tmpname)) {
    hfile *f = xfopen(c->tmpname, "rb");
    if (f) {
      r->state = IDX_PARKED;
      return igets(c, f);
    }
    if (errno != ENOENT) {
      c->unread = true;
      return IUNREAD;
    }
  }
  if (c->conf->nofiles) return -1;
  char path[96];
  idxpath(c, "IDX", path, sizeof path);
  hfile *f = xfopen(path, "rb");
  if (!f && errno != ENOENT) {
    c->unread = true;
    return IUNREAD;
  }
  if (!f) return -1;
  // Reading from the start finds the same run: igets passes over the runs
  // of lower topics.  A position is trusted only when the record before it
  // belongs to a lower topic: a run that ended between writing the index
  // file and its topic file left the old positions.
  if (r->idxpos >= IDXRECSIZE && r->idxpos % IDXRECSIZE == 0) {
    unsigned char before[IDXRECSIZE];
    if (hf_seek(f, r->idxpos - IDXRECSIZE) != 0 ||
        hf_read(before, IDXRECSIZE, f) != IDXRECSIZE || before[0] >= r->no)
      hf_seek(f, 0);
    if (hf_error(f)) {
      hf_close(f);
      c->unread = true;
      return IUNREAD;
    }
  } else {
    hf_seek(f, 0);
  }
  r->state = IDX_FILE;
  int n = igets(c, f);
  // The topic file is written again when the conference is closed, and then
  // keeps where the run was found.
  if (runstart >= 0) r->idxpos = static_cast<int32_t>(runstart);
  return n;
}

int isave(confctx *c) {
  if (!c || !c->room) return -1;
  // A parked index is read back in this run, maybe before the batch of
  // files it was parked in ends: it goes in place at once.
  bool deferred = host_defer(false);
  atend back([&] { host_defer(deferred); });
  hfile *f = xfopen(c->tmpname, "wbR");
  if (!f) {
    hf_printf(hf_err, "isave: open %s %s\n", c->tmpname, errtext(errno));
    return -1;
  }
  iputs(c, f);
  if (hf_close(f) != 0) {
    hf_printf(hf_err, "isave: write %s %s\n", c->tmpname, errtext(errno));
    return -1;
  }
  if (!isparked(c->tmpname)) parked.push_back(c->tmpname);
  c->room->state = IDX_PARKED;
  return 0;
}

namespace {

// What an old index file read whole for a rebuild came to.
enum oldfile { OLD_UNREAD, OLD_READ, OLD_BYTOPIC, OLD_FAILED };

// An old index file larger than this was not written here: its topics are
// read one at a time.
constexpr size_t OLDMAX = static_cast<size_t>(MAXROOM) * MAXMSGNO * IDXRECSIZE;

// Reads the old index file at path whole into old.
oldfile readold(const char *path, std::string &old) {
  hfile *f = xfopen(path, "rb");
  if (!f) return errno == ENOENT ? OLD_BYTOPIC : OLD_FAILED;
  size_t len = 0;
  for (;;) {
    old.resize(len + 65536);
    size_t got = hf_read(old.data() + len, 65536, f);
    len += got;
    if (got == 0 || len > OLDMAX) break;
  }
  old.resize(len);
  bool whole = !hf_error(f);
  if (hf_close(f) != 0) whole = false;
  if (!whole) return OLD_FAILED;
  return len > OLDMAX ? OLD_BYTOPIC : OLD_READ;
}

// The run of topic r in the old file, where iload would read it, when
// loading it and writing it out again gives the same bytes: records of the
// topic only, numbers rising within 1 to MAXMSGNO, none empty.  False for
// any other run, which goes the long way.
bool rawrun(const std::string &old, const roominf *r, size_t &begin, size_t &end) {
  auto *d = reinterpret_cast<const unsigned char *>(old.data());
  size_t at = 0;
  if (r->idxpos >= IDXRECSIZE && r->idxpos % IDXRECSIZE == 0) {
    size_t before = static_cast<size_t>(r->idxpos) - IDXRECSIZE;
    if (before + IDXRECSIZE <= old.size() && d[before] < r->no) at = static_cast<size_t>(r->idxpos);
  }
  bool in = false;
  unsigned prev = 0;
  for (; at + IDXRECSIZE <= old.size(); at += IDXRECSIZE) {
    const unsigned char *p = d + at;
    if (p[0] > MAXTOPICNO) return false;  // the long way says it is damaged
    if (p[0] > r->no) break;
    if (p[0] < r->no) {
      if (in) return false;
      continue;
    }
    unsigned n = get16(p + 1);
    if (n < 1 || n > MAXMSGNO || n <= prev || (get16(p + 4) == 0 && p[3] == 0)) return false;
    if (!in) begin = at;
    in = true;
    prev = n;
  }
  end = at;
  return in;
}

}  // namespace

int irebuild(confctx *c) {
  if (!c) return -1;
  char newp[96], idxp[96];
  idxpath(c, "I$$", newp, sizeof newp);
  idxpath(c, "IDX", idxp, sizeof idxp);
  hfile *nf = xfopen(newp, "wb");
  if (!nf) return -1;
  int32_t newpos[MAXROOM];
  bool moved[MAXROOM] = {};
  bool ok = true;
  // The new file is put together in memory and written in one piece.  The
  // topics this run did not touch come from the old file, read once, as
  // they are.  Both buffers are kept for the next rebuild: memory taken
  // anew for every conference is memory the system clears anew.
  static std::string out, old;
  out.clear();
  old.clear();
  oldfile oldst = c->conf->nofiles ? OLD_BYTOPIC : OLD_UNREAD;
  for (int i = 0; i < MAXROOM && ok; i++) {
    roominf *r = &c->rooms[i];
    if (!r->order) continue;
    itmpname(c, i);
    c->room = r;
    if (oldst != OLD_BYTOPIC && !kept(c, r) && !isparked(c->tmpname)) {
      if (oldst == OLD_UNREAD) oldst = readold(idxp, old);
      if (oldst == OLD_FAILED) {
        c->unread = true;
        ok = false;
        break;
      }
      size_t begin, end;
      if (oldst == OLD_READ && rawrun(old, r, begin, end)) {
        newpos[i] = static_cast<int32_t>(out.size());
        moved[i] = true;
        out.append(old, begin, end - begin);
        continue;
      }
    }
    int n = iload(c);
    // An old index that exists but cannot be read would lose its topics.
    if (n == IUNREAD) ok = false;
    if (n > 0) {
      newpos[i] = static_cast<int32_t>(out.size());
      moved[i] = true;
      packidx(r, out);
    }
    ifree(r);
  }
  c->room = nullptr;
  if (ok) hf_write(out.data(), out.size(), nf);
  int synced = hf_sync(nf);
  if (hf_close(nf) != 0 || synced != 0) {
    syserr(newp);
    ok = false;
  }
  // The new file replaces the old one in one step; only then do the parked
  // indexes and the old positions go.  A parked index may have come back
  // into memory and changed there: its file is outdated then, and goes too.
  if (ok && dos_rename(newp, idxp) != 0) {
    syserr(idxp);
    ok = false;
  }
  if (!ok) {
    dos_remove(newp);
    return -1;
  }
  for (int i = 0; i < MAXROOM; i++) {
    if (moved[i]) c->rooms[i].idxpos = newpos[i];
    itmpname(c, i);
    if (isparked(c->tmpname)) {
      dos_remove(c->tmpname);
      unpark(c->tmpname);
    }
  }
  return 0;
}
