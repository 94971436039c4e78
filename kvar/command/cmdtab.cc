#include "command/cmdtab.h"

#include <cstring>

#include "state/curpos.h"
#include "store/confctx.h"
#include "platform/file.h"
#include "platform/sjis.h"

const cmdent cmdtab[] = {
    {C_HELP, 1, "?"},
    {C_HELP, 1, "help"},
    {C_BYE, 2, "bye"},
    {C_EDIT, 2, "edit"},
    {C_CLEAR, 2, "clear"},
    {C_CLS, 3, "cls"},
    {C_TIME, 2, "time"},
    {C_SHOW, 1, "show"},
    {C_OPTION, 2, "option"},
    {C_JOIN, 1, "join"},
    {C_MAKEINDEX, 4, "makeindex"},
    {C_ARCHIVE, 2, "archive"},
    {C_MAIL, 4, "mail"},
    {C_SORT, 4, "sort"},
    {C_DOT, 1, "."},
    {C_QUIT, 1, "quit"},
    {C_TOPIC, 1, "topic"},
    {C_FIRST, 1, "^"},
    {C_FIRST, 2, "first"},
    {C_LAST, 1, "last"},
    {C_NEXT, 1, "next"},
    {C_FORWARD, 1, "forward"},
    {C_BACKWARD, 1, "backward"},
    {C_PREV, 1, "prev"},
    {C_ORIGINAL, 1, "original"},
    {C_MINUS, 1, "-"},
    {C_ROOT, 2, "root"},
    {C_REFERENCE, 1, "reference"},
    {C_SAY, 2, "say"},
    {C_COMMENT, 1, "comment"},
    {C_SEARCH, 2, "search"},
    {C_MARK, 1, "mark"},
    {C_ISH, 2, "ish"},
    {C_BROWSE, 2, "browse"},
    {C_TREE, 2, "tree"},
    {C_ORDER, 2, "order"},
    {C_ALL, 3, "all"},
    {C_SEEK, 3, "seek"},
    {C_CHECK, 5, "check"},
    {C_END, 0, ""},
};

const cmdent cmdnumber = {C_NUMBER, 1, ""};

// The end entry: lookups that find nothing return it.
static const cmdent *cmdend() {
  const cmdent *e = cmdtab;
  while (e->code != C_END) ++e;
  return e;
}

static bool isblank_byte(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int split_line(const char *line, char *buf, char **list) {
  int n = 0;
  const char *p = line ? line : "";
  char *out = buf;
  for (;;) {
    while (isblank_byte(static_cast<unsigned char>(*p))) ++p;
    if (*p == '\0' || n == MAXWORDS) break;
    list[n++] = out;
    char c = *p;
    if (c == '\'' || c == '"' || c == '/') {
      // Shift-JIS trail bytes start at 0x40, so none of the three quote
      // characters can be the second half of a double-byte character.
      *out++ = *p++;
      while (*p != '\0' && *p != c) *out++ = *p++;
      if (*p == c) ++p;
    } else if (c == '!' || c == '|') {
      while (*p != '\0') *out++ = *p++;
    } else {
      while (*p != '\0' && !isblank_byte(static_cast<unsigned char>(*p))) *out++ = *p++;
    }
    *out++ = '\0';
  }
  list[n] = nullptr;
  return n;
}

void bad_input() { hf_puts("入力が不適当です。\n", hf_err); }

int isabbr(int min, const char *word, const char *keyword) {
  size_t len = strlen(word);
  if (len < static_cast<size_t>(min < 0 ? 0 : min)) return 0;
  if (len > strlen(keyword)) return 0;
  return strncmp(word, keyword, len) == 0 ? 1 : 0;
}

const cmdent *findcmd(char *word) {
  if (word == nullptr) return cmdend();
  // A bare word may be a conference name, which is lowered as the table's
  // names are: the second byte of a double-byte character stays.
  sjlower(word);
  if (*word >= '0' && *word <= '9') return &cmdnumber;
  const cmdent *e = cmdtab;
  for (; e->code != C_END; ++e)
    if (isabbr(e->minlen, word, e->name)) return e;
  return e;
}

int numvalue(const char *word) {
  int v = 0;
  for (const char *p = word; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + (*p - '0');
    // A number that no message can have is not taken for another one.
    if (v > INT16_MAX) return -1;
  }
  return v;
}

// The current message and the current topic's range; all 0 when no
// conference or no topic is open.
struct curnums {
  int cur = 0, first = 0, last = 0;
};

static curnums getnums() {
  curnums n;
  if (ctx != nullptr) {
    n.cur = ctx->cur;
    if (ctx->room != nullptr) {
      n.first = ctx->room->first;
      n.last = ctx->room->last;
    }
  }
  return n;
}

// The number a range word stands for, -1 for any other word.
static int rangevalue(char *word) {
  curnums n = getnums();
  switch (findcmd(word)->code) {
    case C_NUMBER: return numvalue(word);
    case C_DOT: return n.cur;
    case C_FIRST: return n.first;
    case C_LAST: return n.last;
    default: return -1;
  }
}

char **getrange(char **pos, int &from, int &to) {
  from = -1;
  to = -1;
  if (pos == nullptr || *pos == nullptr) return pos;
  if (findcmd(*pos)->code == C_ALL) {
    curnums n = getnums();
    from = n.cur;
    to = curpos.dir > 0 ? n.last : n.first;
    return pos;
  }
  from = rangevalue(*pos);
  if (from < 0) return pos;
  // "to" is compared before it is lowered: only "t" and "to" make a range.
  if (pos[1] != nullptr && isabbr(1, pos[1], "to")) {
    pos += 2;
    if (*pos != nullptr) to = rangevalue(*pos);
    if (to < 0) return nullptr;
  }
  return pos;
}
