#include "platform/worker.h"

#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <dirent.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/console.h"
#include "platform/file.h"

namespace {
// The pipe ends the program holds for its copies: a new copy closes them,
// or a copy that holds another's job pipe would keep that one waiting for
// jobs after the program is gone.
std::vector<int> held;

void hold(int fd) { held.push_back(fd); }
void unhold(int fd) {
  for (size_t i = 0; i < held.size(); i++)
    if (held[i] == fd) {
      held[i] = held.back();
      held.pop_back();
      return;
    }
}
void closefd(int &fd) {
  if (fd < 0) return;
  unhold(fd);
  close(fd);
  fd = -1;
}

// Closes in a served copy the files and directories of the program, all
// but its standard streams.  The lock of the index directory lives as long
// as any copy of its descriptor: a copy that outlived a killed program by a
// moment would keep the next run out.  The copy opens what it reads itself.
void closefiles(int keep1, int keep2) {
  DIR *d = opendir("/proc/self/fd");
  if (!d) return;
  std::vector<int> fds;
  while (dirent *e = readdir(d)) {
    int fd = atoi(e->d_name);
    struct stat st;
    if (fd < 3 || fd == keep1 || fd == keep2 || fd == dirfd(d) || fstat(fd, &st) != 0) continue;
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) fds.push_back(fd);
  }
  closedir(d);
  for (int fd : fds) close(fd);
}
}  // namespace

int worker_cpus() {
  // Asked once: the system reads a file of its own for the answer, and the
  // scan asks at each job it hands out.
  static const int n = [] {
    long k = sysconf(_SC_NPROCESSORS_ONLN);
    return k > 0 ? static_cast<int>(k) : 1;
  }();
  return n;
}

bool worker_start(worker &w, int (*fn)(void *arg, int fd), void *arg) {
  int p[2];
  if (pipe(p) != 0) return false;
  hf_flush_all();
  pid_t pid = fork();
  if (pid < 0) {
    int e = errno;
    close(p[0]);
    close(p[1]);
    errno = e;
    return false;
  }
  if (pid == 0) {
    for (int fd : held) close(fd);
    held.clear();
    close(p[0]);
    int status = fn(arg, p[1]);
    hf_flush_all();
    close(p[1]);
    // The copy ends here: what the program does at its own end is the
    // program's business, not the copy's.
    _exit(status);
  }
  close(p[1]);
  w.pid = pid;
  w.fd = p[0];
  hold(w.fd);
  return true;
}

bool worker_serve(worker &w, int (*fn)(void *arg, int in, int out), void *arg) {
  int jobs[2], ans[2];
  if (pipe(jobs) != 0) return false;
  if (pipe(ans) != 0) {
    int e = errno;
    close(jobs[0]);
    close(jobs[1]);
    errno = e;
    return false;
  }
  hf_flush_all();
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    int e = errno;
    for (int fd : {jobs[0], jobs[1], ans[0], ans[1]}) close(fd);
    errno = e;
    return false;
  }
  if (pid == 0) {
    // A copy left behind by a program that was killed would read on for
    // nobody.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    for (int fd : held) close(fd);
    held.clear();
    close(jobs[1]);
    close(ans[0]);
    closefiles(jobs[0], ans[1]);
    int status = fn(arg, jobs[0], ans[1]);
    hf_flush_all();
    _exit(status);
  }
  close(jobs[0]);
  close(ans[1]);
  w.pid = pid;
  w.fd = ans[0];
  w.to = jobs[1];
  hold(w.fd);
  hold(w.to);
  return true;
}

long worker_read(worker &w, char *p, size_t n) {
  if (w.fd < 0) return 0;
  ssize_t got = read(w.fd, p, n);
  if (got < 0 && errno == EINTR) return -1;
  if (got > 0) return got;
  closefd(w.fd);
  return 0;
}

int worker_poll(const worker *w, int n, const bool *want, int ms) {
  std::vector<pollfd> fds;
  std::vector<int> who;
  for (int i = 0; i < n; i++) {
    if (w[i].fd < 0 || !want[i]) continue;
    fds.push_back({w[i].fd, POLLIN, 0});
    who.push_back(i);
  }
  if (fds.empty()) return -1;
  int r = poll(fds.data(), fds.size(), ms);
  if (r < 0) return errno == EINTR ? -2 : -1;
  if (r == 0) return -3;
  for (size_t k = 0; k < fds.size(); k++)
    if (fds[k].revents) return who[k];
  return -1;
}

void worker_done(worker &w) { closefd(w.to); }

int worker_next(worker *w, int n, std::string *heard) {
  std::vector<pollfd> fds;
  std::vector<int> who;
  for (int i = 0; i < n; i++) {
    if (w[i].fd < 0) continue;
    fds.push_back({w[i].fd, POLLIN, 0});
    who.push_back(i);
  }
  if (fds.empty()) return -1;
  int r = poll(fds.data(), fds.size(), -1);
  if (r < 0) return errno == EINTR ? -2 : -1;
  for (size_t k = 0; k < fds.size(); k++) {
    if (!fds[k].revents) continue;
    worker &x = w[who[k]];
    char buf[64 * 1024];
    ssize_t got;
    while ((got = read(x.fd, buf, sizeof buf)) < 0 && errno == EINTR) {
    }
    if (got > 0) {
      heard[who[k]].append(buf, static_cast<size_t>(got));
    } else {
      closefd(x.fd);
    }
    return who[k];
  }
  return -1;
}

void worker_stop(worker &w) {
  // kill takes 0 or -1 as a whole group of processes, so an unstarted or already reaped worker
  // must not reach it.
  if (w.pid > 0) kill(w.pid, SIGINT);
}

int worker_wait(worker &w) {
  closefd(w.to);
  if (w.pid < 0) return -1;
  int st = 0;
  while (waitpid(w.pid, &st, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  w.pid = -1;
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  return WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
}

bool worker_get(int fd, void *to, size_t n) {
  char *p = static_cast<char *>(to);
  while (n) {
    ssize_t k = read(fd, p, n);
    if (k < 0 && errno == EINTR) {
      if (work_stop()) return false;
      continue;
    }
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

bool worker_say(int fd, const char *p, size_t n) {
  while (n) {
    ssize_t k = write(fd, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

std::vector<std::vector<int>> worker_shares(const std::vector<long> &sizes, int k) {
  std::vector<int> order(sizes.size());
  for (size_t i = 0; i < order.size(); i++) order[i] = static_cast<int>(i);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return sizes[a] > sizes[b]; });
  std::vector<std::vector<int>> share(k);
  std::vector<long> load(k);
  for (int i : order) {
    int w = static_cast<int>(std::min_element(load.begin(), load.end()) - load.begin());
    share[w].push_back(i);
    load[w] += sizes[i];
  }
  for (std::vector<int> &s : share) std::sort(s.begin(), s.end());
  return share;
}

void worker_listen(worker *w, int n, void (*line)(void *arg, int i, const std::string &text),
                   void (*after)(void *arg), void *arg) {
  std::vector<std::string> said(n);
  bool told = false;
  for (int i; (i = worker_next(w, n, said.data())) != -1;) {
    // A stop asked of the program alone goes on to its workers.
    if (work_stop() && !told) {
      told = true;
      for (int v = 0; v < n; v++) worker_stop(w[v]);
    }
    if (i < 0) continue;
    size_t nl;
    while ((nl = said[i].find('\n')) != std::string::npos) {
      std::string text = said[i].substr(0, nl);
      said[i].erase(0, nl + 1);
      if (text.size() >= 2) line(arg, i, text);
    }
    if (after) after(arg);
  }
}
