#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/charset.h"
#include "platform/file.h"
#include "platform/names.h"

namespace {

bool told;  // a processor that cannot be started is said once a run

// Tells, once, that the command processor itself could not be started:
// what it would have run is then lost without a word from anyone else.
void tell_unstarted(const std::string &proc, int err) {
  if (told) return;
  told = true;
  std::string what = "COMSPEC=" + cs_from_host(proc);
  errno = err;
  syserr(what.c_str());
}

}  // namespace

int host_run(const char *cmdline) {
  hf_flush_all();
  std::string cmd = cs_to_host(cmdline);
  const char *comspec = getenv("COMSPEC");
  std::string proc = comspec && *comspec ? comspec : "/bin/sh";
  // A processor that cannot be started is found so without a process made
  // only to fail: a script that runs many commands where there is no
  // processor pays nothing for it.
  if (access(proc.c_str(), X_OK) != 0) {
    tell_unstarted(proc, errno);
    return -1;
  }
  struct sigaction ign, oldint, oldquit;
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  ign.sa_flags = 0;
  sigaction(SIGINT, &ign, &oldint);
  sigaction(SIGQUIT, &ign, &oldquit);
  // The child writes why its exec failed into a pipe that a successful
  // exec closes: only so can the processor's absence be told from a
  // command that the processor did not find.
  int why[2];
  if (pipe2(why, O_CLOEXEC) != 0) why[0] = why[1] = -1;
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    if (cmd.empty()) execl(proc.c_str(), proc.c_str(), (char *)nullptr);
    else execl(proc.c_str(), proc.c_str(), "-c", cmd.c_str(), (char *)nullptr);
    int err = errno;
    if (why[1] >= 0 && write(why[1], &err, sizeof err) < 0) _exit(127);
    _exit(127);
  }
  if (why[1] >= 0) close(why[1]);
  int status = -1, err = 0;
  if (pid > 0) {
    if (why[0] >= 0) {
      ssize_t n;
      while ((n = read(why[0], &err, sizeof err)) < 0 && errno == EINTR) {
      }
      if (n != (ssize_t)sizeof err) err = 0;
    }
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (why[0] >= 0) close(why[0]);
  // The program may have made, renamed or removed any file.
  names_forget();
  sigaction(SIGINT, &oldint, nullptr);
  sigaction(SIGQUIT, &oldquit, nullptr);
  if (pid < 0) return -1;
  if (err) {
    tell_unstarted(proc, err);
    return -1;
  }
  // A program ended by a signal did start: it is told by the shell's
  // number for it, so that -1 keeps meaning that nothing ran at all.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int fd_dup(int fd) { return dup(fd); }
// The copy made by dup2 lacks close-on-exec, so commands inherit it.
int fd_dup2(int from, int to) { return dup2(from, to); }

int fd_open_read(const char *dosname) {
  std::string hp = host_path(dosname);
  if (hp.empty()) {
    errno = ENOENT;
    return -1;
  }
  return open(hp.c_str(), O_RDONLY | O_CLOEXEC);
}

void fd_close(int fd) {
  if (fd >= 0) close(fd);
}
