#include "reader/display.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "logfile/blkscan.h"
#include "logfile/logfile.h"
#include "logfile/scan.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/names.h"
#include "reader/navigate.h"
#include "shell/extcmd.h"
#include "state/curpos.h"
#include "state/msginf.h"
#include "state/redir.h"
#include "state/settings.h"
#include "state/tmppath.h"
#include "store/confctx.h"
#include "store/index.h"
#include "store/msgaccess.h"
#include "term/console.h"

namespace {

constexpr int HDRBUF = 136;  // the notice line and the superterse line
// The separators have the lengths the scanner takes for the service's own,
// so a message written into a file looks like the service's display.
constexpr char TERSESEP[] = "==========\n";
constexpr char TERSERULE[] = "----------\n";
constexpr char VERBOSESEP[] = "==========================\n";
constexpr char VERBOSERULE[] = "--------------------------\n";
constexpr char MORE[] = "---- more ---- (cr/sp/esc) ";
constexpr char MOREERASE[] = "\r                          \r";
constexpr char CLEARSCREEN[] = "\x1b[;H\x1b[2J";
constexpr int KEY_RETURN = 13;
constexpr int KEY_LINEFEED = 10;  // Return typed ahead, before the key was asked for
constexpr int KEY_SPACE = 32;

// What the header says about the comment links of m.
struct facts {
  int orig;      // the message m comments on, 0 none
  bool hascom;   // m has comments
  int nextcom;   // the next comment on orig after m, 0 none
};

facts header_facts(confctx *topic, const msginf *m) {
  facts f = {m->orig, m->ncomment != 0, 0};
  if (f.orig) {
    const idxent *e = ipos(topic, f.orig, 0);
    if (e && e->ncomment > 1) {
      f.nextcom = next_comment(topic, f.orig, m->msgno);
      if (f.nextcom <= m->msgno) f.nextcom = 0;
    }
  }
  return f;
}

// Append to buf (HDRBUF bytes) without passing its end.
void add(char *buf, const char *fmt, int v) {
  size_t n = strlen(buf);
  snprintf(buf + n, HDRBUF - n, fmt, v);
}
void addtext(char *buf, const char *text) {
  size_t n = strlen(buf);
  snprintf(buf + n, HDRBUF - n, "%s", text);
}

const char *monthtext(int mon) { return mon >= 0 && mon < 12 ? monthname[mon] : "???"; }

// The columns a line stands at after text, from col: a tab goes on to the
// next multiple of eight, as the terminal moves it.
int columns(int col, const char *text, size_t n) {
  for (size_t i = 0; i < n; i++) col = text[i] == '\t' ? (col / 8 + 1) * 8 : col + 1;
  return col;
}
int columns(int col, const char *text) { return columns(col, text, strcspn(text, "\n")); }

// The screen rows of a line of cols columns: a full row wraps, and a line
// that fills its last row exactly takes no more.  The width is read each
// time, since the window follows the terminal.
int rowsof(int cols) {
  int w = settings.width;
  return cols <= 0 || w <= 0 ? 1 : (cols + w - 1) / w;
}

// The rows of a text of whole lines, such as a header line.
int textrows(const char *text) {
  int rows = 0;
  while (*text) {
    rows += rowsof(columns(0, text));
    const char *lf = strchr(text, '\n');
    if (!lf) break;
    text = lf + 1;
  }
  return rows;
}

// Text is written a screenful or a block at a time, not a line at a time.
constexpr size_t OUTBLOCK = 64 * 1024;

// The internal pager: the header to standard output, the text to the
// console, a prompt after every screenful of rows.
void page(int mode) {
  if (mode == PG_CLEAR) hf_puts(CLEARSCREEN, hf_err);
  int rows = 0;
  put_header(ctx, &curmsg, hf_out, "", &rows);
  static std::string screen;  // kept from message to message with its room
  screen.clear();
  auto flush = [&] {
    con_write(screen.data(), screen.size());
    screen.clear();
  };
  bool start = true;  // the piece read begins a line
  int col = 0;        // where the line stands after the pieces written
  // The text is taken where it lies in the log's buffer, not line by line.
  bool any = curmsg.log && curmsg.log->fp;
  blkscan b;
  if (any) bsborrow(&b, curmsg.log, hf_tell(curmsg.log->fp));
  textpiece t;
  while (any && bstext(&b, t)) {
    int had = start ? 0 : rowsof(col);
    col = columns(start ? 0 : col, t.p, t.len);
    int add = rowsof(col) - had;
    // A piece of a long line takes screen rows too, but the prompt waits for
    // the next line: erasing it must not wipe text.
    if ((rows += add) >= settings.height && start) {
      flush();
      con_puts(MORE);
      int k = answer_key();
      con_puts(MOREERASE);
      // A new screenful begins on the prompt's row.
      if (k == KEY_RETURN || k == KEY_LINEFEED) rows = add - 1;
      else if (k == KEY_SPACE) rows = settings.height;
      else break;
    }
    screen.append(t.p, t.len);
    // The console does not add a carriage return to a line feed.  A piece
    // of a long line goes on where it stopped.
    start = t.ends;
    if (start) screen += "\n\r";
    if (screen.size() >= OUTBLOCK) flush();
  }
  // Whatever ended the text, the next prompt begins a line of its own.
  if (!start) screen += "\n\r";
  flush();
}

// A text viewer that cannot be run is reported once; its messages are then
// shown by the internal pager, so that a range does not pass them unseen.
char badviewer[sizeof settings.viewer];

void view_external() {
  if (badviewer[0] && strcmp(badviewer, settings.viewer) == 0) {
    page(PG_INTERNAL);
    return;
  }
  int lost, rc = 0;
  if (msg_to_tmp(ctx, &curmsg, "")) rc = run_userprog(UP_VIEWER, tmpfile1, &lost);
  dos_remove(tmpfile1);
  if (rc != 0) {
    snprintf(badviewer, sizeof badviewer, "%s", settings.viewer);
    if (rgetmsg(ctx, &curmsg, curmsg.msgno) == RM_READ) page(PG_INTERNAL);
  }
}


}  // namespace

void put_line(hfile *out, const char *prefix, const char *text) {
  if (prefix && prefix[0]) hf_puts(prefix, out);
  hf_puts(text, out);
}

int put_header(confctx *topic, msginf *msg, hfile *out, const char *prefix, int *rows) {
  facts f = header_facts(topic, msg);
  int lines = 0;
  char buf[HDRBUF];
  auto hdrline = [&](const char *text) {
    put_line(out, prefix, text);
    lines++;
    if (rows) *rows += textrows((std::string(prefix) + text).c_str());
  };
  // A header line longer than a piece was captured without its line feed.
  auto headline = [&] {
    hdrline(msg->headline);
    size_t n = strlen(msg->headline);
    if (n == 0 || msg->headline[n - 1] != '\n') hf_puts("\n", out);
  };

  switch (settings.hdrmode) {
    case HM_VERBOSE:
      hdrline(VERBOSESEP);
      headline();
      if (f.orig) {
        snprintf(buf, sizeof buf, "これは %d へのコメントです。\n", f.orig);
        hdrline(buf);
      }
      if (f.hascom) hdrline("このメッセージへのコメントがあります。\n");
      if (f.nextcom) {
        snprintf(buf, sizeof buf, "この他にも %d 番へのコメントがあります。\n", f.orig);
        hdrline(buf);
      }
      hdrline(VERBOSERULE);
      break;
    case HM_SUPERTERSE: {
      const msgdate &d = msg->date;
      snprintf(buf, sizeof buf, "\n[> %s %d番 %s %ld %d%s%d %02d:%02d", msg->room, msg->msgno,
               msg->author, (long)msg->size, d.mday, monthtext(d.mon), d.year, d.hour, d.min);
      if (f.orig) add(buf, " O=%d", f.orig);
      if (f.nextcom) add(buf, " N=%d", f.nextcom);
      if (f.hascom) add(buf, " C=%d", next_comment(topic, msg->msgno, msg->msgno));
      // The line feed always fits; a cut never splits a double-byte character.
      cut_width(buf, HDRBUF - 2);
      addtext(buf, "\n");
      hdrline(buf);
      break;
    }
    default:
      hdrline(TERSESEP);
      headline();
      buf[0] = 0;
      if (f.orig) add(buf, "%d へのコメント。", f.orig);
      if (f.hascom) addtext(buf, "コメントあり。");
      if (f.nextcom) add(buf, "他にも %d へのコメントあり。", f.orig);
      if (buf[0]) {
        addtext(buf, "\n");
        hdrline(buf);
      }
      hdrline(TERSERULE);
      break;
  }
  return lines;
}

int copy_msg(confctx *topic, msginf *msg, hfile *out, const char *prefix) {
  put_header(topic, msg, out, prefix);
  static std::string text;  // kept from message to message with its room
  text.clear();
  bool start = true;
  if (msg->log && msg->log->fp) {
    // The text is taken where it lies in the log's buffer, not line by line.
    blkscan b;
    bsborrow(&b, msg->log, hf_tell(msg->log->fp));
    textpiece t;
    while (bstext(&b, t)) {
      // The prefix goes before lines, not before the pieces of a long line.
      if (start && prefix) text += prefix;
      text.append(t.p, t.len);
      start = t.ends;
      if (start) text += '\n';
      if (text.size() >= OUTBLOCK) {
        hf_write(text.data(), text.size(), out);
        text.clear();
      }
    }
  }
  // A text that ends inside a long line still ends with a line end.
  if (!start) text += '\n';
  hf_write(text.data(), text.size(), out);
  return 1;
}

int msg_to_tmp(confctx *topic, msginf *msg, const char *prefix) {
  if (rgetmsg(topic, msg, msg->msgno) != RM_READ) return 0;
  errno = 0;
  hfile *f = xfopen(tmpfile1, "w");
  if (!f) {
    // xfopen is silent about a missing file: here that is a missing directory.
    if (errno == ENOENT) syserr(tmpfile1);
    return 0;
  }
  copy_msg(topic, msg, f, prefix);
  if (hf_close(f) != 0) {
    syserr(tmpfile1);
    return 0;
  }
  return 1;
}

int show_msg(int n, int mode) {
  curmsg.log = nullptr;
  curmsg.msgno = 0;
  if (!ctx || !ctx->room) return SM_NONE;
  if (rgetmsg(ctx, &curmsg, n) != RM_READ) return SM_NONE;
  if (redir) copy_msg(ctx, &curmsg, redir, "");
  else if (mode == PG_VIEWER) view_external();
  else page(mode);
  const roominf *r = ctx->room;
  if ((curpos.dir > 0 && n >= r->last) || (curpos.dir < 0 && n <= r->first)) return SM_LAST;
  return SM_MORE;
}

void ish_msg() {
  if (!ctx || !ctx->room) return;
  // The shared record may hold a message probed after the current one.
  curmsg.log = nullptr;
  curmsg.msgno = ctx->cur;
  if (msg_to_tmp(ctx, &curmsg, "")) {
    // ish runs in the download directory, so the file is named in full.
    std::string cmd = "ish " + host_arg(dos_fullname(tmpfile1).c_str());
    run_in_dir(cmd.c_str(), settings.downdir);
  }
  dos_remove(tmpfile1);
}

int read_msgs(int from, int to, int mode) {
  int16_t keep = curpos.dir;
  int shown = from;
  if (to > 0) {
    int16_t d = to < from ? DIR_BACKWARD : DIR_FORWARD;
    if (keep == DIR_HITSFWD || keep == DIR_HITSBACK) d = static_cast<int16_t>(d * 2);
    curpos.dir = d;
    // Reference reading cycles through the comments until a key is
    // pressed; without a keyboard (a script, or input that ended) no key
    // ever comes, so the cycle ends once every comment has been shown.
    bool cycles = curpos.ref && !key_tty();
    std::vector<bool> seen(cycles ? MAXMSGNO + 1 : 0);
    for (;;) {
      show_msg(from, mode);
      shown = from;
      if (cycles && from >= 0 && from <= MAXMSGNO) seen[(size_t)from] = true;
      // A key stops the range and begins the next line.
      if (key_waiting() || work_stop() || (curpos.ref && key_eof())) break;
      int next = next_msg(from);
      if (next == from) break;
      if (cycles && next >= 0 && next <= MAXMSGNO && seen[(size_t)next]) break;
      from = next;
      if (d > 0 ? from > to : from < to) break;
    }
    // Looking for the next message overwrote the shared record: it holds
    // the message shown last again, for "original", "reference" and the
    // comment chain.
    if (ctx && ctx->room && curmsg.msgno != shown) rgeti(ctx, &curmsg, shown);
  } else {
    int r = show_msg(from, mode);
    if (r == SM_NONE) {
      hf_printf(hf_err, "%d 番というメッセージはありません。\n", from);
    } else if (r == SM_LAST) {
      hf_puts(curpos.dir > 0 ? "この分科会では読んでいないメッセージはありません。\n"
                             : "BACKWARD の方向で読んでいないメッセージはありません。\n",
              hf_err);
    }
  }
  set_current(shown);
  curpos.dir = keep;
  return shown;
}
