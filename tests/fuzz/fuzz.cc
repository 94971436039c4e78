#include "fuzz.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/common_interface_defs.h>
#endif

#ifdef FUZZ_IMAGE
#include "image.h"
#endif
#include "platform/charset.h"
#include "platform/console.h"
#include "platform/names.h"
#include "reader/match.h"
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

#ifdef FUZZ_AFL
// The fuzzer's side, from its run-time object: the coverage map, the
// inputs in shared memory, the fork server started once set-up is done and
// the loop that takes one input after another in the same process.  The
// marks tell afl-fuzz that the program starts its fork server itself and
// loops.
extern "C" {
extern unsigned char *__afl_area_ptr;
extern unsigned int *__afl_fuzz_len;
extern unsigned char *__afl_fuzz_ptr;
int __afl_sharedmem_fuzzing = 1;
void __afl_manual_init();
int __afl_persistent_loop(unsigned int);

// Each block of the code built for fuzzing calls this (GCC's
// -fsanitize-coverage=trace-pc): the pair of the last block and this one
// counts as one edge, as the fuzzer's own compilers count it.  Blocks are
// told by their place in the program, not in memory, so that every run of
// the same driver (afl-cmin, afl-showmap, a resumed campaign) names an edge
// alike wherever the program was loaded.
extern char __executable_start;
static uintptr_t prevblock;
void __sanitizer_cov_trace_pc() {
  uintptr_t pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
#ifdef FUZZ_IMAGE
  uintptr_t at = pc - fuzz::image_code < fuzz::image_codesize
                     ? pc - fuzz::image_code
                     : pc - reinterpret_cast<uintptr_t>(&__executable_start);
#else
  uintptr_t at = pc - reinterpret_cast<uintptr_t>(&__executable_start);
#endif
  uint32_t here = (static_cast<uint32_t>(at) * 2654435761u) >> 16;
  unsigned char &n = __afl_area_ptr[(here ^ prevblock) & 0xFFFF];
  n = static_cast<unsigned char>(n + 1 + (n == 255));  // never back to 0
  prevblock = here >> 1;
}
}
#endif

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
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return close(fd) == 0 && done == data.size();
}

void rmtree(const std::string &path) {
  // Mostly a file: a folder does not unlink.
  if (unlink(path.c_str()) == 0 || errno == ENOENT) return;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    chmod(path.c_str(), 0755);
    if (DIR *d = opendir(path.c_str())) {
      while (struct dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) rmtree(path + "/" + e->d_name);
      closedir(d);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

// ---- the run's directory ----------------------------------------------------

// The capture's time is fixed, so that the log table a scan writes is the
// same in every run and a stored one does not ask for a rescan.
constexpr time_t SAMPLETIME = 979290300;
// Other files of an input carry the driver's start, so that the same input
// makes the same run (the scan's listing shows a log's time) within a
// driver, whenever in it it runs.
const time_t started = time(nullptr);

// A file or folder of the run's directory as set-up left it.
struct kept {
  bool dir;
  std::string data;
  struct stat st;  // as it is on the disk now
};
// By their paths in the directory, a folder before what it holds.
std::map<std::string, kept> base;
// Empty once the driver itself is confined to it (its root).
std::string rundir;
const char *rootdir() { return rundir.empty() ? "/" : rundir.c_str(); }

bool same(const struct stat &a, const struct stat &b) {
  return a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mode == b.st_mode &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

void record(const std::string &rel) {
  std::string path = rundir + "/" + rel;
  kept k = {};
  if (lstat(path.c_str(), &k.st) != 0) return;
  k.dir = S_ISDIR(k.st.st_mode);
  if (!k.dir) k.data = slurp(path.c_str());
  base[rel] = k;
  if (!k.dir) return;
  if (DIR *d = opendir(path.c_str())) {
    while (struct dirent *e = readdir(d))
      if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
        record((rel.empty() ? "" : rel + "/") + e->d_name);
    closedir(d);
  }
}

// Removes what is not as set-up left it; what it finds unchanged is marked,
// and so is a file that the next run writes anew anyway.
void sweep(const std::string &rel, std::map<std::string, bool> &found, const std::set<std::string> &anew) {
  std::string path = rel.empty() ? rootdir() : rundir + "/" + rel;
  DIR *d = opendir(path.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (struct dirent *e = readdir(d))
    if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
  closedir(d);
  for (const std::string &n : names) {
    std::string r = rel.empty() ? n : rel + "/" + n;
    auto k = base.find(r);
    struct stat st;
    if (lstat((rundir + "/" + r).c_str(), &st) != 0) continue;
    if (k != base.end() && k->second.dir && S_ISDIR(st.st_mode) && st.st_mode == k->second.st.st_mode) {
      found[r] = true;
      sweep(r, found, anew);
    } else if ((k != base.end() && !k->second.dir && same(st, k->second.st)) ||
               (S_ISREG(st.st_mode) && (st.st_mode & 07777) == 0644 && st.st_nlink == 1 && anew.count(r))) {
      found[r] = true;
    } else {
      rmtree(rundir + "/" + r);
    }
  }
}

// Puts the directory back as set-up left it, but for the files named, which
// the run writes anew.
void reset(const std::set<std::string> &anew) {
  std::map<std::string, bool> found;
  sweep("", found, anew);
  for (auto &[rel, k] : base) {
    if (rel.empty() || found.count(rel)) continue;
    std::string path = rundir + "/" + rel;
    if (k.dir) {
      mkdir(path.c_str(), k.st.st_mode & 07777);
    } else {
      mode_t mode = k.st.st_mode & 07777;
      put(path, k.data);
      struct timespec t[2] = {k.st.st_atim, k.st.st_mtim};
      utimensat(AT_FDCWD, path.c_str(), t, 0);
      lstat(path.c_str(), &k.st);
      if ((k.st.st_mode & 07777) == mode) continue;
      chmod(path.c_str(), mode);
    }
    lstat(path.c_str(), &k.st);
  }
}

// A path inside the run's directory, its folders made as needed.
bool putin(const std::string &rel, const std::string &data) {
  if (put(rundir + "/" + rel, data)) return true;
  for (size_t at = rel.find('/'); at != std::string::npos; at = rel.find('/', at + 1))
    mkdir((rundir + "/" + rel.substr(0, at)).c_str(), 0755);
  return put(rundir + "/" + rel, data);
}

// Where the runs' directories go: memory where the host has it, since kvar
// flushes each index file to the disk when it replaces it.
std::string tmproot() {
  const char *t = getenv("FUZZ_TMPDIR");
  if (t && *t) return t;
  return access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
}

bool inmemory(const std::string &dir) {
  constexpr long TMPFS = 0x01021994, RAMFS = 0x858458f6;
  struct statfs f;
  return statfs(dir.c_str(), &f) == 0 && (f.f_type == TMPFS || f.f_type == RAMFS);
}

// Directories of drivers that ended without removing theirs: killed by the
// fuzzer at a timeout or at its end.  One of the older form, without the
// driver's number, is left for some minutes to a run that may still use it.
void sweepold(const std::string &root) {
  DIR *d = opendir(root.c_str());
  if (!d) return;
  std::vector<std::string> gone;
  while (struct dirent *e = readdir(d)) {
    if (strncmp(e->d_name, "kvfz", 4) != 0) continue;
    char *end;
    long pid = strtol(e->d_name + 4, &end, 10);
    std::string path = root + "/" + e->d_name;
    if (end != e->d_name + 4 && *end == '.') {
      if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) gone.push_back(path);
    } else {
      struct stat st;
      if (lstat(path.c_str(), &st) == 0 && st.st_uid == getuid() && time(nullptr) - st.st_mtime > 600)
        gone.push_back(path);
    }
  }
  closedir(d);
  for (const std::string &p : gone) rmtree(p);
}

// ---- sanitizer reports --------------------------------------------------------

// The confined child cannot start a symbolizer nor read the programs it
// would ask about, so its reports name frames by module and offset.  They
// go to a file of the driver's, which names the frames once the child has
// ended.
int reportfd = -1;

// "    #3 0x559abddd268b  (/path/fuzz_idx+0x32368b)" with its function and
// line, asked of addr2line, one call a module.
std::string symbolize(const std::string &report) {
  struct frame {
    size_t line;
    std::string head, module, offset;
  };
  std::vector<std::string> lines;
  for (size_t at = 0; at < report.size();) {
    size_t nl = report.find('\n', at);
    if (nl == std::string::npos) nl = report.size();
    lines.push_back(report.substr(at, nl - at));
    at = nl + 1;
  }
  std::vector<frame> frames;
  for (size_t i = 0; i < lines.size(); i++) {
    const std::string &l = lines[i];
    size_t hash = l.find_first_not_of(' ');
    size_t open = l.rfind(" (");
    size_t plus = l.rfind("+0x");
    if (hash == std::string::npos || l[hash] != '#' || open == std::string::npos || plus == std::string::npos ||
        plus < open || l.back() != ')' || l.find(" in ") != std::string::npos)
      continue;
    frames.push_back({i, l.substr(0, l.find_last_not_of(' ', open) + 1), l.substr(open + 2, plus - open - 2),
                      l.substr(plus + 1, l.size() - plus - 2)});
  }
  std::map<std::string, std::vector<size_t>> bymodule;
  for (size_t k = 0; k < frames.size(); k++)
    if (frames[k].module.find('\'') == std::string::npos) bymodule[frames[k].module].push_back(k);
  for (const auto &[module, ks] : bymodule) {
    std::string cmd = "addr2line -C -f -e '" + module + "'";
    for (size_t k : ks) cmd += " " + frames[k].offset;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) continue;
    char fn[4096], where[4096];
    for (size_t k : ks) {
      if (!fgets(fn, sizeof fn, p) || !fgets(where, sizeof where, p)) break;
      fn[strcspn(fn, "\n")] = 0;
      where[strcspn(where, "\n")] = 0;
      if (strcmp(fn, "??") == 0) continue;
      lines[frames[k].line] = frames[k].head + " in " + fn + " " + where + " (" + frames[k].module + "+" +
                              frames[k].offset + ")";
    }
    pclose(p);
  }
  std::string out;
  for (const std::string &l : lines) out += l + "\n";
  return out;
}

// Writes out what the child reported, if anything.
void passreport() {
  if (reportfd < 0) return;
  struct stat st;
  if (fstat(reportfd, &st) != 0 || st.st_size == 0) return;
  std::string r(static_cast<size_t>(st.st_size), '\0');
  ssize_t n = pread(reportfd, r.data(), r.size(), 0);
  r.resize(n > 0 ? static_cast<size_t>(n) : 0);
  (void)!ftruncate(reportfd, 0);
  lseek(reportfd, 0, SEEK_SET);
  std::string s = symbolize(r);
  fflush(stdout);
  (void)!write(2, s.data(), s.size());
}

// ---- one run ----------------------------------------------------------------

// Confines the child to the run's directory: nothing it names can reach
// outside, whatever the input makes of its names and commands.
bool confine() {
  if (chroot(rundir.c_str()) != 0) {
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
    if (chroot(rundir.c_str()) != 0) {
      if (getenv("FUZZ_VERBOSE")) fprintf(stderr, "fuzz: not confined: %s\n", strerror(errno));
      return false;
    }
  }
  return chdir("/") == 0;
}

// Runs compared (-c) have no readers besides the program: how a reader's
// messages and the program's own fall depends on which comes first.
bool alone;

// What every run of the programs finds: the same environment whatever the
// fuzzer's, drive C: on the run's directory, no command processor.
void environment(bool confined) {
  setenv("KVAR_CHARSET", "CP932", 1);
  setenv("LC_ALL", "C", 1);
  // A zone of no file: the confined run cannot read the host's.
  setenv("TZ", "UTC0", 1);
  setenv("COMSPEC", "/nonexistent/sh", 1);
  setenv("EDITOR", "true", 1);
  setenv("PAGER", "true", 1);
  setenv("TMP", "TMP", 1);
  if (alone)
    setenv("KVAR", "-j1", 1);
  else
    unsetenv("KVAR");
  unsetenv("TEMP");
  setenv("KVAR_DRIVE_C", confined ? "/" : rundir.c_str(), 1);
}

// The converters opened and their tables filled: the programs do it at
// their first use, the same in every run.
void converters() {
  cs_onecode(0x8140);
  cs_from_utf8("\xc3\xa9");
  cs_stream st;
  std::string out;
  long replaced = 0;
  cs_utf8(st, "", 0, out, replaced);
  // The codes of every pair for the searches, both modes.
  dbcode(0x81, 0x40, false);
  dbcode(0x81, 0x40, true);
}

volatile pid_t running;
volatile sig_atomic_t late;
void on_alarm(int) {
  late = 1;
  if (running > 0) kill(running, SIGKILL);
}

// The program's entry (or the body) with its arguments; its status.
int program(const surface &s, const std::vector<std::string> &args, const std::string &input) {
  if (s.body) {
    s.body(input);
    return 0;
  }
  std::vector<char *> argv;
  std::string name = s.name;
  argv.push_back(name.data());
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  return (s.entry ? s.entry : kvar_main)((int)argv.size() - 1, argv.data());
}

// Runs the program (or the body) once in a child; the child's wait status.
// A limit of seconds ends it with SIGKILL when it runs longer.
// Its standard output goes to out and its standard error to err, else
// nowhere (when quiet or unless FUZZ_VERBOSE).
int child(const surface &s, const std::vector<std::string> &args, const std::string &input,
          unsigned limit, bool quiet = false, int out = -1, int err = -1) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return 0;
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
#ifdef __SANITIZE_ADDRESS__
    if (reportfd >= 0) __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<intptr_t>(reportfd)));
#endif
    if (chdir(rootdir()) != 0) _exit(126);
    int fd = open("IN.TXT", O_RDONLY);
    if (fd >= 0) dup2(fd, 0);
    if (out >= 0) {
      dup2(out, 1);
      dup2(err, 2);
    } else if (quiet || !getenv("FUZZ_VERBOSE")) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
    }
    // A driver confined already has its children there too.
    environment(rundir.empty() || confine());
    if (s.before) s.before(input);
    _exit(program(s, args, input));
  }
  if (limit) {
    late = 0;
    running = pid;
    alarm(limit);
  }
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (limit) {
    alarm(0);
    running = 0;
  }
  passreport();
  return st;
}

// The directory put back and the input's files written; what the run gets.
runinput prepare(const surface &s, const std::string &input) {
  runinput r;
  if (!s.target.empty()) r.files.push_back({s.target, input});
  r.in = s.script.empty() ? input : s.script;
  r.args = s.args;
  if (s.split) s.split(input, r);
  std::set<std::string> anew = {"IN.TXT"};
  for (const auto &f : r.files) anew.insert(f.first);
  reset(anew);
  for (const auto &[rel, data] : r.files) {
    putin(rel, data);
    time_t when = r.sampletime ? SAMPLETIME : started;
    struct timespec t[2] = {{when, 0}, {when, 0}};
    utimensat(AT_FDCWD, (rundir + "/" + rel).c_str(), t, 0);
  }
  putin("IN.TXT", r.in);
  return r;
}

// Every run starts its edges afresh, not from where the last one ended.
void freshedges() {
#ifdef FUZZ_AFL
  prevblock = 0;
#endif
}

// One input, one run in a child.
int once(const surface &s, const std::string &input, unsigned limit) {
  runinput r = prepare(s, input);
  freshedges();
  return child(s, r.args, input, limit);
}

// One input, run in the driver's process: a crash is the driver's.
void here(const surface &s, const std::string &input) {
  runinput r = prepare(s, input);
  int fd = open((rundir + "/IN.TXT").c_str(), O_RDONLY);
  if (fd >= 0) {
    dup2(fd, 0);
    close(fd);
  }
  if (s.before) s.before(input);
  freshedges();
  // The case's files were made behind the program's back.
  names_forget();
  s.inprocess(r.args);
}

#ifdef FUZZ_IMAGE
// ---- runs without a process -----------------------------------------------------

int nullfd = -1, outfd = -1, errfd = -1;

// The driver confines itself to the run's directory for good, and the
// programs' state is taken as they start, converters loaded: from here on
// a run needs no process.
void ownruns() {
  nullfd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  outfd = fcntl(1, F_DUPFD_CLOEXEC, 3);
  errfd = fcntl(2, F_DUPFD_CLOEXEC, 3);
  bool confined = confine();
  if (confined) rundir.clear();
  environment(confined);
  tzset();
  // The streams' buffers are there before any run: one that a run made
  // would be gone with the run's heap.
  static char outbuf[BUFSIZ];
  setvbuf(stdout, outbuf, _IOFBF, sizeof outbuf);
  image_warm([] {
    cs_init();
    converters();
  });
  image_take();
}

// One input, run in the driver's process from the programs' start, its
// output to out and err (else as a child's goes); its exit status.
int own(const surface &s, const std::string &input, int out = -1, int err = -1) {
  runinput r = prepare(s, input);
  int fd = open((rundir + "/IN.TXT").c_str(), O_RDONLY);
  if (fd >= 0) {
    dup2(fd, 0);
    close(fd);
  }
  if (out < 0 && !getenv("FUZZ_VERBOSE")) out = err = nullfd;
  if (out >= 0) {
    dup2(out, 1);
    dup2(err, 2);
  }
  environment(rundir.empty());
  if (s.before) s.before(input);
  freshedges();
  int st = image_run([&] { return program(s, r.args, input); });
  dup2(outfd, 1);
  dup2(errfd, 2);
  return st;
}

// What a run left in the directory: every path and what it holds.
std::string listing(const std::string &rel) {
  std::string out;
  std::string path = rel.empty() ? rootdir() : rundir + "/" + rel;
  DIR *d = opendir(path.c_str());
  if (!d) return out;
  std::vector<std::string> names;
  while (struct dirent *e = readdir(d))
    if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string &n : names) {
    std::string r = rel.empty() ? n : rel + "/" + n;
    struct stat st;
    if (lstat((rundir + "/" + r).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      out += r + "/\n" + listing(r);
    } else {
      std::string data = slurp((rundir + "/" + r).c_str());
      out += r + " " + std::to_string(data.size()) + "\n" + data + "\n";
    }
  }
  return out;
}

// Each input run in a child and then in the driver's own process, one
// after another: what they wrote, their status and what they left in the
// directory must be the same, or a run's state has leaked into the next.
// Standard output and standard error are compared each on its own, and
// standard error without the scan's progress lines: how many of those a
// file gets, and where among the rest, hangs on time, as they are written
// a few times a second.
int compare(const surface &s, const std::vector<std::string> &paths) {
  std::vector<std::string> inputs;
  for (const std::string &p : paths) inputs.push_back(slurp(p.c_str()));
  alone = true;
  int cap = memfd_create("output", MFD_CLOEXEC), caperr = memfd_create("errors", MFD_CLOEXEC);
  ownruns();
  auto drain = [](int fd) {
    std::string got(static_cast<size_t>(lseek(fd, 0, SEEK_END)), '\0');
    ssize_t n = pread(fd, got.data(), got.size(), 0);
    got.resize(n > 0 ? static_cast<size_t>(n) : 0);
    (void)!ftruncate(fd, 0);
    lseek(fd, 0, SEEK_SET);
    return got;
  };
  // The scan's progress lines: "Scanning.. " up to a carriage return, and
  // the blanks that erase one.
  auto noprogress = [](const std::string &err) {
    std::string out;
    for (size_t i = 0; i < err.size();) {
      size_t cr = err.find('\r', i);
      if (err.compare(i, 11, "Scanning.. ") == 0 && cr != std::string::npos) {
        i = cr + 1;
        continue;
      }
      size_t blank = err.find_first_not_of(' ', i);
      if (blank != i && blank == cr) {
        i = cr + 1;
        continue;
      }
      out.push_back(err[i++]);
    }
    return out;
  };
  auto taken = [&] {
    return drain(cap) + "\n--- standard error\n" + noprogress(drain(caperr)) + "\n--- files\n" + listing("");
  };
  int same = 0, differ = 0;
  for (size_t i = 0; i < inputs.size(); i++) {
    runinput r = prepare(s, inputs[i]);
    freshedges();
    image_put();
    int st = child(s, r.args, inputs[i], 0, false, cap, caperr);
    std::string forked = taken();
    int own_st = own(s, inputs[i], cap, caperr);
    std::string here = taken();
    bool ok = WIFEXITED(st) && WEXITSTATUS(st) == own_st && forked == here;
    if (ok) {
      same++;
      continue;
    }
    differ++;
    if (getenv("FUZZ_VERBOSE")) {
      std::string both = "=====FORKED\n" + forked + "=====HERE\n" + here + "=====END\n";
      (void)!write(2, both.data(), both.size());
    }
    size_t at = std::mismatch(forked.begin(), forked.end(), here.begin(), here.end()).first - forked.begin();
    printf("DIFFERS: %s (status %#x forked, %d here; first difference at byte %zu: \"%.60s\" / \"%.60s\")\n",
           paths[i].c_str(), (unsigned)st, own_st, at, forked.c_str() + std::min(at, forked.size()),
           here.c_str() + std::min(at, here.size()));
  }
  printf("%d the same, %d differ\n", same, differ);
  return differ == 0 ? 0 : 1;
}
#endif

// The input of the fuzzer's loop: from its shared memory, else from what
// was standard input when the loop began.
int fuzzin = 0;
std::string testcase() {
#ifdef FUZZ_AFL
  if (__afl_fuzz_ptr) return std::string(reinterpret_cast<char *>(__afl_fuzz_ptr), *__afl_fuzz_len);
#endif
  std::string s;
  char buf[65536];
  ssize_t n;
  while (s.size() < (1u << 20) && ((n = read(fuzzin, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)))
    if (n > 0) s.append(buf, static_cast<size_t>(n));
  return s;
}

void startserver() {
#ifdef FUZZ_AFL
  static volatile const char *mark __attribute__((used)) = "##SIG_AFL_DEFER_FORKSRV##";
  (void)mark;
  __afl_manual_init();
#endif
}

bool nextinput() {
#ifdef FUZZ_AFL
  static volatile const char *mark __attribute__((used)) = "##SIG_AFL_PERSISTENT##";
  (void)mark;
  return __afl_persistent_loop(10000) != 0;
#else
  static bool done = false;
  bool first = !done;
  done = true;
  return first;
#endif
}

[[noreturn]] void endwith(int st) {
  // The crash is the driver's own, for the fuzzer and the replay alike.
  signal(WTERMSIG(st), SIG_DFL);
  raise(WTERMSIG(st));
  abort();
}

}  // namespace

int run(int argc, char **argv, const surface &s) {
#ifdef FUZZ_IMAGE
  image_begin(argv);
#endif
  unsigned limit = 0;
  int first = 1;
  if (argc > 2 && strcmp(argv[1], "-t") == 0) {
    limit = static_cast<unsigned>(atoi(argv[2]));
    first = 3;
  }
  bool comparing = first < argc && strcmp(argv[first], "-c") == 0;
  if (comparing) first++;
  if (first < argc && argv[first][0] == '-') {
    fprintf(stderr, "usage: %s [-t SECONDS] INPUT...\n       %s -c INPUT...\n       %s   (under afl-fuzz)\n",
            argv[0], argv[0], argv[0]);
    return 2;
  }
#ifndef FUZZ_IMAGE
  if (comparing) {
    fprintf(stderr, "%s: -c needs the drivers of a fuzzing build without sanitizers (make fuzz-build)\n", argv[0]);
    return 2;
  }
#endif
  std::string root = tmproot();
  if (!inmemory(root) && !getenv("FUZZ_DISK")) {
    fprintf(stderr,
            "%s: %s is not in memory (tmpfs): each index file that kvar replaces would be flushed "
            "to the disk.\nName a directory in memory with FUZZ_TMPDIR, or set FUZZ_DISK=1 to run "
            "there all the same.\n",
            argv[0], root.c_str());
    return 2;
  }
  sweepold(root);
  rundir = root + "/kvfz" + std::to_string(getpid()) + ".XXXXXX";
  if (!mkdtemp(rundir.data())) {
    perror(rundir.c_str());
    return 2;
  }
  bool fuzzer = first == argc && getenv("__AFL_SHM_ID");
  mkdir((rundir + "/IDX").c_str(), 0755);
  mkdir((rundir + "/TMP").c_str(), 0755);
  put(rundir + "/S1.LOG", slurp(FUZZ_SAMPLE));
  struct timespec t[2] = {{SAMPLETIME, 0}, {SAMPLETIME, 0}};
  utimensat(AT_FDCWD, (rundir + "/S1.LOG").c_str(), t, 0);
  // What every run would load from outside its confinement: the time
  // zone and the converters; and the tables of the converters, which every
  // run would fill alike.
  tzset();
  converters();
  signal(SIGALRM, on_alarm);
#ifdef __SANITIZE_ADDRESS__
  reportfd = memfd_create("report", 0);
#endif
  if (s.setup) {
    surface scan;
    int st = child(scan, {"-Q", "-T-", "-IIDX", "S1.LOG"}, "", 60, true);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
      fprintf(stderr, "%s: the scan of the capture failed (status %#x)\n", argv[0], (unsigned)st);
      rmtree(rundir);
      return 2;
    }
  }
  record("");

#ifdef FUZZ_IMAGE
  if (comparing) {
    // The driver ends confined to the directory: a copy of it compares, and
    // this one removes the directory after.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      int differ = compare(s, std::vector<std::string>(argv + first, argv + argc));
      fflush(nullptr);
      _exit(differ);
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    rmtree(rundir);
    if (WIFSIGNALED(st)) endwith(st);
    return WEXITSTATUS(st);
  }
  if (first == argc && !s.inprocess && !getenv("FUZZ_FORK")) {
    fuzzin = dup(0);
    ownruns();
    startserver();
    while (nextinput()) own(s, testcase());
    return 0;
  }
#endif
  if (first == argc) {
    startserver();
    if (fuzzer && s.inprocess) {
      fuzzin = dup(0);
      if (chdir(rundir.c_str()) != 0) return 2;
      while (nextinput()) here(s, testcase());
      return 0;
    }
    while (nextinput()) {
      int st = once(s, testcase(), 0);
      if (WIFSIGNALED(st)) endwith(st);
    }
    // Under the fuzzer the next process of the loop takes the directory over.
    if (!fuzzer) rmtree(rundir);
    return 0;
  }
  bool one = argc - first == 1;
  int passed = 0, failed = 0, last = 0;
  for (int i = first; i < argc; i++) {
    int st = once(s, slurp(argv[i]), limit);
    last = st;
    if (!WIFSIGNALED(st)) {
      passed++;
      continue;
    }
    failed++;
    bool slow = late && WTERMSIG(st) == SIGKILL;
    if (one && !slow) break;
    std::string why = slow ? "did not end within " + std::to_string(limit) + "s"
                           : std::string("ended with signal ") + strsignal(WTERMSIG(st));
    printf("FAILED: %s %s (FUZZ_VERBOSE=1 %s %s shows its output)\n", argv[i], why.c_str(), argv[0],
           argv[i]);
  }
  rmtree(rundir);
  if (one && failed && !late) endwith(last);
  if (!one) printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}

}  // namespace fuzz
