// A preloaded library that makes one call of the host fail, so that the
// tests can see what the programs do with every failure a disk can give.
//
//   KVAR_FAULT=KIND:N:ERR[:NAME]
//
// fails the Nth call of KIND (read, pread, write, fsync, rename, open, close,
// unlink), or with "N+" every call from the Nth on, with ERR (EIO, ENOSPC,
// EDQUOT, EACCES, EROFS, EINTR, or SHORT: a write that writes half of what
// it was given, or PART: a read that gives half of what it was asked for,
// after which the next read of that file fails with EIO, as a disk that
// fails in the middle of a read reports it), or KILL: the process making the
// call is killed there by SIGKILL, as the system ends a copy it must (out of
// memory, an operator), or STOP: the process is sent SIGINT there and the
// call then made as asked, as a stop meant for that process alone (these two
// only in the copies, with KVAR_FAULT_COPIES=1).  With NAME only calls on files
// whose path ends in NAME count.  Only files and directories count, never a
// terminal, a pipe or a file of the system (/dev, /proc, /usr ...), and only
// in the process that loaded the library first: not in the programs it
// starts, nor in copies of itself.
//
//   KVAR_FAULT_COUNT=FILE
//
// appends to FILE, at the end of that process, a line "KIND COUNT" for each
// kind: the calls a clean run makes, from which the tests choose.
// "KVAR_FAULT_HIT=FILE" names a file that is made when the fault was given,
// holding the path of the file whose call failed.
//
//   KVAR_FAULT_COPIES=1
//
// counts and fails the calls of the copies of that process too (made by
// fork, not by exec), each from the counts at the moment it was made: with
// NAME, the Nth call on a file that only one copy reads.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum kind { K_READ, K_PREAD, K_WRITE, K_FSYNC, K_RENAME, K_OPEN, K_CLOSE, K_UNLINK, NKIND };
const char *const kindname[NKIND] = {"read", "pread", "write", "fsync", "rename", "open", "close", "unlink"};

constexpr int SHORT = -1;
constexpr int PART = -2;
constexpr int KILL = -3;
constexpr int STOP = -4;
int failnext = -1;  // the file whose next read fails, after a PART

bool active;
bool copies;  // the copies of the owner count too
pid_t owner;
int want = -1;        // the kind to fail
long wantn;           // at its nth call
bool onward;          // and every call after it
int wanterr;
char wantname[256];
long calls[NKIND];
bool given;

bool systemfile(const char *path) {
  static const char *const sys[] = {"/dev/", "/proc/", "/sys/", "/usr/", "/lib", "/etc/", "/bin/"};
  for (const char *s : sys)
    if (strncmp(path, s, strlen(s)) == 0) return true;
  return false;
}

bool fdpath(int fd, char *buf, size_t n) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t k = readlink(link, buf, n - 1);
  if (k < 0) return false;
  buf[k] = 0;
  return true;
}

bool endswith(const char *s, const char *tail) {
  size_t a = strlen(s), b = strlen(tail);
  return a >= b && strcmp(s + a - b, tail) == 0;
}

// Whether this call fails, and how: 0 no, else the error (or SHORT).
int hit(int k, const char *path) {
  if (!active || !path || (getpid() != owner && !copies) || systemfile(path)) return 0;
  // A kill or a stop stands for a copy ended by the system or an operator:
  // the program's own calls do not count for it.
  if ((wanterr == KILL || wanterr == STOP) && getpid() == owner) return 0;
  if (want == k && wantname[0] && !endswith(path, wantname)) return 0;
  long n = ++calls[k];
  if (want != k || n < wantn || (n > wantn && !onward)) return 0;
  given = true;
  if (const char *h = getenv("KVAR_FAULT_HIT")) {
    int (*real)(const char *, int, ...) = reinterpret_cast<int (*)(const char *, int, ...)>(dlsym(RTLD_NEXT, "open"));
    int fd = real(h, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    int (*rclose)(int) = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "close"));
    ssize_t (*rwrite)(int, const void *, size_t) =
        reinterpret_cast<ssize_t (*)(int, const void *, size_t)>(dlsym(RTLD_NEXT, "write"));
    if (fd >= 0) {
      if (rwrite(fd, path, strlen(path)) < 0) {
      }
      rclose(fd);
    }
  }
  if (wanterr == KILL) kill(getpid(), SIGKILL);
  if (wanterr == STOP) {
    kill(getpid(), SIGINT);
    return 0;
  }
  return wanterr;
}

int hitfd(int k, int fd) {
  if (!active || (getpid() != owner && !copies)) return 0;
  struct stat st;
  if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) return 0;
  char path[4096];
  if (!fdpath(fd, path, sizeof path)) return 0;
  return hit(k, path);
}

int errnum(const char *s) {
  static const struct {
    const char *name;
    int err;
  } names[] = {{"EIO", EIO}, {"ENOSPC", ENOSPC}, {"EDQUOT", EDQUOT}, {"EACCES", EACCES}, {"EROFS", EROFS},
               {"EINTR", EINTR}, {"SHORT", SHORT}, {"PART", PART}, {"KILL", KILL}, {"STOP", STOP}};
  for (const auto &e : names)
    if (strcmp(s, e.name) == 0) return e.err;
  return EIO;
}

__attribute__((constructor)) void start() {
  // The first process to load the library is the one tested.
  const char *first = getenv("KVAR_FAULT_PID");
  char me[32];
  snprintf(me, sizeof me, "%ld", static_cast<long>(getpid()));
  if (first && strcmp(first, me) != 0) return;
  setenv("KVAR_FAULT_PID", me, 1);
  owner = getpid();
  active = true;
  const char *c = getenv("KVAR_FAULT_COPIES");
  copies = c && strcmp(c, "1") == 0;
  const char *text = getenv("KVAR_FAULT");
  if (!text || !*text) return;
  char buf[512];
  snprintf(buf, sizeof buf, "%s", text);
  char *f[4] = {};
  int nf = 0;
  for (char *p = buf; nf < 4;) {
    f[nf++] = p;
    char *c = strchr(p, ':');
    if (!c) break;
    *c = 0;
    p = c + 1;
  }
  if (nf < 3) return;
  for (int k = 0; k < NKIND; k++)
    if (strcmp(f[0], kindname[k]) == 0) want = k;
  wantn = atol(f[1]);
  onward = strchr(f[1], '+') != nullptr;
  wanterr = errnum(f[2]);
  if (nf == 4) snprintf(wantname, sizeof wantname, "%s", f[3]);
}

__attribute__((destructor)) void finish() {
  if (!active || getpid() != owner) return;
  const char *out = getenv("KVAR_FAULT_COUNT");
  if (!out) return;
  active = false;
  if (FILE *f = fopen(out, "a")) {
    for (int k = 0; k < NKIND; k++) fprintf(f, "%s %ld\n", kindname[k], calls[k]);
    fclose(f);
  }
}

template <class T>
T real(const char *name) {
  return reinterpret_cast<T>(dlsym(RTLD_NEXT, name));
}

bool fails(int e) {
  if (e == 0 || e == SHORT || e == PART) return false;
  errno = e;
  return true;
}

// After a PART read of fd, its next read fails.
ssize_t part(int fd, ssize_t got) {
  failnext = fd;
  return got;
}

bool partfail(int fd) {
  if (fd != failnext) return false;
  failnext = -1;
  errno = EIO;
  return true;
}

}  // namespace

extern "C" {

ssize_t read(int fd, void *buf, size_t n) {
  static auto next = real<ssize_t (*)(int, void *, size_t)>("read");
  if (partfail(fd)) return -1;
  int e = hitfd(K_READ, fd);
  if (fails(e)) return -1;
  return e == PART ? part(fd, next(fd, buf, n > 1 ? n / 2 : n)) : next(fd, buf, n);
}

ssize_t pread(int fd, void *buf, size_t n, off_t at) {
  static auto next = real<ssize_t (*)(int, void *, size_t, off_t)>("pread");
  if (partfail(fd)) return -1;
  int e = hitfd(K_PREAD, fd);
  if (fails(e)) return -1;
  return e == PART ? part(fd, next(fd, buf, n > 1 ? n / 2 : n, at)) : next(fd, buf, n, at);
}

ssize_t write(int fd, const void *buf, size_t n) {
  static auto next = real<ssize_t (*)(int, const void *, size_t)>("write");
  int e = hitfd(K_WRITE, fd);
  if (e == SHORT && n > 1) return next(fd, buf, n / 2);
  if (fails(e)) return -1;
  return next(fd, buf, n);
}

int fsync(int fd) {
  static auto next = real<int (*)(int)>("fsync");
  if (fails(hitfd(K_FSYNC, fd))) return -1;
  return next(fd);
}

// A flush of a whole file system counts as a flush of the directory it was
// asked through.
int syncfs(int fd) {
  static auto next = real<int (*)(int)>("syncfs");
  if (fails(hitfd(K_FSYNC, fd))) return -1;
  return next(fd);
}

int close(int fd) {
  static auto next = real<int (*)(int)>("close");
  int e = hitfd(K_CLOSE, fd);
  // The descriptor goes whatever the error, as the system's close does.
  int r = next(fd);
  if (fails(e)) return -1;
  return r;
}

int rename(const char *from, const char *to) {
  static auto next = real<int (*)(const char *, const char *)>("rename");
  if (fails(hit(K_RENAME, to))) return -1;
  return next(from, to);
}

int unlink(const char *path) {
  static auto next = real<int (*)(const char *)>("unlink");
  if (fails(hit(K_UNLINK, path))) return -1;
  return next(path);
}

int open(const char *path, int flags, ...) {
  static auto next = real<int (*)(const char *, int, ...)>("open");
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  char full[4096];
  const char *p = path;
  if (path[0] != '/') {
    char cwd[3000];
    if (getcwd(cwd, sizeof cwd)) {
      snprintf(full, sizeof full, "%s/%s", cwd, path);
      p = full;
    }
  }
  if (fails(hit(K_OPEN, p))) return -1;
  return next(path, flags, mode);
}

}  // extern "C"
