#include "platform/file.h"

#include <bit>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/names.h"
#include "platform/stream.h"

namespace {

constexpr size_t RBUFSIZE = 64 * 1024;
// What the first refill after a seek reads; each further one reads twice
// as much, up to the whole buffer.  A search that reads a thousand messages
// here and there copies a few megabytes instead of sixty.
constexpr size_t RSEEKREAD = 8 * 1024;
constexpr size_t WBUFSIZE = 64 * 1024;
constexpr char CTRLZ = 0x1A;
constexpr long long PROGRESS_MS = 40;

long long now_ms() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

hfile out_stream, err_stream, con_stream;

// Marks f failed, keeping the reason of its first failure for hf_close.
void failed(hfile *f) {
  if (!f->err) f->errnum = errno;
  f->err = true;
}
hfile *last_written;
long nreadfail;

// A read that fails is an error, never the end of the file: it is said once
// for the file, with its name, and the file reads no further, so that no
// caller takes what came before it for the whole file.
void readfailed(hfile *f) {
  if (f->err) return;
  failed(f);
  // Stopped by a signal, the file is read no further either, but nothing
  // failed: the stop is said where it is acted on.
  if (errno == EINTR) return;
  nreadfail++;
  int e = errno;
  hf_printf(hf_err, "%s: %s\n", f->name.c_str(), errtext(e));
  errno = e;
}

void write_all(hfile *f) {
  if (!f->wbuf.empty()) f->wrote = true;
  size_t done = 0;
  while (done < f->wbuf.size()) {
    ssize_t n = again([&] { return ::write(f->fd, f->wbuf.data() + done, f->wbuf.size() - done); });
    if (n < 0) {
      failed(f);
      break;
    }
    done += (size_t)n;
  }
  f->wbase += (long)done;
  f->wbuf.clear();
}

// Refills the read buffer, keeping the bytes not yet read; false when no
// byte is left.
bool fill(hfile *f) {
  if (f->rpos > 0) {
    memmove(f->rbuf, f->rbuf + f->rpos, f->rlen - f->rpos);
    f->rbase += (long)f->rpos;
    f->rlen -= f->rpos;
    f->rpos = 0;
  }
  if (f->eof || f->err) return f->rlen > 0;
  if (f->rlen < f->rcap) {
    size_t want = std::min(f->rcap - f->rlen, std::max(f->rwant, RSEEKREAD));
    f->rwant = std::min(f->rcap, 2 * want);
    ssize_t n = again([&] { return ::read(f->fd, f->rbuf + f->rlen, want); });
    if (n < 0) readfailed(f);
    if (n > 0) f->rlen += (size_t)n;
  }
  return f->rlen > f->rpos;
}

// In text mode, a Ctrl-Z ends the text for good.
// The position stays at the Ctrl-Z: what is read after the end of a text
// begins where it ended, never where the buffer happened to end.
void end_text(hfile *f, size_t at) {
  f->eof = true;
  f->zend = f->rbase + (long)at;
  f->rpos = f->rlen;
}

// The first line feed, CR or Ctrl-Z in [p, p + n), or p + n.  Text-mode
// reading stops at each of them; a word at a time finds them fast.
const char *textstop(const char *p, size_t n) {
  const char *end = p + n;
#ifdef __SSE2__
  const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), z = _mm_set1_epi8(CTRLZ);
  while (end - p >= 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, lf), _mm_cmpeq_epi8(x, cr)),
                               _mm_cmpeq_epi8(x, z));
    if (unsigned m = (unsigned)_mm_movemask_epi8(hit)) return p + std::countr_zero(m);
    p += 16;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    while (end - p >= 8) {
      uint64_t x;
      memcpy(&x, p, 8);
      uint64_t a = x ^ (ones * '\n'), b = x ^ (ones * '\r'), c = x ^ (ones * CTRLZ);
      // A set high bit marks a byte that was zero; the lowest one is exact.
      uint64_t m = ((a - ones) & ~a) | ((b - ones) & ~b) | ((c - ones) & ~c);
      m &= highs;
      if (m) return p + (std::countr_zero(m) >> 3);
      p += 8;
    }
  }
  for (; p < end; p++)
    if (*p == '\n' || *p == '\r' || *p == CTRLZ) return p;
  return end;
}

void add_output(hfile *f, const char *p, size_t n) {
  if (f->console) {
    cs_put(f->cs, p, n, f->wbuf);
    return;
  }
  if (!f->text) {
    f->wbuf.append(p, n);
    return;
  }
  const char *end = p + n;
  while (p < end) {
    const char *lf = static_cast<const char *>(memchr(p, '\n', end - p));
    if (!lf) {
      f->wbuf.append(p, end - p);
      break;
    }
    f->wbuf.append(p, lf - p);
    f->wbuf.append("\r\n", 2);
    p = lf + 1;
  }
}

// This process's number, asked once, and again in a forked copy.
pid_t pidseen;
void pidforget() { pidseen = 0; }
pid_t mypid() {
  if (!pidseen) {
    static bool told = pthread_atfork(nullptr, nullptr, pidforget) == 0;
    pid_t p = getpid();
    if (!told) return p;
    pidseen = p;
  }
  return pidseen;
}

// The sibling an "R" file is written as until it is closed: the process
// number keeps two programs replacing one file apart.
std::string sibling(const std::string &dir, const std::string &base, pid_t pid) {
  return dir + "." + base + "." + std::to_string(pid) + ".new";
}

// The process that wrote a sibling name, or 0 when the name is none.
pid_t sibling_pid(const char *name) {
  size_t n = strlen(name);
  if (n < 8 || name[0] != '.' || strcmp(name + n - 4, ".new") != 0) return 0;
  size_t end = n - 4, i = end;
  while (i > 1 && name[i - 1] >= '0' && name[i - 1] <= '9') i--;
  if (i == end || i < 3 || name[i - 1] != '.' || end - i > 9) return 0;
  return static_cast<pid_t>(atol(name + i));
}

// Whether the regular file at path (not a link to one) holds exactly bytes.
bool holds(const std::string &path, const std::string &bytes) {
  if (names_absent(path)) return false;
  int fd = again([&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); });
  if (fd < 0) return false;
  struct stat st;
  bool same = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (size_t)st.st_size == bytes.size();
  char buf[8192];
  for (size_t at = 0; same && at < bytes.size();) {
    ssize_t n = again([&] { return ::read(fd, buf, sizeof buf); });
    same = n > 0 && (size_t)n <= bytes.size() - at && memcmp(buf, bytes.data() + at, (size_t)n) == 0;
    if (same) at += (size_t)n;
  }
  ::close(fd);
  return same;
}

// A file that is there but no plain file (a device, a FIFO, a link) is
// written where it is: replacing it would put a plain file in its place.
// absent tells that nothing is there: no earlier file to compare with.
bool inplace(const std::string &path, bool &absent) {
  if (names_absent(path)) {
    absent = true;
    return false;
  }
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    absent = errno == ENOENT;
    return false;
  }
  absent = false;
  return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

hfile *new_stream(int fd, bool rd, bool text) {
  hfile *f = new hfile;
  f->fd = fd;
  f->rd = rd;
  f->text = text;
  if (rd) {
    f->rcap = f->rwant = RBUFSIZE;
    f->rbuf = static_cast<char *>(malloc(RBUFSIZE));
    if (!f->rbuf) {
      delete f;
      errno = ENOMEM;
      return nullptr;
    }
  }
  return f;
}

}  // namespace

hfile *hf_out = &out_stream;
hfile *hf_err = &err_stream;
hfile *hf_con = &con_stream;
bool nl_echoed;

void stream_switch(hfile *f) {
  if (last_written && last_written != f && !last_written->wbuf.empty()) write_all(last_written);
  last_written = f;
}

void stream_init() {
  static bool done;
  if (done) return;
  done = true;
  out_stream.fd = 1;
  out_stream.console = true;
  out_stream.linebuf = isatty(1);
  err_stream.fd = 2;
  err_stream.console = true;
  err_stream.unbuf = true;
  con_stream.console = true;
  int tty = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  con_stream.fd = tty >= 0 ? tty : 1;
  // Only what a terminal draws is padded: a file or a pipe gets the text.
  for (hfile *f : {&out_stream, &err_stream, &con_stream}) f->cs.pad = cs_pad() && isatty(f->fd);
}

namespace {

hfile *open_named(const std::string &path, const char *mode, const std::string &name);

}  // namespace

hfile *hf_open(const char *dosname, const char *mode) {
  return open_named(host_path(dosname), mode, dosname);
}

hfile *hf_open_host(const std::string &path, const char *mode) {
  return open_named(path, mode, cs_from_host(path));
}

namespace {

hfile *open_named(const std::string &path, const char *mode, const std::string &name) {
  stream_init();
  char kind = mode[0];
  bool binary = strchr(mode, 'b') != nullptr;
  bool replace = strchr(mode, 'R') != nullptr;
  if (path.empty() || (kind != 'r' && kind != 'w' && kind != 'a')) {
    errno = path.empty() ? ENOENT : EINVAL;
    return nullptr;
  }
  int fd;
  std::string tmp;
  bool absent = false;
  if (kind == 'r' && names_absent(path)) {
    errno = ENOENT;
    return nullptr;
  }
  if (kind == 'r') {
    fd = again([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
  } else if (kind == 'w' && replace && !inplace(path, absent)) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    tmp = sibling(dir, base, mypid());
    fd = again([&] { return ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); });
  } else {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (kind == 'w' ? O_TRUNC : O_APPEND);
    fd = again([&] { return ::open(path.c_str(), flags, 0666); });
  }
  // A file that is not there is missing, whatever else kept it from being
  // opened; one that is there but cannot be opened cannot be read either
  // (the caller says why, as it names the file).
  if (fd < 0 && kind == 'r' && errno != ENOENT && errno != ENOTDIR && errno != EINTR) {
    int e = errno;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
      errno = ENOENT;
      return nullptr;
    }
    errno = e;
    nreadfail++;
  }
  if (fd < 0) return nullptr;
  if (kind != 'r') names_there(tmp.empty() ? path : tmp, true);
  // Opened for writing, a directory refuses itself; for reading it must
  // be asked.  What it is stays with the file.
  struct stat st;
  bool regular = false;
  if (kind == 'r' && fstat(fd, &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      ::close(fd);
      errno = EISDIR;
      return nullptr;
    }
    regular = S_ISREG(st.st_mode);
  }
  hfile *f = new_stream(fd, kind == 'r', !binary);
  if (!f) {
    int e = errno;
    ::close(fd);
    if (!tmp.empty()) {
      unlink(tmp.c_str());
      names_there(tmp, false);
    }
    errno = e;
    return nullptr;
  }
  f->regular = regular;
  if (kind == 'a') f->wbase = (long)lseek(fd, 0, SEEK_END);
  if (!tmp.empty()) {
    f->tmp = tmp;
    f->final = path;
    f->absent = absent;
  }
  f->name = name;
  return f;
}

}  // namespace

hfile *hf_temp(std::string &path) {
  stream_init();
  const char *dir = getenv("TMPDIR");
  path = std::string(dir && dir[0] ? dir : "/tmp") + "/kvar.XXXXXX";
  int fd = mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return nullptr;
  names_there(path, true);
  hfile *f = new_stream(fd, false, false);
  if (!f) {
    int e = errno;
    ::close(fd);
    unlink(path.c_str());
    names_there(path, false);
    errno = e;
  }
  return f;
}

int hf_unlink_host(const std::string &path) {
  int r = unlink(path.c_str());
  if (r == 0 || errno == ENOENT) names_there(path, false);
  return r;
}

int hf_close(hfile *f) {
  if (!f) return -1;
  if (f == hf_out || f == hf_err || f == hf_con) return hf_flush(f);
  int rc = 0;
  // A replacement that would put the same bytes in place leaves the old
  // file as it is: most runs write back tables they did not change, and
  // the flush to the disk is the dearest part of a short run.
  if (!f->tmp.empty() && !f->err && !f->wrote && !f->absent && holds(f->final, f->wbuf)) {
    ::close(f->fd);
    unlink(f->tmp.c_str());
    names_there(f->tmp, false);
    free(f->rbuf);
    delete f;
    return 0;
  }
  bool defer = !f->tmp.empty() && host_deferring();
  if (!f->rd) {
    if (!f->wbuf.empty()) write_all(f);
    if (!f->tmp.empty() && !defer && !f->err && again([&] { return fsync(f->fd); }) != 0) failed(f);
  }
  // The descriptor is gone whatever close says; a signal during it is no
  // failure of the file.
  if (::close(f->fd) != 0 && errno != EINTR && !f->rd) failed(f);
  if (defer) {
    // Flushed and put in place with the rest of the batch.
    if (f->err) {
      unlink(f->tmp.c_str());
      names_there(f->tmp, false);
    } else {
      host_defer_rename(f->tmp, f->final);
    }
  } else if (!f->tmp.empty()) {
    if (f->err || again([&] { return rename(f->tmp.c_str(), f->final.c_str()); }) != 0) {
      failed(f);
      unlink(f->tmp.c_str());
    } else {
      names_there(f->final, true);
      if (host_syncdir(f->final) != 0) failed(f);
    }
    names_there(f->tmp, false);
  }
  if (f->err) {
    rc = -1;
    errno = f->errnum;
  }
  free(f->rbuf);
  delete f;
  return rc;
}

bool hf_holds(const char *dosname, const std::string &bytes) {
  std::string path = host_path(dosname);
  return !path.empty() && holds(path, bytes);
}

bool hf_holds_host(const std::string &path, const std::string &bytes) { return holds(path, bytes); }

void hf_discard(hfile *f) {
  if (!f || f->tmp.empty()) {
    hf_close(f);
    return;
  }
  ::close(f->fd);
  unlink(f->tmp.c_str());
  names_there(f->tmp, false);
  free(f->rbuf);
  delete f;
}

size_t hf_close_group(hfile **files, size_t n) {
  // Written out first, but for a file that would get the bytes it holds;
  // then one flush of the file system to the disk for all of them.
  std::vector<char> same(n, 0);
  hfile *written = nullptr;
  size_t bad = n;
  for (size_t i = 0; i < n; i++) {
    hfile *f = files[i];
    if (!f || f->rd || f->tmp.empty()) continue;
    if (!f->err && !f->wrote && !f->absent && holds(f->final, f->wbuf)) {
      same[i] = 1;
      continue;
    }
    if (!f->wbuf.empty()) write_all(f);
    if (!f->err) written = f;
    else if (bad == n) bad = i;
  }
  if (bad == n && written && syncfs(written->fd) != 0) {
    failed(written);
    for (size_t i = 0; i < n && bad == n; i++)
      if (files[i] == written) bad = i;
  }
  bool unwritten = bad < n;  // then none goes into place
  std::vector<std::string> placed(n);  // where each file went; empty: nowhere
  int err = unwritten ? files[bad]->errnum : 0;
  for (size_t i = 0; i < n; i++) {
    hfile *f = files[i];
    if (!f) continue;
    if (f->rd || f->tmp.empty()) {
      if (hf_close(f) != 0 && bad == n) {
        bad = i;
        err = errno;
      }
      continue;
    }
    bool place = bad == n && !same[i];
    if (::close(f->fd) != 0 && place) failed(f);
    if (place && (f->err || rename(f->tmp.c_str(), f->final.c_str()) != 0)) {
      failed(f);
      bad = i;
      err = f->errnum;
    }
    if (same[i] || unwritten || bad <= i) unlink(f->tmp.c_str());
    else if (place) placed[i] = f->final;
    if (place && bad != i) names_there(f->final, true);
    names_there(f->tmp, false);
    free(f->rbuf);
    delete f;
  }
  // The renames last once their directories do: each flushed once.
  std::vector<std::string> dirs;
  for (size_t i = 0; i < n && bad == n; i++) {
    if (placed[i].empty()) continue;
    size_t slash = placed[i].rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : placed[i].substr(0, slash + 1);
    if (std::find(dirs.begin(), dirs.end(), dir) != dirs.end()) continue;
    dirs.push_back(dir);
    if (host_syncdir(placed[i]) != 0) {
      bad = i;
      err = errno;
    }
  }
  if (bad < n) errno = err;
  return bad;
}

bool hf_same(hfile *a, hfile *b) {
  struct stat sa, sb;
  return a && b && fstat(a->fd, &sa) == 0 && fstat(b->fd, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

void hf_sweep(const char *dosdir) {
  std::string dir = dosdir[0] ? host_path(dosdir) : std::string(".");
  if (dir.empty()) return;
  hf_sweep_host(dir);
}

void hf_sweep_host(std::string dir) {
  if (dir.empty()) return;
  if (dir.back() != '/') dir += '/';
  for (const std::string &name : names_in(dir)) {
    pid_t pid = sibling_pid(name.c_str());
    // A program that still runs may yet close its file.
    if (pid <= 0 || pid == mypid() || kill(pid, 0) == 0 || errno != ESRCH) continue;
    unlink((dir + name).c_str());
    names_there(dir + name, false);
  }
}

char *hf_gets(char *buf, int size, hfile *f) {
  if (!f || !f->rd || size < 2) return nullptr;
  size_t want = (size_t)size - 1, n = 0;
  while (n < want) {
    if (f->rpos == f->rlen && !fill(f)) {
      f->eof = true;
      break;
    }
    char *p = f->rbuf + f->rpos;
    size_t avail = f->rlen - f->rpos;
    size_t lim = avail < want - n ? avail : want - n;
    if (!f->text) {
      const char *lf = static_cast<const char *>(memchr(p, '\n', lim));
      size_t len = lf ? (size_t)(lf - p) + 1 : lim;
      memcpy(buf + n, p, len);
      n += len;
      f->rpos += len;
      if (lf) break;
      continue;
    }
    const char *stop = textstop(p, lim);
    size_t len = (size_t)(stop - p);
    memcpy(buf + n, p, len);
    n += len;
    f->rpos += len;
    if (len == lim) continue;
    if (*stop == '\n') {
      buf[n++] = '\n';
      f->rpos++;
      break;
    }
    if (*stop == CTRLZ) {
      end_text(f, f->rpos);
      break;
    }
    // A CR LF pair is one line feed; a CR alone stays.
    f->rpos++;
    if (f->rpos == f->rlen) fill(f);
    if (f->rpos < f->rlen && f->rbuf[f->rpos] == '\n') {
      f->rpos++;
      buf[n++] = '\n';
      break;
    }
    buf[n++] = '\r';
  }
  if (n == 0) return nullptr;
  buf[n] = 0;
  return buf;
}

int hf_getc(hfile *f) {
  if (!f || !f->rd) return HF_EOF;
  if (f->rpos == f->rlen && !fill(f)) {
    f->eof = true;
    return HF_EOF;
  }
  char c = f->rbuf[f->rpos++];
  if (f->text) {
    if (c == CTRLZ) {
      end_text(f, f->rpos - 1);
      return HF_EOF;
    }
    if (c == '\r') {
      if (f->rpos == f->rlen) fill(f);
      if (f->rpos < f->rlen && f->rbuf[f->rpos] == '\n') {
        f->rpos++;
        return '\n';
      }
    }
  }
  return (unsigned char)c;
}

size_t hf_read(void *buf, size_t n, hfile *f) {
  if (!f || !f->rd) return 0;
  char *out = static_cast<char *>(buf);
  size_t got = 0;
  if (f->text) {
    while (got < n) {
      int c = hf_getc(f);
      if (c < 0) break;
      out[got++] = (char)c;
    }
    return got;
  }
  while (got < n) {
    if (f->rpos == f->rlen && !fill(f)) {
      f->eof = true;
      break;
    }
    size_t k = f->rlen - f->rpos;
    if (k > n - got) k = n - got;
    memcpy(out + got, f->rbuf + f->rpos, k);
    f->rpos += k;
    got += k;
  }
  return got;
}

size_t hf_rawat(hfile *f, long pos, void *buf, size_t n) {
  if (!f || !f->rd || pos < 0 || f->err) return 0;
  size_t got = 0;
  while (got < n) {
    ssize_t k = again([&] { return ::pread(f->fd, static_cast<char *>(buf) + got, n - got, (off_t)(pos + (long)got)); });
    // A log may be a pipe or a FIFO, read once from its start to its end:
    // each read goes on where the one before stopped.
    if (k < 0 && errno == ESPIPE && pos + (long)got == f->piped) {
      k = again([&] { return ::read(f->fd, static_cast<char *>(buf) + got, n - got); });
      if (k > 0) f->piped += k;
    }
    if (k < 0) readfailed(f);
    if (k <= 0) break;
    got += (size_t)k;
    // A short read is not taken for the end, even of a plain file: a disk
    // that fails in the middle gives the bytes before the bad place first,
    // and only the next read says that it failed.
  }
  return got;
}

const char *hf_peek(hfile *f, size_t n, size_t *got, size_t *text) {
  *got = 0;
  if (text) *text = 0;
  if (!f || !f->rd) return nullptr;
  if (n > f->rcap) n = f->rcap;
  while (f->rlen - f->rpos < n && !f->eof) {
    size_t had = f->rlen - f->rpos;
    if (!fill(f) || f->rlen - f->rpos == had) break;
  }
  *got = f->rlen - f->rpos;
  if (text) {
    // The bytes looked at once are not looked at again while they stay in
    // the buffer: a message is peeked at from its start, again and again.
    long pos = f->rbase + (long)f->rpos, end = f->rbase + (long)f->rlen;
    if (pos < f->zfrom || pos > f->zclean || f->zclean > end) f->zfrom = f->zclean = pos;
    const void *z = memchr(f->rbuf + (f->zclean - f->rbase), CTRLZ, (size_t)(end - f->zclean));
    f->zclean = z ? f->rbase + (static_cast<const char *>(z) - f->rbuf) : end;
    *text = (size_t)(f->zclean - pos);
  }
  return f->rbuf + f->rpos;
}

std::string *errheld;

void hf_err_hold(std::string *into) { errheld = into; }

size_t hf_write(const void *buf, size_t n, hfile *f) {
  if (!f || f->rd) return 0;
  if (f == hf_err && errheld) {
    errheld->append(static_cast<const char *>(buf), n);
    return n;
  }
  const char *p = static_cast<const char *>(buf);
  size_t len = n;
  if (f == hf_out || f == hf_err || f == hf_con) stream_init();
  if (f->console) {
    stream_switch(f);
    if (nl_echoed && len) {
      nl_echoed = false;
      if (f == hf_err && p[0] == '\n') {
        p++;
        len--;
      }
    }
  }
  add_output(f, p, len);
  bool eol = len && p[len - 1] == '\n';
  if (f->wbuf.size() >= WBUFSIZE || (f->linebuf && eol)) {
    write_all(f);
  } else if (f->unbuf) {
    // Progress lines end in a carriage return and come by the thousand:
    // they are written out a few times a second, everything else at once.
    long long now = now_ms();
    if (eol || now - f->flushed >= PROGRESS_MS) {
      write_all(f);
      f->flushed = now;
    }
  }
  return f->err ? 0 : n;
}

int hf_putc(int c, hfile *f) {
  char b = (char)c;
  return hf_write(&b, 1, f) == 1 ? (unsigned char)b : -1;
}

int hf_puts(const char *s, hfile *f) {
  size_t n = strlen(s);
  return hf_write(s, n, f) == n || n == 0 ? 0 : -1;
}

int hf_printf(hfile *f, const char *fmt, ...) {
  char small[512];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (n < 0) return -1;
  if ((size_t)n < sizeof small) {
    hf_write(small, (size_t)n, f);
    return n;
  }
  std::string big((size_t)n + 1, '\0');
  va_start(ap, fmt);
  vsnprintf(big.data(), big.size(), fmt, ap);
  va_end(ap);
  hf_write(big.data(), (size_t)n, f);
  return n;
}

int hf_flush(hfile *f) {
  if (!f || f->rd) return 0;
  if (!f->wbuf.empty()) write_all(f);
  return f->err ? -1 : 0;
}

int hf_truncate(hfile *f, long size) {
  if (!f || f->rd || size < 0) return -1;
  f->wbuf.clear();
  if (again([&] { return ftruncate(f->fd, (off_t)size); }) != 0) return -1;
  f->wbase = size;
  // What failed is gone with what it wrote.
  f->err = false;
  f->errnum = 0;
  return 0;
}

int hf_sync(hfile *f) {
  if (hf_flush(f) != 0) return -1;
  // In a batch the flush of the file system at its end does it.
  if (f && !f->rd && !host_deferring() && again([&] { return fsync(f->fd); }) != 0) failed(f);
  return f && f->err ? -1 : 0;
}

hfile *hf_out_bytes() {
  static hfile *f;
  if (!f) {
    stream_init();
    f = new_stream(1, false, false);
    if (!f) return hf_out;
  }
  return f;
}

void hf_flush_all() {
  static hfile *bytes;
  if (!bytes) bytes = hf_out_bytes();
  hf_flush(bytes);
  hf_flush(hf_out);
  hf_flush(hf_err);
  hf_flush(hf_con);
}

long hf_tell(hfile *f) {
  if (!f) return -1;
  if (f->rd) return f->zend >= 0 ? f->zend : f->rbase + (long)f->rpos;
  return f->wbase + (long)f->wbuf.size();
}

int hf_seek(hfile *f, long pos) {
  if (!f || pos < 0) return -1;
  if (f->rd) {
    f->eof = false;
    f->zend = -1;
    if (pos >= f->rbase && pos <= f->rbase + (long)f->rlen) {
      f->rpos = (size_t)(pos - f->rbase);
      return 0;
    }
    if (lseek(f->fd, pos, SEEK_SET) < 0) return -1;
    f->rbase = f->zfrom = f->zclean = pos;
    f->rpos = f->rlen = 0;
    f->rwant = RSEEKREAD;
    return 0;
  }
  hf_flush(f);
  f->wrote = true;
  if (lseek(f->fd, pos, SEEK_SET) < 0) return -1;
  f->wbase = pos;
  return 0;
}

bool hf_seekable(hfile *f) { return f && f->fd >= 0 && f->regular; }

bool hf_eof(hfile *f) { return f && f->eof && f->rpos == f->rlen; }
bool hf_error(hfile *f) { return f && f->err; }
bool hf_tty(hfile *f) {
  if (!f || f->fd < 0) return false;
  // A stream keeps its descriptor, and the program never puts another
  // file under standard error or output: asked once for each.
  if (f->tty < 0) f->tty = isatty(f->fd) ? 1 : 0;
  return f->tty == 1;
}
void hf_clearerr(hfile *f) {
  if (f) f->err = false;
}

long hf_readfails() { return nreadfail; }

void hf_readfails_add(long n) { nreadfail += n; }

void hf_readfail(const std::string &path) {
  if (errno == EINTR) return;
  nreadfail++;
  int e = errno;
  hf_printf(hf_err, "%s: %s\n", cs_from_host(path).c_str(), errtext(e));
  errno = e;
}

const char *errtext(int err) { return strerror(err); }

void syserr(const char *text) {
  int e = errno;
  hf_printf(hf_err, "%s: %s\n", text, errtext(e));
  errno = e;
}
