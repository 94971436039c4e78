/*
 * Sends the output of one command line to a file or into another program, and runs programs.
 * redir_start opens redir for whatever writes output. redir_end closes it and, for a pipe, calls
 * run_pipe, which makes the collected tmpfile2 standard input while run_in_dir runs the command.
 * Call redir_end before the next redir_start, which overwrites redir without closing it.
 */
#include "start/extcmd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "logfile/logfile.h"
#include "platform/file.h"
#include "platform/names.h"
#include "platform/process.h"
#include "start/redir.h"
#include "start/tmppath.h"
#include "store/confctx.h"
#include "store/index.h"

hfile *redir;

namespace {

constexpr int PIPECMDMAX = 255;
char pipecmd[PIPECMDMAX + 1];  // the pending pipe command, with its "|"

}  // namespace

void redir_start(const char *w) {
  if (w[0] == '|') {
    redir = xfopen(tmpfile2, "w");
    snprintf(pipecmd, sizeof pipecmd, "%s", w);
  } else if (w[0] == '>' && w[1] == '>') {
    redir = xfopen(w + 2, "a");
  } else if (w[0] == '>') {
    redir = xfopen(w + 1, "w");
  }
}

void redir_end() {
  if (redir) {
    hf_close(redir);
    redir = nullptr;
    if (pipecmd[0] == '|' && pipecmd[1]) run_pipe();
  }
  // Cleared even when tmpfile2 could not be opened, or the next ">" line would run this old
  // command.
  pipecmd[0] = 0;
}

void run_pipe() {
  logclose(-1);
  int keep = fd_dup(0);
  if (keep < 0) {
    syserr("dup");
    return;
  }
  int fd = fd_open_read(tmpfile2);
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
  logclose(0);
  bool release = ctx && ctx->room && ctx->room->state < 3;
  if (release) ifree(ctx->room);
  std::string back;
  if (directory[0]) {
    back = dos_getcwd();
    // The "." lets the path keep its final "\": "C:\WORK\" becomes "C:\WORK\.".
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
  if (release && ctx && ctx->room) iload(ctx);
  return rc;
}
