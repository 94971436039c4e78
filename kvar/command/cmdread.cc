#include "command/cmdread.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command/cmdmain.h"
#include "command/cmdtab.h"
#include "logfile/logfile.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/host.h"
#include "platform/names.h"
#include "platform/sjis.h"
#include "reader/compose.h"
#include "reader/display.h"
#include "reader/navigate.h"
#include "reader/search.h"
#include "reader/tools.h"
#include "shell/extcmd.h"
#include "state/curpos.h"
#include "state/level.h"
#include "state/msginf.h"
#include "state/redir.h"
#include "state/settings.h"
#include "store/conf.h"
#include "store/confctx.h"
#include "store/confinf.h"
#include "store/index.h"
#include "store/msgaccess.h"
#include "store/room.h"
#include "term/console.h"

namespace {

const char *const read_help[] = {
    "[<リターン>] ・・・・・・・・ 次のメッセージを表示します。",
    "[番号] ・・・・・・・・・・・ その[番号]のメッセージを表示します。",
    "[番号] to [番号] ・・・・・・ 指定した範囲のメッセージを表示します。",
    "All・・・・・・・・・・・・・ 今の位置から全てのメッセージを表示します。",
    "Backward ・・・・・・・・・・ 番号の逆順に読みます。",
    "Comment・・・・・・・・・・・ 今読んだメッセージに追加するコメントを作ります。",
    "FIrst・・・・・・・・・・・・ 分科会の最初のメッセージを読みます。",
    "Forward・・・・・・・・・・・ 番号の順に読みます。(あらかじめ設定してあります)",
    "Help ・・・・・・・・・・・・ ヘルプメッセージを表示します。",
    "Last ・・・・・・・・・・・・ 最後のメッセージを読みます。",
    "Original ・・・・・・・・・・ 今読んだコメントのもとになったメッセージを読",
    "　　　　　　　　　　　　　　　みます。",
    "Quit ・・・・・・・・・・・・ メイン・レベルにもどります。",
    "Reference・・・・・・・・・・ リファレンスモードで読みます。",
    "SAy・・・・・・・・・・・・・ メッセージを作ります",
    "SEarch [文字列]・・・・・・・ この分科会で、［文字列］が入っているメッセージを",
    "                              表示します。",
    "Topic [分科会]・・・・・・・・同じ会議内の[分科会]に移ります。",
    "Next・・・・・・・・・・・・・同じ会議内の次の分科会に移ります。",
    "-   ・・・・・・・・・・・・・前のメッセージを読みます。",
    ".   ・・・・・・・・・・・・・今読んだメッセージをもう一度読みます。",
    "Ish ・・・・・・・・・・・・・メッセージをishで展開します。",
    "SEEk・・・・・・・・・・・・・今読んだメッセージのログを開きます。",
};

constexpr int SEEKBUF = 32768;     // the buffer that counts a log's lines
constexpr int SEEKBLOCK = 32767;   // read at a time
// A longer chain of originals than there are numbers is a damaged index.
constexpr int ROOTSTEPSMAX = MAXMSGNO + 1;

bool intopic() { return ctx && ctx->room; }

int pager() { return settings.pager; }

// The conference name with "/" and a topic name, for joining.
std::string conf_path(const char *topic) {
  std::string s = ctx && ctx->conf ? ctx->conf->name : "";
  if (topic) s += std::string("/") + topic;
  return s;
}

// The shared record holds the message fetched last, which a look for the
// next message may have moved past the current one: make it hold the index
// entry of the current message.
void hold_current() {
  if (curmsg.msgno != ctx->cur || !curmsg.log) rgeti(ctx, &curmsg, ctx->cur);
}

// Shows cur as the commands that move to a chosen message do.
void show_current() {
  if (curpos.ref) ctx->refstart = ctx->cur;
  read_msgs(ctx->cur, 0, pager());
  set_current(ctx->cur);
}

void join(const std::string &name) { level = static_cast<int16_t>(joinconf(name.c_str())); }

char **line_end(char **pos) {
  while (*pos) pos++;
  return pos;
}

void store_search(const char *w) {
  char *s = curpos.srch;
  // A broken character typed is not dropped, which would search for
  // something else, or for nothing.
  std::string t = sjmend(w[0] == '\'' ? w + 1 : w);
  s[0] = w[0] == '\'' ? '\'' : ' ';
  snprintf(s + 1, sizeof curpos.srch - 1, "%s", t.c_str());
  // The kind character stays; the text is cut at whole characters.
  cut_width(s + 1, SRCHMAX);
}

void cmd_search(char **pos) {
  if (*pos) store_search(*pos);
  if (!curpos.srch[0] || !curpos.srch[1] || !intopic()) return;
  int16_t keep = curpos.dir;
  curpos.dir = keep > 0 ? DIR_HITSFWD : DIR_HITSBACK;
  int n = msgsearch(ctx, curpos.srch);
  curpos.dir = keep;
  if (n > 0) {
    if (!curpos.ref) {
      ctx->cur = static_cast<uint16_t>(curpos.dir > 0 ? n - 1 : n + 1);
      curpos.dir = curpos.dir > 0 ? DIR_HITSFWD : DIR_HITSBACK;
    }
  } else {
    hf_printf(hf_err, "'%s'は見つかりませんでした。\n", curpos.srch + 1);
  }
}

char **cmd_mark(char **pos) {
  if (!intopic()) return pos;
  char path[TOPICPATHBUF];
  topic_path(path, sizeof path);
  std::string f;
  auto put = [&f](const char *fmt, auto... v) {
    char line[TOPICPATHBUF + 160];
    snprintf(line, sizeof line, fmt, v...);
    f += line;
  };
  if (*pos && pos[1]) {
    put("join %s file %.127s\n", path, pos[1]);
    if (!upload_append(f)) run_failed();
    return pos + 2;
  }
  put("join %s\n", path);
  const roominf *r = ctx->room;
  int run = 0, runlast = 0;  // the open run of missing numbers; 0 none
  auto close_run = [&] {
    if (!run) return;
    if (run == runlast) put("file %d\n", run);
    else put("file %d to %d\n", run, runlast);
    run = 0;
  };
  msginf m = {};
  for (int n = r->first; n <= r->last;) {
    int g = rgeti(ctx, &m, n);
    if (g == RG_NONE) {
      // An absent block is passed over without ending a run.
      n = BLOCKSIZE * (n / BLOCKSIZE + 1);
      continue;
    }
    if (g == RG_NOLOG) {
      if (!run) run = n;
      runlast = n;
    } else {
      close_run();
    }
    n++;
  }
  close_run();  // a request is not dropped for being the last
  f += "q\n";
  if (!upload_append(f)) run_failed();
  return line_end(pos);
}

void cmd_next() {
  if (!intopic()) return;
  int t = ctx->room->order + 1;
  const roominf *to = nullptr, *one = nullptr, *low = nullptr;
  for (const roominf &r : ctx->rooms) {
    if (!r.order) continue;
    if (r.order == t && !to) to = &r;
    if (r.order == 1 && !one) one = &r;
    if (!low || r.order < low->order) low = &r;
  }
  // Without the next number or the first, the lowest in use comes round.
  if (!to) to = one ? one : low;
  if (!to) return;
  join(conf_path(to->name));
}

// The editors of the host that start at line N with "+N" before the file.
bool takes_plus(const char *ed) {
  static const char *const plus[] = {"vi", "vim", "nvim", "view", "nano", "emacs"};
  const char *end = ed;
  while (*end && *end != ' ' && *end != '\t') end++;
  const char *base = end;
  while (base > ed && base[-1] != '/') base--;
  std::string word(base, (size_t)(end - base));
  for (const char *p : plus)
    if (word == p) return true;
  return false;
}

void cmd_seek() {
  if (!intopic()) return;
  // The current message itself, whatever was probed after it.
  if (!curmsg.log || curmsg.msgno != ctx->cur) {
    curmsg.log = nullptr;
    if (rgetmsg(ctx, &curmsg, ctx->cur) != RM_READ) return;
  }
  char name[LOGNAMEMAX + 1];
  snprintf(name, sizeof name, "%s", curmsg.log->fname);
  long hdr = curmsg.hdrpos;
  logclose(CL_ALL);
  hfile *f = hf_open(name, "rb");
  if (!f) return;
  char *buf = static_cast<char *>(far_alloc(SEEKBUF, "command(847)cmd_seek"));
  unsigned line = 1;
  long pos = 0;
  bool reached = false;
  size_t got;
  while (!reached && (got = hf_read(buf, SEEKBLOCK, f)) > 0) {
    for (size_t i = 0; i < got; i++, pos++) {
      if (buf[i] == '\n') line++;
      if (pos == hdr) {
        reached = true;
        break;
      }
    }
  }
  far_free(buf);
  hf_close(f);
  if (!reached) return;
  char num[16];
  const char *ed = settings.editor;
  if ((ed[0] == 'v' || ed[0] == 'V') && (ed[1] == 'z' || ed[1] == 'Z')) {
    // That editor starts at a line with this option.
    snprintf(num, sizeof num, " -%u", line);
    edit_stored(name, "", num, false);
    return;
  }
  hf_printf(hf_out, "%s : %u 行にメッセージがあります。\n", name, line);
  snprintf(num, sizeof num, "+%u ", line);
  edit_stored(name, takes_plus(ed) ? num : "", "", false);
}

// The topic file is written from memory when the conference is closed, so
// the conference is closed before the editor runs and opened again after,
// which reads the edited file back.  The reader has not gone anywhere: the
// reading state and the marks of the last search stay as they were.
void cmd_order() {
  if (!intopic()) return;
  std::string topic = ctx->room->name;
  std::string back = conf_path(topic.c_str());
  char file[sizeof settings.idxdir + sizeof ctx->stem + 4];
  snprintf(file, sizeof file, "%s%s.CNF", settings.idxdir, ctx->stem);
  curpos_t keep = curpos;
  uint16_t refstart = ctx->refstart;
  std::vector<uint16_t> marked;
  for (int n = ctx->room->first; n <= ctx->room->last && n <= MAXMSGNO; n++)
    if (const idxent *e = ipos(ctx, n, 0); e && e->mark == 1) marked.push_back(static_cast<uint16_t>(n));
  rclose(ctx);
  cclose(ctx);
  edit_stored(file, "", "", true);
  level = static_cast<int16_t>(rejoin(back.c_str(), topic.c_str()));
  if (level != LV_READ || ctx->room->name != topic) return;
  curpos = keep;
  ctx->refstart = refstart;
  for (uint16_t n : marked)
    if (idxent *e = ipos(ctx, n, 0)) e->mark = 1;
}

void cmd_reference() {
  hold_current();
  int m = curmsg.ncomment > 0 ? next_comment(ctx, ctx->cur, ctx->cur) : ctx->cur;
  if (m == ctx->cur) {
    hf_puts("コメントはありません。\n", hf_err);
    return;
  }
  ctx->cur = static_cast<uint16_t>(m);
  ctx->refstart = static_cast<uint16_t>(m);
  curpos.ref = 1;
  read_msgs(m, 0, pager());
  set_current(m);
}

void cmd_root() {
  hold_current();
  if (!curmsg.orig) {
    hf_puts("これはコメントではありません。\n", hf_err);
    return;
  }
  for (int i = 0; i < ROOTSTEPSMAX; i++) {
    const idxent *e = ipos(ctx, ctx->cur, 0);
    if (!e || !e->orig) break;
    ctx->cur = static_cast<uint16_t>(e->orig);
  }
  show_current();
}

void cmd_original() {
  hold_current();
  if (!curmsg.orig) {
    hf_puts("これはコメントではありません。\n", hf_err);
    return;
  }
  ctx->cur = curmsg.orig;
  show_current();
}

void cmd_prev() {
  if (!curpos.hist[1]) return;
  ctx->cur = curpos.hist[1];
  memmove(curpos.hist, curpos.hist + 1, sizeof curpos.hist - sizeof curpos.hist[0]);
  curpos.hist[NHIST - 1] = 0;
  if (curpos.ref) ctx->refstart = ctx->cur;
  read_msgs(ctx->cur, 0, pager());
}

void cmd_backward() {
  if (!(curpos.ref && curpos.dir == DIR_HITSBACK))
    curpos.dir = curpos.dir == DIR_HITSFWD ? DIR_HITSBACK : DIR_BACKWARD;
  curpos.ref = 0;
  hf_printf(hf_err, "読み込み方向は、BACKWARD %sです。\n", curpos.dir == DIR_HITSBACK ? "(Search) " : "");
}

void cmd_forward() {
  if (!(curpos.ref && curpos.dir == DIR_HITSFWD))
    curpos.dir = curpos.dir == DIR_HITSBACK ? DIR_HITSFWD : DIR_FORWARD;
  curpos.ref = 0;
  hf_printf(hf_err, "読み込み方向は、FORWARD %sです。\n", curpos.dir == DIR_HITSFWD ? "(Search) " : "");
}

// A number, ".", "first", "last" or "all", alone or as a range.
char **cmd_range(char **pos, int code) {
  int from, to;
  char **p = getrange(pos, from, to);
  if (!p) {
    bad_input();
    return nullptr;
  }
  if (from < 0) {
    bad_input();
    return nullptr;
  }
  // "." alone shows the message again through the other kind of viewer.
  if (code == C_DOT && to < 0) read_msgs(from, -1, pager() == PG_VIEWER ? PG_INTERNAL : PG_VIEWER);
  else read_msgs(from, to, pager());
  if (curpos.ref) ctx->refstart = ctx->cur;
  return p + 1;
}

}  // namespace

char **cmd_read(char **pos) {
  if (!pos) return pos;
  if (!intopic()) {
    // Without a topic there is nothing to read: the words go to the main level.
    level = LV_MAIN;
    return pos;
  }
  if (!*pos) {
    int n = next_msg(ctx->cur);
    if (n != ctx->cur) {
      ctx->cur = static_cast<uint16_t>(n);
      read_msgs(n, 0, pager());
      set_current(n);
    }
    return pos;
  }
  const cmdent *e = findcmd(*pos);
  switch (e->code) {
    case C_NUMBER:
    case C_DOT:
    case C_FIRST:
    case C_LAST:
    case C_ALL:
      return cmd_range(pos, e->code);
    case C_CHECK:
      checkindex();
      return pos + 1;
    case C_SEEK:
      cmd_seek();
      return pos + 1;
    case C_ORDER:
      cmd_order();
      return pos + 1;
    case C_TREE:
      level = LV_TREE;
      return pos + 1;
    case C_ISH:
      ish_msg();
      return pos + 1;
    case C_MARK:
      return cmd_mark(pos + 1);
    case C_SEARCH:
      cmd_search(pos + 1);
      if (!curpos.srch[0] || !curpos.srch[1]) {
        bad_input();
        return nullptr;
      }
      return pos[1] ? pos + 2 : pos + 1;
    case C_COMMENT: {
      int n = ctx->cur;
      char **p = pos + 1;
      if (*p) {
        n = numvalue(*p);
        if (n > 0) p++;
      }
      if (n > 0) compose(n);
      return p;
    }
    case C_SAY:
      compose(0);
      return pos + 1;
    case C_REFERENCE:
      cmd_reference();
      return pos + 1;
    case C_ROOT:
      cmd_root();
      return pos + 1;
    case C_MINUS:
      ctx->cur = static_cast<uint16_t>(prev_msg(ctx->cur));
      show_current();
      return pos + 1;
    case C_ORIGINAL:
      cmd_original();
      return pos + 1;
    case C_PREV:
      cmd_prev();
      return pos + 1;
    case C_BACKWARD:
      cmd_backward();
      return pos + 1;
    case C_FORWARD:
      cmd_forward();
      return pos + 1;
    case C_NEXT:
      cmd_next();
      return pos + 1;
    case C_TOPIC:
      if (pos[1]) {
        join(conf_path(pos[1]));
        return pos + 2;
      }
      join(conf_path(nullptr));
      return pos + 1;
    case C_QUIT:
      level = LV_MAIN;
      return pos + 1;
    case C_HELP:
      for (const char *l : read_help) hf_printf(redir ? redir : hf_out, "%s\n", l);
      return pos + 1;
    case C_BYE:
    case C_EDIT:
    case C_CLEAR:
    case C_CLS:
    case C_TIME:
    case C_SHOW:
    case C_OPTION:
    case C_JOIN:
    case C_ARCHIVE:
    case C_MAIL:
      return cmd_main(pos);
    default:
      break;
  }
  bad_input();
  return nullptr;
}
