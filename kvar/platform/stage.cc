#include "platform/stage.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/charset.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/stream.h"
#include "platform/names.h"
#include "platform/sjis.h"

namespace {

// lstat does not follow symbolic links, so a link to a directory is no directory here: findfiles
// does not descend through it, and removetree unlinks the link itself and leaves its target alone.
bool isdir(const std::string &p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isfile(const std::string &p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Makes the host directory p and the ones above it that are missing.
bool makedirs(const std::string &p) {
  if (p.empty() || isdir(p)) return true;
  size_t slash = p.find_last_of('/');
  // Recursion stops at a slash in position 0, so "/a/b" makes "/a" and then "/a/b" without trying
  // to make the root.
  if (slash != std::string::npos && slash > 0 && !makedirs(p.substr(0, slash))) return false;
  // EEXIST counts as success because another process may make the directory first, and because
  // isdir denies a symbolic link that leads to one.
  return mkdir(p.c_str(), 0777) == 0 || errno == EEXIST;
}

std::string parent(const std::string &p) {
  size_t slash = p.find_last_of('/');
  // "f" gives ".", "/f" gives "/", and "/a/f" gives "/a".
  return slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
}

// The last component of a CP932 name whose components "\" or "/" separate.
std::string lastcomp(const char *name) {
  const char *last = name;
  for (const char *p = name; *p; p++) {
    // A trail byte can be 0x5C, the code of "\", so the pair is stepped over whole. Testing p[1]
    // keeps a lone lead byte at the end from carrying p past the terminator.
    if (sjlead(static_cast<unsigned char>(*p)) && p[1]) p++;
    else if (*p == '\\' || *p == '/') last = p + 1;
  }
  return last;
}

// Equal CP932 texts, ASCII letters folded (a trail byte is never folded).
bool foldeq(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (sjlead(x) && i + 1 < a.size()) {
      if (x != y || a[i + 1] != b[i + 1]) return false;
      i++;
      continue;
    }
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// The regular files under dir whose name matches want (CP932), folded.
void findfiles(const std::string &dir, const std::string &want, std::vector<std::string> &found) {
  DIR *d = opendir(dir.c_str());
  if (!d) return;
  while (const dirent *e = readdir(d)) {
    // Following "." or ".." would send the recursion back into the same directories.
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    std::string p = dir + "/" + e->d_name;
    if (isdir(p)) findfiles(p, want, found);
    else if (isfile(p) && foldeq(cs_from_host(e->d_name), want)) found.push_back(p);
  }
  closedir(d);
}

// A file that is there and cannot be opened or read proves nothing, and is
// said as a failed read.
int openread(const std::string &p) {
  int fd = again([&] { return open(p.c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd < 0 && errno != ENOENT) hf_readfail(p);
  return fd;
}

bool copyfile(const std::string &from, const std::string &to) {
  int in = openread(from);
  if (in < 0) return false;
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  bool ok = out >= 0;
  char buf[64 * 1024];
  while (ok) {
    ssize_t n = again([&] { return read(in, buf, sizeof buf); });
    if (n < 0) hf_readfail(from);
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    for (ssize_t done = 0; ok && done < n;) {
      ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      done += w > 0 ? w : 0;
    }
  }
  close(in);
  if (out >= 0 && close(out) != 0) ok = false;
  if (!ok && out >= 0) unlink(to.c_str());
  return ok;
}

// The file an archiver unpacked into the stage for member, as the host
// names it; "" when there is none or more than one could be it.
std::string unpacked(const std::string &stage, const char *member) {
  std::string found = host_path((stage + member).c_str());
  if (isfile(found)) return found;
  std::vector<std::string> all;
  findfiles(host_path(stage.c_str()), lastcomp(member), all);
  // With two or more matches nothing tells which one belongs to member, so none is chosen.
  return all.size() == 1 ? all[0] : "";
}

// Reads up to n bytes, fewer only at the end of the file; -1 on an error.
ssize_t readfull(int fd, char *buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd, buf + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

bool samebytes(const std::string &a, const std::string &b) {
  int fa = openread(a);
  int fb = fa < 0 ? -1 : openread(b);
  bool same = fa >= 0 && fb >= 0;
  constexpr size_t CHUNK = 64 * 1024;
  std::vector<char> buf(same ? 2 * CHUNK : 0);
  while (same) {
    ssize_t na = readfull(fa, buf.data(), CHUNK);
    if (na < 0) hf_readfail(a);
    ssize_t nb = na < 0 ? -1 : readfull(fb, buf.data() + CHUNK, CHUNK);
    if (na >= 0 && nb < 0) hf_readfail(b);
    same = na >= 0 && na == nb && memcmp(buf.data(), buf.data() + CHUNK, static_cast<size_t>(na)) == 0;
    if (na <= 0) break;
  }
  if (fa >= 0) close(fa);
  if (fb >= 0) close(fb);
  return same;
}

// False when something of it stays.
bool removetree(const std::string &p) {
  if (!isdir(p)) return again([&] { return unlink(p.c_str()); }) == 0 || errno == ENOENT;
  bool ok = true;
  if (DIR *d = opendir(p.c_str())) {
    while (const dirent *e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
        ok = removetree(p + "/" + e->d_name) && ok;
    closedir(d);
  }
  int keep = errno;
  if (rmdir(p.c_str()) != 0 && errno != ENOENT) return false;
  errno = keep;
  return ok;
}

// The process that made a stage of that name, or 0 when the name is none.
pid_t stagepid(const char *name) {
  if (strncmp(name, ".KVAR", 5) != 0) return 0;
  const char *p = name + 5, *digits = p;
  while (*p >= '0' && *p <= '9') p++;
  if (p == digits || p - digits > 9 || *p != '.') return 0;
  const char *n = ++p;
  while (*p >= '0' && *p <= '9') p++;
  if (p == n || *p) return 0;
  return static_cast<pid_t>(atol(digits));
}

// Removes from the host directory dir the stages of programs that ended
// without removing them (killed while an archiver ran): they hold links to
// logs, or copies, under names no one uses again.
void sweep(const std::string &dir) {
  std::vector<std::string> dead;
  for (const std::string &name : names_in(dir)) {
    pid_t pid = stagepid(name.c_str());
    // A program that still runs may be using its stage.
    if (pid <= 0 || pid == getpid() || kill(pid, 0) == 0 || errno != ESRCH) continue;
    dead.push_back(dir + (dir.back() == '/' ? "" : "/") + name);
  }
  for (const std::string &p : dead)
    if (isdir(p) && removetree(p)) names_there(p, false);
}

}  // namespace

// The stage's files come and go by the archivers and by the calls below,
// rarely: what the names layer knew of directories is dropped at each.
std::string stage_make(const char *dosdir) {
  names_forget();
  std::string dir = dos_fullname(dosdir);
  if (!dir.empty() && dir.back() != '\\') dir += '\\';
  std::string host = host_path(dir.c_str());
  if (host.empty() || !makedirs(host)) return "";
  sweep(host);
  for (int n = 0; n < 100; n++) {
    std::string name = ".KVAR" + std::to_string(getpid()) + "." + std::to_string(n);
    std::string made = host + (host.back() == '/' ? "" : "/") + name;
    if (mkdir(made.c_str(), 0777) == 0) {
      names_there(made, true);
      return dir + name + "\\";
    }
    if (errno != EEXIST) return "";
  }
  return "";
}

int stage_put(const std::string &stage, const char *member, const char *dosfile) {
  std::string from = host_path(dosfile);
  std::string to = host_path((stage + member).c_str());
  names_forget();
  if (from.empty() || to.empty() || !makedirs(parent(to))) return -1;
  if (link(from.c_str(), to.c_str()) == 0) return 0;
  return copyfile(from, to) ? 0 : -1;
}

int stage_take(const std::string &stage, const char *member, const char *dosfile) {
  std::string from = unpacked(stage, member), target = host_path(dosfile);
  names_forget();
  if (from.empty() || target.empty()) return -1;
  // A file that is not there comes back under the spelling its archive
  // kept, not the upper case of the DOS name: the user's own listings and
  // scripts look for it so.
  struct stat st;
  if (lstat(target.c_str(), &st) != 0 && errno == ENOENT) {
    size_t ts = target.rfind('/'), fs = from.rfind('/');
    std::string kept = from.substr(fs == std::string::npos ? 0 : fs + 1);
    if (foldeq(target.substr(ts == std::string::npos ? 0 : ts + 1), kept))
      target = target.substr(0, ts == std::string::npos ? 0 : ts + 1) + kept;
  }
  return rename(from.c_str(), target.c_str()) == 0 ? 0 : -1;
}

bool stage_holds(const std::string &stage, const char *member, const char *dosfile) {
  std::string from = unpacked(stage, member), target = host_path(dosfile);
  return !from.empty() && !target.empty() && samebytes(from, target);
}

void stage_remove(const std::string &stage) {
  std::string host = host_path(stage.c_str());
  // What stays is removed by the next run that works in the directory.
  if (!host.empty() && !removetree(host)) {
    syserr(stage.c_str());
    run_failed();
  }
  names_forget();
}

void stage_sweep(const char *dosdir) {
  std::string host = dosdir[0] ? host_path(dosdir) : std::string(".");
  if (!host.empty()) sweep(host);
}
