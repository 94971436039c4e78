#include "shell/extcmd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "logfile/logfile.h"
#include "platform/charset.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/names.h"
#include "platform/process.h"
#include "platform/userprog.h"
#include "state/redir.h"
#include "state/settings.h"
#include "state/tmppath.h"

namespace {

constexpr int PIPECMDMAX = 255;
char pipecmd[PIPECMDMAX + 1];  // the pending pipe command, with its "|"
std::string redirname;         // the file redir writes, for its report
long redirfrom = -1;           // ">>": the size the file had, else -1

}  // namespace

bool (*prerun)();
void (*postrun)();

void redir_start(const char *w) {
  if (w[0] == '|') {
    redir = xfopen(tmpfile2, "w");
    redirname = tmpfile2;
    snprintf(pipecmd, sizeof pipecmd, "%s", w);
  } else if (w[0] == '>') {
    // No name is no file: the output stays on the screen, unreported, as
    // for a missing directory (the host would open the current one).
    const char *name = w[1] == '>' ? w + 2 : w + 1;
    // ">" replaces the file only with the whole of the new text; ">>"
    // appends it whole or not at all.
    if (name[0]) redir = xfopen(name, w[1] == '>' ? "a" : "wR");
    redirfrom = redir && w[1] == '>' ? hf_tell(redir) : -1;
    redirname = name;
  }
}

void redir_end() {
  if (redir) {
    bool whole = true;
    if (redirfrom >= 0 && hf_sync(redir) != 0) {
      int err = errno;
      hf_truncate(redir, redirfrom);
      errno = err;
      whole = false;
    }
    if (hf_close(redir) != 0 && whole) whole = false;
    redir = nullptr;
    redirfrom = -1;
    // Nobody may take a copy for complete that is not; a filter is not
    // given a part of its text.
    if (!whole) {
      syserr(redirname.c_str());
      if (pipecmd[0] == '|') dos_remove(tmpfile2);
    } else if (pipecmd[0] == '|' && pipecmd[1]) {
      run_pipe();
    }
  }
  pipecmd[0] = 0;
}

void run_pipe() {
  logclose(CL_LEAST);
  int keep = fd_dup(0);
  if (keep < 0) {
    syserr("dup");
    return;
  }
  // The filter is a program of the host: it reads the terminal's charset.
  int fd = text_to_host(tmpfile2) == 0 ? fd_open_read(tmpfile2) : -1;
  if (fd < 0) {
    syserr(tmpfile2);
    fd_close(keep);
    return;
  }
  if (fd_dup2(fd, 0) < 0) {
    syserr("dup2-1");
    fd_close(fd);
    fd_close(keep);
    return;
  }
  run_in_dir(pipecmd + 1, "");
  fd_close(fd);
  dos_remove(tmpfile2);
  if (fd_dup2(keep, 0) < 0) syserr("dup2-2");
  fd_close(keep);
}

int run_in_dir(const char *command, const char *directory) {
  logclose(CL_ALL);
  bool released = prerun && prerun();
  std::string back;
  if (directory[0]) {
    back = dos_getcwd();
    std::string dir = std::string(directory) + ".";
    dos_chdir(dir.c_str());
  }
  int rc = host_run(command);
  if (!back.empty()) {
    std::string dir = back;
    if (dir.back() != '\\') dir += "\\";
    dir += ".";
    dos_chdir(dir.c_str());
  }
  if (released && postrun) postrun();
  return rc;
}

namespace {

struct userprog_text {
  const char *cmd;   // the command setting
  const char *what;  // the program, in the reports
  const char *where; // where the user sets it
};
const userprog_text progtext[] = {
    {settings.editor, "エディタ", "環境変数 EDITOR か -E"},
    {settings.viewer, "テキストビューア", "環境変数 PAGER か -V"},
};

void tell_where(const userprog_text &t) {
  hf_printf(hf_err, "%s で%sを指定してください。\n", t.where, t.what);
}

// The command processor's own "not found" would come without a word on
// what to do, and the composing would go on as if nothing had happened.
bool found(const userprog_text &t, const char *cmd) {
  int why = cmd_missing(cmd);
  if (!why) return true;
  hf_printf(hf_err, "%sを実行できません (%s): %s\n", t.what, errtext(why), cmd);
  tell_where(t);
  return false;
}

// 126 and 127: the processor found no program to start, and has said so.
// Below 0 the processor itself could not be started (said once a run):
// the program did not run either, and what it would have done is not done.
bool started(const userprog_text &t, int rc) {
  if (rc < 0) return false;
  if (rc != 126 && rc != 127) return true;
  tell_where(t);
  return false;
}

}  // namespace

namespace {

// The whole raw bytes of a file; false when it cannot be read.
bool raw_bytes(const char *name, std::string &text) {
  hfile *f = hf_open(name, "rb");
  if (!f) return false;
  char buf[8192];
  size_t n;
  while ((n = hf_read(buf, sizeof buf, f)) > 0) text.append(buf, n);
  bool bad = hf_error(f);
  hf_close(f);
  return !bad;
}

// Puts the edited copy's text, converted back, in the place of file.
int take_back(const char *copy, const char *file, int *lost) {
  if (text_from_host(copy, lost) != 0) return -1;
  std::string text;
  if (!raw_bytes(copy, text)) return -1;
  hfile *f = hf_open(file, "wbR");
  if (!f) return -1;
  hf_write(text.data(), text.size(), f);
  return hf_close(f);
}

}  // namespace

int edit_stored(const char *file, const char *before, const char *after, bool back) {
  const userprog_text &t = progtext[UP_EDITOR];
  // A report names the file the user asked for, not the copy.
  std::string named = std::string(t.cmd) + " " + before + host_arg(file) + after;
  if (!found(t, named.c_str())) return -1;
  if (!cs_convert()) return started(t, run_in_dir(named.c_str(), "")) ? 0 : -1;
  std::string copy = std::string(tmpdir) + "~KVAR3.TMP";
  std::string cmd = std::string(t.cmd) + " " + before + host_arg(copy.c_str()) + after;
  // A file not made yet (an upload file before the first comment) is an
  // empty text to begin with.
  int made = back && !dos_exists(file) ? (hf_close(hf_open(copy.c_str(), "wb")) == 0 ? 0 : -2)
                                        : text_view_copy(file, copy.c_str());
  std::string handed;
  if (made != 0 || (back && !raw_bytes(copy.c_str(), handed))) {
    // The report names the side that failed: the file, or the copy.
    syserr(made == -1 ? file : copy.c_str());
    dos_remove(copy.c_str());
    return -1;
  }
  auto gone = [&] { dos_remove(copy.c_str()); };
  if (!started(t, run_in_dir(cmd.c_str(), ""))) {
    gone();
    return -1;
  }
  std::string edited;
  // An editor that leaves the text as it was, or no text at all, changes
  // nothing.
  if (!back || !raw_bytes(copy.c_str(), edited) || edited == handed) {
    gone();
    return 0;
  }
  int lost = 0;
  if (take_back(copy.c_str(), file, &lost) != 0) {
    // What the user wrote is not thrown away with the copy.
    syserr(file);
    run_failed();
    hf_printf(hf_err, "書き込めませんでした。テキストは %s に残してあります。\n", copy.c_str());
    return -1;
  }
  gone();
  if (lost) hf_printf(hf_err, "シフトJISにない文字 %d 個を〓にしました。\n", lost);
  return 0;
}

int run_userprog(userprog prog, const char *file, int *lost) {
  const userprog_text &t = progtext[prog];
  std::string cmd = std::string(t.cmd) + " " + host_arg(file);
  *lost = 0;
  if (!found(t, cmd.c_str())) return -1;
  if (text_to_host(file) != 0) {
    syserr(file);
    return -1;
  }
  if (!started(t, run_in_dir(cmd.c_str(), ""))) return -1;
  if (prog == UP_EDITOR && text_from_host(file, lost) != 0 && errno != ENOENT) {
    syserr(file);
    return UPBACK;
  }
  return 0;
}
