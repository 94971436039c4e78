#include "image.h"

#include <dirent.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "start/session.h"

// ---- the allocator ------------------------------------------------------------
//
// Every allocation of the process goes through here.  While the arena is on
// (from the start of the process to image_begin, inside image_warm and
// inside every run) blocks come from one mapping of
// the driver's, cut into power-of-two classes with a free list each; the
// rest of the time from the C library's allocator.  A block of the arena is
// always freed into it; a block of the C library that a run frees is left
// alone, since the state put back before the next run may still name it.

extern "C" {
void *__libc_malloc(size_t);
void __libc_free(void *);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
}

namespace {

constexpr int CLASSES = 40;  // blocks of 16 << k bytes, the header included
struct header {
  uint32_t cls;
  uint32_t magic;
  uint64_t shift;  // an aligned block lies this far into the block it was cut from
};
constexpr uint32_t MAGIC = 0x6b76617a;

struct arena {
  char *base, *top, *end;
  header *free[CLASSES];
};
arena a;               // constant-initialised: usable before any constructor
bool arena_on = true;  // while the process starts
bool in_run;
// The search's threads allocate too.
std::atomic_flag busy = ATOMIC_FLAG_INIT;
struct locked {
  locked() {
    while (busy.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~locked() { busy.clear(std::memory_order_release); }
};

bool mine(const void *p) {
  return a.base && static_cast<const char *>(p) >= a.base && static_cast<const char *>(p) < a.end;
}

int errcopy = 2;  // standard error as the driver had it, not as a run has it

[[noreturn]] void die(const char *why) {
  (void)!write(errcopy, why, strlen(why));
  abort();
}

void map_arena() {
  // Reserved, not committed: what a run does not touch costs nothing.
  for (size_t size = size_t{1} << 36; size >= (size_t{1} << 30); size >>= 1) {
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) continue;
    a.base = a.top = static_cast<char *>(p);
    a.end = a.base + size;
    return;
  }
  die("fuzz: no room for the programs' heap\n");
}

int class_of(size_t n) {
  int k = 0;
  while ((size_t{16} << k) < n + sizeof(header)) {
    if (++k == CLASSES) die("fuzz: an allocation too big for the programs' heap\n");
  }
  return k;
}

void *arena_alloc(size_t n) {
  locked l;
  if (!a.base) map_arena();
  int k = class_of(n);
  header *h = a.free[k];
  if (h) {
    a.free[k] = *reinterpret_cast<header **>(h + 1);
  } else {
    size_t size = size_t{16} << k;
    if (static_cast<size_t>(a.end - a.top) < size) {
      errno = ENOMEM;
      return nullptr;
    }
    h = reinterpret_cast<header *>(a.top);
    a.top += size;
  }
  h->cls = static_cast<uint32_t>(k);
  h->magic = MAGIC;
  h->shift = 0;
  return h + 1;
}

header *head_of(void *p) {
  header *h = static_cast<header *>(p) - 1;
  if (h->magic != MAGIC) die("fuzz: a block freed that the programs' heap did not give\n");
  return reinterpret_cast<header *>(reinterpret_cast<char *>(h) - h->shift);
}

void arena_free(void *p) {
  locked l;
  header *h = head_of(p);
  *reinterpret_cast<header **>(h + 1) = a.free[h->cls];
  a.free[h->cls] = h;
}

size_t arena_size(void *p) {
  header *h = static_cast<header *>(p) - 1;
  return (size_t{16} << head_of(p)->cls) - sizeof(header) - h->shift;
}

void *arena_aligned(size_t align, size_t n) {
  if (align <= 16) return arena_alloc(n);
  char *p = static_cast<char *>(arena_alloc(n + align));
  if (!p) return nullptr;
  uintptr_t at = (reinterpret_cast<uintptr_t>(p) + align - 1) & ~(uintptr_t{align} - 1);
  if (at == reinterpret_cast<uintptr_t>(p)) return p;
  header *h = reinterpret_cast<header *>(at) - 1;
  h->magic = MAGIC;
  h->cls = 0;
  h->shift = at - reinterpret_cast<uintptr_t>(p);
  return reinterpret_cast<void *>(at);
}

}  // namespace

extern "C" {

void *malloc(size_t n) { return arena_on ? arena_alloc(n) : __libc_malloc(n); }

void free(void *p) {
  if (!p) return;
  if (mine(p))
    arena_free(p);
  else if (!in_run)
    __libc_free(p);
}

void *calloc(size_t n, size_t size) {
  if (!arena_on) return __libc_calloc(n, size);
  if (size && n > SIZE_MAX / size) {
    errno = ENOMEM;
    return nullptr;
  }
  void *p = arena_alloc(n * size);
  if (p) memset(p, 0, n * size);
  return p;
}

// The C library's blocks say their size in the word before them.
size_t malloc_usable_size(void *p) {
  if (!p) return 0;
  if (mine(p)) return arena_size(p);
  size_t h = static_cast<size_t *>(p)[-1];
  return (h & ~size_t{7}) - (h & 2 ? 2 : 1) * sizeof(size_t);
}

void *realloc(void *p, size_t n) {
  if (!p) return malloc(n);
  if (!mine(p) && !arena_on) return __libc_realloc(p, n);
  size_t had = malloc_usable_size(p);
  if (mine(p) && n <= had && arena_on) return p;
  void *q = malloc(n);
  if (!q) return nullptr;
  memcpy(q, p, had < n ? had : n);
  free(p);
  return q;
}

void *memalign(size_t align, size_t n) { return arena_on ? arena_aligned(align, n) : __libc_memalign(align, n); }
void *aligned_alloc(size_t align, size_t n) { return memalign(align, n); }
int posix_memalign(void **out, size_t align, size_t n) {
  void *p = memalign(align, n);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
void *valloc(size_t n) { return memalign(4096, n); }
void *pvalloc(size_t n) { return memalign(4096, (n + 4095) & ~size_t{4095}); }

}  // extern "C"

// ---- the programs' state --------------------------------------------------------

namespace fuzz {

unsigned long image_code, image_codesize;

namespace {

struct range {
  char *at;
  size_t size;
  std::vector<char> copy;
};
std::vector<range> data;   // the writable data of the programs' object
std::vector<char> heap;    // the arena up to its top at the copy
arena heapstate;
std::vector<int> fds;      // open at the copy, in order
int homedir = -1;          // the working directory at the copy
sigset_t mask;
struct rlimit filesize;

int find(struct dl_phdr_info *info, size_t, void *) {
  uintptr_t entry = reinterpret_cast<uintptr_t>(&kvar_main);
  const ElfW(Phdr) *relro = nullptr;
  bool ours = false;
  for (int i = 0; i < info->dlpi_phnum; i++) {
    const ElfW(Phdr) &ph = info->dlpi_phdr[i];
    uintptr_t lo = info->dlpi_addr + ph.p_vaddr;
    if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X) && entry >= lo && entry < lo + ph.p_memsz) {
      ours = true;
      image_code = lo;
      image_codesize = ph.p_memsz;
    }
    if (ph.p_type == PT_GNU_RELRO) relro = &ph;
  }
  if (!ours) return 0;
  uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  uintptr_t ro = relro ? (info->dlpi_addr + relro->p_vaddr + relro->p_memsz) & ~(page - 1) : 0;
  for (int i = 0; i < info->dlpi_phnum; i++) {
    const ElfW(Phdr) &ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_W)) continue;
    uintptr_t lo = info->dlpi_addr + ph.p_vaddr, hi = lo + ph.p_memsz;
    if (lo < ro) lo = ro;
    if (lo < hi) data.push_back({reinterpret_cast<char *>(lo), hi - lo, {}});
  }
  return 1;
}

jmp_buf back;
int exitstatus;
pid_t runner;  // the thread of the run

}  // namespace

void image_begin(char **argv) {
  static const char tune[] = "glibc.pthread.stack_cache_size=0";
  const char *had = getenv("GLIBC_TUNABLES");
  if (had && strstr(had, tune)) {
    // The driver's own allocations are the C library's from here on.
    arena_on = false;
    return;
  }
  std::string all = had && *had ? std::string(had) + ":" + tune : tune;
  setenv("GLIBC_TUNABLES", all.c_str(), 1);
  execv("/proc/self/exe", argv);
  die("fuzz: the driver cannot start itself again\n");
}

void image_warm(const std::function<void()> &fn) {
  arena_on = true;
  fn();
  arena_on = false;
}

void image_take() {
  arena_on = false;
  if (data.empty() && !dl_iterate_phdr(find, nullptr)) die("fuzz: the programs' object is not loaded\n");
  for (range &r : data) r.copy.assign(r.at, r.at + r.size);
  heapstate = a;
  heap.assign(a.base, a.top);
  fds.clear();
  if (DIR *d = opendir("/proc/self/fd")) {
    int self = dirfd(d);
    while (struct dirent *e = readdir(d)) {
      int fd = atoi(e->d_name);
      if (e->d_name[0] != '.' && fd != self) fds.push_back(fd);
    }
    closedir(d);
  } else {
    for (int fd = 0; fd < 1024; fd++)
      if (fcntl(fd, F_GETFD) >= 0) fds.push_back(fd);
  }
  std::sort(fds.begin(), fds.end());
  if (errcopy == 2) errcopy = fcntl(2, F_DUPFD_CLOEXEC, 3);
  if (homedir >= 0) close(homedir);
  homedir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int fd : {homedir, errcopy})
    if (!std::binary_search(fds.begin(), fds.end(), fd)) fds.insert(std::upper_bound(fds.begin(), fds.end(), fd), fd);
  sigprocmask(SIG_SETMASK, nullptr, &mask);
  getrlimit(RLIMIT_FSIZE, &filesize);
}

void image_put() {
  for (range &r : data) memcpy(r.at, r.copy.data(), r.size);
  // What the last run allocated past the copy's top is garbage now; a run
  // that took much gives it back.
  if (a.top - heapstate.top > (64 << 20)) madvise(heapstate.top, a.top - heapstate.top, MADV_DONTNEED);
  memcpy(a.base, heap.data(), heap.size());
  a = heapstate;
}

int image_run(const std::function<int()> &fn) {
  image_put();
  int status;
  runner = gettid();
  arena_on = in_run = true;
  if (setjmp(back) == 0)
    status = fn();
  else
    status = exitstatus;
  arena_on = in_run = false;
  // The run's descriptors, its directory, its children, its signals.
  int from = 0;
  for (int f : fds) {
    if (f > from) close_range(static_cast<unsigned>(from), static_cast<unsigned>(f - 1), 0);
    from = f + 1;
  }
  close_range(static_cast<unsigned>(from), ~0u, 0);
  if (fchdir(homedir) != 0) die("fuzz: the driver's directory is gone\n");
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  alarm(0);
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  setrlimit(RLIMIT_FSIZE, &filesize);
  // Nothing outside the programs' object may keep what a run allocated.
  auto fresh = [](const void *p) {
    return static_cast<const char *>(p) >= heapstate.top && static_cast<const char *>(p) < a.end;
  };
  if (fresh(environ)) die("fuzz: a run changed the environment\n");
  return status;
}

}  // namespace fuzz

// The programs' fork handlers (linked in their object in place of the C
// library's pthread_atfork): a handler that a run registers, as a function's
// first call does, is registered once for all runs, from the C library's
// heap, since its list of handlers outlives the run.
extern "C" int __wrap_pthread_atfork(void (*prepare)(), void (*parent)(), void (*child)()) {
  struct handlers {
    void (*prepare)(), (*parent)(), (*child)();
  };
  static handlers known[64];
  static int nknown;
  for (int i = 0; i < nknown; i++)
    if (known[i].prepare == prepare && known[i].parent == parent && known[i].child == child) return 0;
  if (nknown == 64) die("fuzz: too many fork handlers\n");
  known[nknown++] = {prepare, parent, child};
  bool on = arena_on, run = in_run;
  arena_on = in_run = false;
  int r = pthread_atfork(prepare, parent, child);
  arena_on = on;
  in_run = run;
  return r;
}

// The programs' exit (linked in their object in place of the C library's):
// the end of a run, back in image_run.  A copy of the process that the
// program made (a worker), or one of its threads, ends as ever.
extern "C" [[noreturn]] void __wrap_exit(int status) {
  if (in_run && gettid() == fuzz::runner) {
    fuzz::exitstatus = status & 0xFF;
    longjmp(fuzz::back, 1);
  }
  exit(status);
}
