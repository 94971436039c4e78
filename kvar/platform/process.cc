/*
 * Runs command lines in a child process and waits for them, and wraps the descriptor calls used to
 * redirect standard input.
 */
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

int host_run(const char *cmdline) {
  // Buffered output must come out before the child's own.
  hf_flush_all();
  std::string cmd = cs_to_host(cmdline);
  const char *comspec = getenv("COMSPEC");
  std::string proc = comspec && *comspec ? comspec : "/bin/sh";
  struct sigaction ign, oldint, oldquit;
  // The program ignores interrupts while it waits, so Ctrl-C reaches only the command; the child
  // restores the defaults because ignored signals stay ignored across exec.
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  ign.sa_flags = 0;
  sigaction(SIGINT, &ign, &oldint);
  sigaction(SIGQUIT, &ign, &oldquit);
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    if (cmd.empty()) execl(proc.c_str(), proc.c_str(), (char *)nullptr);
    else execl(proc.c_str(), proc.c_str(), "-c", cmd.c_str(), (char *)nullptr);
    // Reached only when exec fails; the caller then gets 127.
    _exit(127);
  }
  int status = -1;
  if (pid > 0) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  sigaction(SIGINT, &oldint, nullptr);
  sigaction(SIGQUIT, &oldquit, nullptr);
  if (pid < 0) return -1;
  // A processor killed by a signal also gives -1.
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
