#include "reader/compose.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "logfile/logfile.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/names.h"
#include "reader/display.h"
#include "shell/extcmd.h"
#include "state/msginf.h"
#include "state/settings.h"
#include "state/tmppath.h"
#include "store/confctx.h"
#include "store/confinf.h"
#include "term/console.h"

namespace {

constexpr int MAXBACKUP = 999;
constexpr int QUOTEMAX = 255;  // the quote prefix as typed

// Reads the whole text file name into text; false when it cannot be opened
// or read to its end.
bool read_text(const char *name, std::string &text) {
  hfile *f = xfopen(name, "r");
  if (!f) return false;
  char buf[4096];
  size_t n;
  while ((n = hf_read(buf, sizeof buf, f)) > 0) text.append(buf, n);
  bool whole = !hf_error(f);
  if (hf_close(f) != 0) whole = false;
  return whole;
}

// The text is the user's until the upload file holds it on the disk.
void keep_text() {
  run_failed();
  hf_printf(hf_err, "書き込めませんでした。テキストは %s に残してあります。\n", tmpfile1);
}

}  // namespace

// A part of an entry would make the next entry part of its text, and the
// commands in it would be posted as text.
bool upload_append(const std::string &entry) {
  hfile *up = open_upload();
  if (!up) return false;
  long before = hf_tell(up);
  hf_write(entry.data(), entry.size(), up);
  if (hf_sync(up) == 0) {
    hf_close(up);  // the entry is on the disk already
    return true;
  }
  int err = errno;
  if (hf_truncate(up, before) != 0 || hf_sync(up) != 0) {
    errno = err;
    syserr(settings.upload);
    hf_printf(hf_err, "%s の末尾の書きかけを消せませんでした。\n", settings.upload);
  } else {
    errno = err;
    syserr(settings.upload);
  }
  hf_close(up);
  return false;
}

hfile *open_upload() {
  errno = 0;
  hfile *f = xfopen(settings.upload, "a");
  // Appending creates the file, so a missing file is a missing directory,
  // which xfopen does not report.
  if (!f && errno == ENOENT) syserr(settings.upload);
  return f;
}

void topic_path(char *buf, int size) {
  snprintf(buf, (size_t)size, "%s/%s", ctx->conf ? ctx->conf->name : "", ctx->room->name);
}

void compose(int n) {
  if (!ctx || !ctx->room) return;
  // Where the text cannot even be begun, the editor could not keep it
  // either: the reason is told now, not as a missing file after the typing.
  hfile *made = hf_open(tmpfile1, "w");
  if (!made || hf_close(made) != 0) {
    syserr(tmpfile1);
    hf_puts("中止します。\n", hf_err);
    run_failed();
    return;
  }
  char path[TOPICPATHBUF];
  topic_path(path, sizeof path);
  if (n) hf_printf(hf_err, "%d番へのコメントです。\n", n);
  else hf_printf(hf_err, "%s へのメッセージです。\n", path);

  if (n > 0) {
    hf_puts("コメント先を取り込みますか?。(引用文字を入力) >", hf_err);
    char prefix[QUOTEMAX + 1];
    int got = line_read(prefix, sizeof prefix);
    hf_puts("\n", hf_err);
    if (got < 0) {
      // The end of input cancels before the editor would start on a text
      // that no one is there to confirm.
      dos_remove(tmpfile1);
      hf_puts("中止します。\n", hf_err);
      return;
    }
    if (prefix[0]) {
      msginf m = {};
      m.msgno = static_cast<uint16_t>(n);
      msg_to_tmp(ctx, &m, prefix);
    }
  }

  int lost;
  int ran = run_userprog(UP_EDITOR, tmpfile1, &lost);
  if (ran == UPBACK) {
    // What the user typed is there, only not in Shift-JIS.
    keep_text();
    return;
  }
  if (ran != 0) {
    // Without an editor there is no text to offer for writing.
    dos_remove(tmpfile1);
    hf_puts("中止します。\n", hf_err);
    return;
  }
  // Nothing is appended unseen: the user hears of the marks before saying yes.
  if (lost) hf_printf(hf_err, "シフトJISにない文字 %d 個を〓にしました。\n", lost);

  hf_puts("書き込みますか?。(y/n) >", hf_err);
  int k = answer_key();
  if (key_eof() || k == 'n' || k == 'N' || k == KEY_INTR) {
    dos_remove(tmpfile1);
    hf_puts("N\n中止します。\n", hf_err);
    return;
  }
  hf_puts("Y\n", hf_err);

  // Nothing is appended unless the text can be read back whole: an entry
  // without its text would post an empty message.
  std::string text;
  errno = 0;
  if (!read_text(tmpfile1, text)) {
    if (errno == ENOENT) {
      syserr(tmpfile1);
      hf_puts("中止します。\n", hf_err);
    } else {
      keep_text();
    }
    return;
  }
  char head[TOPICPATHBUF + 32];
  if (n > 0) snprintf(head, sizeof head, "join %s cl com %d\n", path, n);
  else snprintf(head, sizeof head, "join %s cl say\n", path);
  if (!upload_append(head + text + ".\na\n")) {
    keep_text();
    return;
  }
  hf_puts("コメントを追加しました。\n", hf_err);
  if (dos_remove(tmpfile1) != 0 && errno != ENOENT) {
    syserr(tmpfile1);
    run_failed();
  }
}

void cmd_clear() {
  const char *name = settings.upload;
  size_t len = strlen(name);
  if (len && name[len - 1] == '.') {
    char backup[sizeof settings.upload + 8];
    for (int k = 1; k <= MAXBACKUP; k++) {
      snprintf(backup, sizeof backup, "%s%d", name, k);
      if (dos_exists(backup)) continue;
      if (dos_rename(name, backup) == 0)
        hf_printf(hf_err, "Scratchpad backup %s -> %s\n", name, backup);
      return;
    }
    // Every backup name is taken: renaming over one would destroy it.
    return;
  }
  // "clear" is typed by habit where it means the screen: the comments not
  // yet sent stay one clearing longer.  The rename replaces the backup
  // before in one step, so there is always one of the two.
  if (!dos_exists(name)) return;
  char backup[sizeof settings.upload + 8];
  snprintf(backup, sizeof backup, "%s.bak", name);
  if (dos_rename(name, backup) != 0) {
    syserr(name);
    return;
  }
  hf_printf(hf_err, "Scratchpad backup %s -> %s\n", name, backup);
}
