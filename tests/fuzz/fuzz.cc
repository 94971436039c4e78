#include "fuzz.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/charset.h"
#include "platform/console.h"
#include "start/session.h"

#ifndef FUZZ_SAMPLE
#error "FUZZ_SAMPLE names the capture that every run starts from"
#endif

// Under the sanitizers a finding ends the run with a signal, which the
// driver passes on.  Leaks at the end of a run are no finding (tables live to
// the exit), and the leak checker cannot work in the confined child anyway.
extern "C" const char *__asan_default_options() { return "abort_on_error=1:detect_leaks=0"; }
extern "C" const char *__ubsan_default_options() {
  return "halt_on_error=1:abort_on_error=1:print_stacktrace=1";
}

namespace fuzz {
namespace {

std::string slurp(const char *path) {
  std::string s;
  FILE *f = fopen(path, "rb");
  if (!f) return s;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

bool put(const std::string &path, const std::string &data) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
  return fclose(f) == 0 && ok;
}

int rm_one(const char *path, const struct stat *, int, struct FTW *) {
  remove(path);
  return 0;
}

// Confines the child to dir: nothing it names can reach outside, whatever
// the input makes of its names and commands.
bool confine(const std::string &dir) {
  // What kvar would load later from outside: the time zone, the converter.
  tzset();
  cs_onecode(0x8140);
  if (chroot(dir.c_str()) != 0) {
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER) == 0) {
      char map[64];
      snprintf(map, sizeof map, "0 %u 1", (unsigned)uid);
      int fd = open("/proc/self/uid_map", O_WRONLY);
      if (fd >= 0) {
        int fs = open("/proc/self/setgroups", O_WRONLY);
        if (fs >= 0) {
          (void)!write(fs, "deny", 4);
          close(fs);
        }
        (void)!write(fd, map, strlen(map));
        close(fd);
        snprintf(map, sizeof map, "0 %u 1", (unsigned)gid);
        fd = open("/proc/self/gid_map", O_WRONLY);
        if (fd >= 0) {
          (void)!write(fd, map, strlen(map));
          close(fd);
        }
      }
    }
    if (chroot(dir.c_str()) != 0) {
      if (getenv("FUZZ_VERBOSE")) fprintf(stderr, "fuzz: not confined: %s\n", strerror(errno));
      return false;
    }
  }
  return chdir("/") == 0;
}

// Runs kvar (or the body) in a child; the child's wait status.
int child(const std::string &dir, const std::string &in, const std::vector<std::string> &args,
          const std::function<void(const std::string &)> &body, const std::string &input) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return 0;
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (chdir(dir.c_str()) != 0) _exit(126);
    int fd = open(in.c_str(), O_RDONLY);
    if (fd >= 0) dup2(fd, 0);
    if (!getenv("FUZZ_VERBOSE")) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
    }
    setenv("KVAR_CHARSET", "CP932", 1);
    setenv("COMSPEC", "/nonexistent/sh", 1);
    setenv("EDITOR", "true", 1);
    setenv("PAGER", "true", 1);
    setenv("TMP", "TMP", 1);
    unsetenv("KVAR");
    unsetenv("TEMP");
    setenv("KVAR_DRIVE_C", confine(dir) ? "/" : dir.c_str(), 1);
    if (body) {
      term_init();
      body(input);
      host_exit(0);
    }
    std::vector<char *> argv;
    static char name[] = "KVAR";
    argv.push_back(name);
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    _exit(kvar_main((int)argv.size() - 1, argv.data()));
  }
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return st;
}

// Where the runs' directories go: memory where the host has it, since the
// index files are flushed to the disk each time they are replaced.
std::string tmproot() {
  const char *t = getenv("FUZZ_TMPDIR");
  if (t && *t) return t;
  return access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
}

// The capture's time is fixed, so that the log table a scan writes is the
// same in every run and a stored one does not ask for a rescan.
constexpr time_t SAMPLETIME = 979290300;

void copydir(const std::string &from, const std::string &to) {
  mkdir(to.c_str(), 0755);
  if (DIR *d = opendir(from.c_str())) {
    while (struct dirent *e = readdir(d))
      if (e->d_name[0] != '.') put(to + "/" + e->d_name, slurp((from + "/" + e->d_name).c_str()));
    closedir(d);
  }
}

// The index of the capture is the same in every run of one driver build:
// it is made once, kept beside the driver as DRIVER.base with the build's
// stamp, and copied.
void scanned(const std::string &dir) {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  struct stat st = {};
  if (n <= 0 || stat("/proc/self/exe", &st) != 0) {
    child(dir, "/dev/null", {"-Q", "-T-", "-IIDX", "S1.LOG"}, nullptr, "");
    return;
  }
  std::string base = std::string(exe, (size_t)n) + ".base";
  char stamp[96];
  snprintf(stamp, sizeof stamp, "%lx %lx %lx\n", (unsigned long)st.st_ino,
           (unsigned long)st.st_size, (unsigned long)st.st_mtime);
  if (slurp((base + "/STAMP").c_str()) == stamp) {
    copydir(base + "/IDX", dir + "/IDX");
    return;
  }
  int w = child(dir, "/dev/null", {"-Q", "-T-", "-IIDX", "S1.LOG"}, nullptr, "");
  if (!WIFEXITED(w) || WEXITSTATUS(w) != 0) return;
  std::string tmp = base + "." + std::to_string(getpid());
  mkdir(tmp.c_str(), 0755);
  copydir(dir + "/IDX", tmp + "/IDX");
  put(tmp + "/STAMP", stamp);
  nftw(base.c_str(), rm_one, 16, FTW_DEPTH | FTW_PHYS);
  if (rename(tmp.c_str(), base.c_str()) != 0) nftw(tmp.c_str(), rm_one, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace

int run(int argc, char **argv, const surface &s) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s INPUT\n", argv[0]);
    return 2;
  }
  std::string input = slurp(argv[1]);
  std::string dir = tmproot() + "/kvfzXXXXXX";
  if (!mkdtemp(dir.data())) {
    perror("mkdtemp");
    return 2;
  }
  mkdir((dir + "/IDX").c_str(), 0755);
  mkdir((dir + "/TMP").c_str(), 0755);
  put(dir + "/S1.LOG", slurp(FUZZ_SAMPLE));
  struct utimbuf t = {SAMPLETIME, SAMPLETIME};
  utime((dir + "/S1.LOG").c_str(), &t);
  if (s.setup) scanned(dir);
  if (!s.target.empty()) put(dir + "/" + s.target, input);
  put(dir + "/IN.TXT", s.script.empty() ? input : s.script);
  int st = child(dir, dir + "/IN.TXT", s.args, s.body, input);
  nftw(dir.c_str(), rm_one, 16, FTW_DEPTH | FTW_PHYS);
  if (WIFSIGNALED(st)) {
    // The crash is the driver's own, for the fuzzer and the replay alike.
    signal(WTERMSIG(st), SIG_DFL);
    raise(WTERMSIG(st));
    abort();
  }
  return 0;
}

}  // namespace fuzz
