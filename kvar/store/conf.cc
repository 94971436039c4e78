#include "store/conf.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "logfile/logfile.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/host.h"
#include "state/idxchange.h"
#include "state/settings.h"
#include "platform/sjis.h"
#include "store/confctx.h"

confinf *conftab;
int confcount;
bool confquiet = false;
tabstate confstate;
void (*conffull)();

namespace {

constexpr const char *CONFFILE = "!KVARCNF.DAT";
constexpr int CONFLINEMAX = 79;  // characters of a table line that count

void confpath(char *buf, int size) {
  snprintf(buf, size, "%s%s", settings.idxdir, CONFFILE);
}

// The sentinel slot after the last entry always exists: MAXCONF entries and
// one more, plus one spare.
void ensuretab() {
  if (!conftab)
    conftab = static_cast<confinf *>(
        far_alloc(sizeof(confinf) * (MAXCONF + 2), "conf(29)loadallconf"));
}

// A stem read from the table names a file in the index directory and
// nothing else: separators become "_" (a 0x5C trail byte is no separator).
void stemcopy(char *stem, const char *word) {
  int n = 0;
  bool trail = false;
  for (const char *p = word; *p && n < STEMMAX; p++) {
    unsigned char ch = static_cast<unsigned char>(*p);
    char out = *p;
    if (trail)
      trail = false;
    else if (sjlead(ch))
      trail = true;
    else if (ch == '\\' || ch == '/' || ch == ':')
      out = '_';
    stem[n++] = out;
  }
  if (trail) n--;  // a lead byte cut off from its trail byte
  stem[n] = 0;
}

bool safechar(unsigned char ch) {
  if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9'))
    return true;
  return ch != 0 && strchr("_-!#$%&@^~(){}", ch) != nullptr;
}

}  // namespace

void namecopy(char *dst, int size, const char *src, char stop) {
  int n = 0;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(src);
  while (*p && *p != static_cast<unsigned char>(stop)) {
    if (sjlead(*p) && sjtrail(p[1])) {
      if (n + 2 > size - 1) break;
      dst[n++] = static_cast<char>(p[0]);
      dst[n++] = static_cast<char>(p[1]);
      p += 2;
      continue;
    }
    if (n + 1 > size - 1) break;
    unsigned char ch = *p++;
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<unsigned char>(ch - 'A' + 'a');
    dst[n++] = static_cast<char>(ch);
  }
  dst[n] = 0;
}


bool tabline(hfile *f, char *buf, int size) {
  if (!hf_gets(buf, size, f)) return false;
  char *nl = strchr(buf, '\n');
  if (nl) {
    *nl = 0;
    return true;
  }
  int c;
  while ((c = hf_getc(f)) != HF_EOF && c != '\n') {
  }
  return true;
}

void mkstem(const char *name, char *stem) {
  char src[2 + CONFNAMEMAX + 1];
  if (strncmp(name, "room.", 5) == 0)
    snprintf(src, sizeof src, "r_%s", name + 5);
  else
    snprintf(src, sizeof src, "%s", name);
  int n = 0;
  bool trail = false;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(src);
       n < STEMMAX && *p && (trail || *p != '/'); p++) {
    // A double-byte character would not survive the cut at eight bytes nor
    // every host's file names: each of its bytes becomes "_".
    if (trail) {
      trail = false;
      stem[n++] = '_';
      continue;
    }
    if (sjlead(*p)) {
      trail = true;
      stem[n++] = '_';
      continue;
    }
    if (*p == '.') continue;
    unsigned char ch = *p;
    if (ch >= 'a' && ch <= 'z') ch = static_cast<unsigned char>(ch - 'a' + 'A');
    stem[n++] = safechar(ch) ? static_cast<char>(ch) : '_';
  }
  // An empty stem would name the files ".CNF" and ".IDX" and end the
  // written table early.
  if (n == 0) stem[n++] = '_';
  stem[n] = 0;
}

int loadallconf() {
  ensuretab();
  memset(conftab, 0, sizeof(confinf) * (MAXCONF + 2));
  confcount = 0;
  char path[96];
  confpath(path, sizeof path);
  hfile *f = xfopen(path, "r");
  if (!f && errno != ENOENT) tableunread();
  if (!f) return 0;
  char line[CONFLINEMAX + 1];
  while (confcount < MAXCONF && tabline(f, line, sizeof line)) {
    char w1[CONFLINEMAX + 1], w2[CONFLINEMAX + 1];
    if (sscanf(line, "%79s %79s", w1, w2) != 2) continue;
    confinf *e = &conftab[confcount];
    namecopy(e->name, sizeof e->name, w1, 0);
    char *dot = strrchr(w2, '.');
    if (dot) *dot = 0;
    stemcopy(e->stem, w2);
    if (!e->stem[0]) mkstem(e->name, e->stem);
    e->state = CONF_CLEAN;
    confcount++;
  }
  if (hf_error(f) || hf_close(f) != 0) tableunread();
  confstate = TAB_SAVED;
  if (!confquiet) hf_printf(hf_err, "%d confs loaded.                    \n", confcount);
  return confcount;
}

int saveallconf() {
  if (!conftab) return TW_WRITTEN;
  idxchange change;
  char path[96];
  confpath(path, sizeof path);
  hfile *f = xfopen(path, "wR");
  if (!f) {
    // xfopen keeps quiet about a missing directory; the table is lost then.
    if (errno == ENOENT) syserr(path);
    return TW_FAILED;
  }
  for (int i = 0; i < confcount && i < MAXCONF; i++) {
    const confinf *e = &conftab[i];
    if (!e->stem[0]) break;
    char stem[sizeof e->stem];
    snprintf(stem, sizeof stem, "%s", e->stem);
    char *dot = strrchr(stem, '.');
    if (dot) *dot = 0;
    hf_printf(f, "%-20s %s\n", e->name, stem);
  }
  if (hf_close(f) != 0) {
    syserr(path);
    return TW_FAILED;
  }
  confstate = TAB_SAVED;
  return TW_WRITTEN;
}

confinf *findconf(const char *name, const char *mode) {
  if (!conftab) loadallconf();
  confinf *sent = &conftab[confcount];
  memset(sent, 0, sizeof *sent);
  // Compared as it would be stored: cut to the field, whole characters.
  char key[CONFNAMEMAX + 1];
  int n = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p;) {
    int w = sjlead(*p) && p[1] ? 2 : 1;
    if (n + w > CONFNAMEMAX) break;
    for (int k = 0; k < w; k++) key[n++] = static_cast<char>(*p++);
  }
  key[n] = 0;
  snprintf(sent->name, sizeof sent->name, "%s", key);
  sent->state = CONF_SENTINEL;
  confinf *e = conftab;
  while (strcmp(e->name, key) != 0) e++;
  if (mode && mode[0] == 'r' && e == sent && key[0]) {
    size_t len = strlen(key);
    e = conftab;
    while (strncmp(e->name, key, len) != 0) e++;
  }
  return e;
}

namespace {

// Stems name files, which the table may spell in either case.
bool stemtaken(const char *stem) {
  char want[STEMMAX + 1], have[STEMMAX + 1];
  snprintf(want, sizeof want, "%s", stem);
  sjupper(want);
  for (int i = 0; i < confcount; i++) {
    snprintf(have, sizeof have, "%s", conftab[i].stem);
    sjupper(have);
    if (strcmp(have, want) == 0) return true;
  }
  return false;
}

}  // namespace

confinf *addconf(const char *name) {
  if (confstate == TAB_UNLOADED) loadallconf();
  char n[CONFNAMEMAX + 1];
  namecopy(n, sizeof n, name, '/');
  if (confcount >= MAXCONF) {
    hf_puts("addconf: conf table over.\n", hf_err);
    if (conffull) conffull();
    host_exit(1);
  }
  confinf *e = &conftab[confcount];
  memset(e, 0, sizeof *e);
  snprintf(e->name, sizeof e->name, "%s", n);
  mkstem(e->name, e->stem);
  // Names that the stem cuts alike must not share a topic file and an index
  // file, where their topics and equal message numbers would mix: the new
  // one's stem ends in "~" and a number instead.
  char base[STEMMAX + 1];
  snprintf(base, sizeof base, "%s", e->stem);
  for (int k = 1; stemtaken(e->stem); k++) {
    char tail[8];
    int lt = snprintf(tail, sizeof tail, "~%d", k);
    snprintf(e->stem, sizeof e->stem, "%.*s%s", STEMMAX - lt, base, tail);
  }
  confcount++;
  e->state = CONF_CLEAN;
  confstate = TAB_CHANGED;
  return e;
}

void sortconf() {
  if (!conftab) return;
  int gap = static_cast<int>(confcount / 1.3);
  for (;;) {
    if (gap < 1) gap = 1;
    bool swapped = false;
    for (int i = 0; i + gap < confcount; i++) {
      confinf *a = &conftab[i], *b = &conftab[i + gap];
      if (strcmp(a->name, b->name) > 0) {
        confinf t = *a;
        *a = *b;
        *b = t;
        swapped = true;
        // The open conference keeps pointing at its own entry.
        if (ctx && ctx->conf == a)
          ctx->conf = b;
        else if (ctx && ctx->conf == b)
          ctx->conf = a;
      }
    }
    if (gap == 1 && !swapped) break;
    gap = static_cast<int>(gap / 1.3);
  }
}
