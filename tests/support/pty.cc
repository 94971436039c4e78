/*
 * Runs a program on a pseudo-terminal of its own and turns the bytes it writes into text a test
 * can compare. start() forks the child; from then on pump() is where its output is read, appending
 * to child::out, and the waiting, typing and resizing calls go through it so that the child does
 * not stall on a full terminal. child::mark remembers how far wait_for() has matched, and
 * child::sizes notes at which output offset each window size took effect. screen() replays those
 * bytes and sizes on a small terminal model to get the visible lines. The rest converts between
 * CP932 and UTF-8, handles temporary files and runs shell commands.
 */
#include "pty.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <wchar.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// libutil's <pty.h> is shadowed by this directory's own pty.h.
extern "C" int forkpty(int *master, char *name, const struct termios *termp,
                       const struct winsize *winp);

namespace pty {

namespace {

// The monotonic clock keeps deadlines right even if the system time is changed during a test.
long long now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Milliseconds left for poll(), which takes an int: a deadline already past gives 0, and a distant
// one is capped at 2^30 so that the cast can't overflow.
int left_ms(long long deadline) {
  long long d = deadline - now_ms();
  return d < 0 ? 0 : static_cast<int>(std::min(d, 1LL << 30));
}

// Waits up to ms for output and reads all that is there.  The child's side
// closing shows as EIO (or 0) once its last output has been read.
void pump(child &c, int ms) {
  // Once eof is set the descriptor is not read again, so callers may pump a finished child freely.
  if (c.fd < 0 || c.eof) return;
  pollfd p{c.fd, POLLIN, 0};
  int r = poll(&p, 1, ms);
  // A timeout and an interrupted poll both return with nothing read; callers loop on their own
  // deadline, so neither is an error here.
  if (r <= 0) return;
  char buf[4096];
  // Reads until the terminal is empty. This relies on start() having made the master non-blocking:
  // otherwise the read after the last byte would hang instead of giving EAGAIN.
  for (;;) {
    ssize_t n = read(c.fd, buf, sizeof buf);
    if (n > 0) {
      c.out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    c.eof = true;
    return;
  }
}

// Collects the exit status once and keeps it in c.status; later calls return true at once. False
// means there is no child or, when not blocking, that it still runs.
bool reap(child &c, bool block) {
  if (c.reaped) return true;
  if (c.pid <= 0) return false;
  int st = 0;
  pid_t r;
  do {
    r = waitpid(c.pid, &st, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == c.pid) {
    c.status = st;
  } else if (r < 0) {
    // In wait-status form this is a normal exit with code 255, so decode_status() gives 255.
    c.status = 255 << 8;  // not ours any more; count it as a failure
  } else {
    return false;
  }
  c.reaped = true;
  return true;
}

// After the child has ended: its side closes at once unless a process it
// started still holds the terminal, so wait only while output keeps coming.
void finish_output(child &c) {
  while (c.fd >= 0 && !c.eof) {
    size_t before = c.out.size();
    pump(c, 50);
    if (c.out.size() == before) break;
  }
}

// Folds a wait status into one int: an exit code stays as it is, 0 to 255, and death by a signal
// is its negative, so SIGKILL gives -9.
int decode_status(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return -WTERMSIG(st);
  return hung;
}

// Does nothing once the child is reaped, since the system may by then have given its pid to
// another process.
void kill_group(child &c) {
  if (c.pid <= 0 || c.reaped) return;
  kill(-c.pid, SIGKILL);  // the child leads its own session and group
  kill(c.pid, SIGKILL);
}

// readlink() does not end its result with a null byte, so the string is built from the returned
// length. If the link can't be read, the current directory stands in.
std::string exe_dir() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, static_cast<size_t>(n));
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

// A non-empty environment variable names the binary outright; otherwise it is looked for beside
// the running test executable.
std::string bin_from(const char *var, const char *name) {
  const char *v = getenv(var);
  if (v && *v) return v;
  return exe_dir() + "/" + name;
}

// iconv over a whole text; on an invalid or unmappable sequence it writes
// `bad` and goes on after `skip(rest)` bytes.
std::string convert(const char *to, const char *from, std::string_view in,
                    std::string_view bad, size_t (*skip)(std::string_view)) {
  iconv_t cd = iconv_open(to, from);
  // If the C library lacks the conversion, the text comes back unchanged.
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
  std::string out;
  char *ip = const_cast<char *>(in.data());
  size_t il = in.size();
  char buf[4096];
  while (il > 0) {
    char *op = buf;
    size_t ol = sizeof buf;
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    out.append(buf, static_cast<size_t>(op - buf));
    // E2BIG only means that buf is full: what was converted is already appended, and the loop goes
    // on with a fresh buffer. Any other error stops at the offending input, which is replaced and
    // stepped over.
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      out.append(bad);
      // Bounded by il because a skip function may ask for more than is left; each returns at least
      // 1, so the loop always advances.
      size_t n = std::min(il, skip(std::string_view(ip, il)));
      ip += n;
      il -= n;
      // Puts the converter back in its initial state before it resumes after the skipped bytes.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

// Used for CP932 input: after a bad byte the next one is tried as a fresh start.
size_t skip_byte(std::string_view) { return 1; }

// Steps over a lead byte and the continuation bytes (10xxxxxx) behind it, so a three-byte
// character that CP932 lacks becomes one "?" and not three.
size_t skip_utf8(std::string_view s) {
  size_t n = 1;
  while (n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
    ++n;
  return n;
}

// Deletes depth first, as rmdir() needs an empty directory. lstat() keeps a symbolic link to a
// directory from being followed: the link itself is unlinked and its target stays.
void remove_tree(const std::string &p) {
  struct stat st;
  if (lstat(p.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    unlink(p.c_str());
    return;
  }
  chmod(p.c_str(), 0700);  // tests make directories read-only
  if (DIR *d = opendir(p.c_str())) {
    while (dirent *e = readdir(d)) {
      if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
      remove_tree(p + "/" + e->d_name);
    }
    closedir(d);
  }
  rmdir(p.c_str());
}

}  // namespace

// Kills before the blocking wait, which could otherwise last as long as the program does. A child
// never started has no pid, and both calls then do nothing.
child::~child() {
  kill_group(*this);
  reap(*this, true);
  if (fd >= 0) close(fd);
}

// Builds the whole environment from scratch, so that settings of whoever runs the tests, such as
// LC_ALL, which would override LANG, do not reach the program. Only PATH is taken over, with a
// fallback when it is unset or empty.
std::vector<std::string> clean_env(std::string_view home,
                                   std::string_view lang) {
  const char *path = getenv("PATH");
  return {
      std::string("PATH=") + (path && *path ? path : "/usr/local/bin:/usr/bin:/bin"),
      "HOME=" + std::string(home),
      "TERM=xterm",
      "LANG=" + std::string(lang),
  };
}

std::vector<std::string> raw_env(std::string_view home) {
  std::vector<std::string> env = clean_env(home, "C");
  set_env(env, "KVAR_CHARSET=CP932");
  return env;
}

// Replaces the entry with the same name or appends a new one. The '=' is checked at exactly the
// length of the name, so setting "LANG=C" does not touch "LANGUAGE=en".
void set_env(std::vector<std::string> &env, std::string_view name_value) {
  size_t n = std::min(name_value.find('='), name_value.size());
  for (auto &e : env) {
    if (e.size() > n && e[n] == '=' && e.compare(0, n, name_value.substr(0, n)) == 0) {
      e = name_value;
      return;
    }
  }
  env.emplace_back(name_value);
}

// Returns true only once the program has been executed. On a failed chdir or exec it returns
// false, with the reason left in c.out and the child already reaped. A child object serves for one
// start: one that already has a pid or a terminal is refused.
bool start(child &c, const options &o) {
  if (c.pid > 0 || c.fd >= 0 || o.argv.empty() || o.argv[0].empty())
    return false;
  // The pointer arrays are built before the fork because allocating memory in the child is not
  // async-signal-safe. They point into o, which outlives the call.
  std::vector<char *> argv, envp;
  for (auto &a : o.argv) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  for (auto &e : o.env) envp.push_back(const_cast<char *>(e.c_str()));
  envp.push_back(nullptr);
  const char *dir = o.dir.empty() ? nullptr : o.dir.c_str();
  bool search = o.argv[0].find('/') == std::string::npos;

  // Carries a failure back from the child. A successful exec closes the write end through
  // O_CLOEXEC, so the parent reads 0 bytes; a failed step writes two ints, which step it was and
  // its errno.
  int ep[2];
  if (pipe2(ep, O_CLOEXEC) != 0) return false;
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(o.rows);
  ws.ws_col = static_cast<unsigned short>(o.cols);
  int master = -1;
  // Passing the size here means the program finds the right rows and columns from its first look
  // at the terminal.
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) {
    close(ep[0]);
    close(ep[1]);
    return false;
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    close(ep[0]);
    struct sigaction sa{};
    sa.sa_handler = SIG_DFL;
    // Ignored signals and the signal mask survive exec, so both are reset; otherwise the program
    // would behave according to how the test runner was started. The calls for SIGKILL and SIGSTOP
    // fail, which does no harm.
    for (int s = 1; s < NSIG; ++s) sigaction(s, &sa, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int fail[2] = {0, 0};
    if (dir && chdir(dir) != 0) {
      fail[0] = 1;
    } else {
      // The program must not inherit other children's terminals, or their
      // hangups would never come.
      if (close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
        // Fallback for kernels without close_range() or its flag. The write end of the pipe stays
        // open to report a failed exec, and its own O_CLOEXEC closes it on success.
        for (int fd = 3; fd < 4096; ++fd)
          if (fd != ep[1]) close(fd);
      }
      if (search)
        execvpe(argv[0], argv.data(), envp.data());
      else
        execve(argv[0], argv.data(), envp.data());
      fail[0] = 2;
    }
    fail[1] = errno;
    ssize_t w = write(ep[1], fail, sizeof fail);
    (void)w;
    // _exit() skips the exit handlers and stdio buffers copied from the test process, which would
    // otherwise run or be flushed a second time.
    _exit(127);
  }
  // The parent must drop its copy of the write end before reading, or the read below would never
  // see end of file after a successful exec.
  close(ep[1]);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  int fail[2] = {0, 0};
  ssize_t n;
  do {
    n = read(ep[0], fail, sizeof fail);
  } while (n < 0 && errno == EINTR);
  close(ep[0]);
  c.pid = pid;
  c.fd = master;
  c.rows = o.rows;
  c.cols = o.cols;
  c.ambiwide = o.ambiwide;
  // The starting size applies from offset 0; resize() adds later ones in order of offset.
  c.sizes = {{0, o.rows, o.cols}};
  if (n > 0) {
    reap(c, true);
    c.out = std::string(fail[0] == 1 ? "cannot change to " + o.dir
                                     : "cannot execute " + o.argv[0]) +
            ": " + strerror(fail[1]);
    close(c.fd);
    c.fd = -1;
    c.eof = true;
    return false;
  }
  return true;
}

// Looks for text after the last match and moves the mark past it, so successive calls match
// successive output. On timeout or end of output the mark stays where it was.
bool wait_for(child &c, std::string_view text, int timeout_ms) {
  long long deadline = now_ms() + timeout_ms;
  size_t from = c.mark;
  for (;;) {
    size_t pos = c.out.find(text, from);
    if (pos != std::string::npos) {
      c.mark = pos + text.size();
      return true;
    }
    // Skips what has been searched but keeps text.size() - 1 bytes, as a match may straddle two
    // reads. With 100 bytes of output and a 5-byte text the next search starts at 96.
    if (c.out.size() >= text.size())
      from = std::max(from, c.out.size() - text.size() + 1);
    if (c.fd < 0 || c.eof) return false;
    int left = left_ms(deadline);
    if (left == 0) return false;
    pump(c, left);
  }
}

// Collects output for the full time, even through pauses, and stops early only when the terminal
// closes. The first pump runs even with ms at 0.
void drain(child &c, int ms) {
  long long deadline = now_ms() + ms;
  do {
    pump(c, left_ms(deadline));
  } while (c.fd >= 0 && !c.eof && left_ms(deadline) > 0);
}

// The view points into c.out, so it is valid only until more output is read.
std::string_view since_mark(child &c) {
  drain(c);
  return std::string_view(c.out).substr(std::min(c.mark, c.out.size()));
}

const std::string &output(child &c) {
  drain(c);
  return c.out;
}

// One deadline covers all the bytes. The write is non-blocking and may take only part of them, so
// off records how far it got and the loop sends the rest.
bool type(child &c, std::string_view bytes) {
  long long deadline = now_ms() + default_timeout_ms;
  size_t off = 0;
  while (off < bytes.size()) {
    if (c.fd < 0) return false;
    pollfd p{c.fd, POLLOUT | POLLIN, 0};
    int left = left_ms(deadline);
    if (left == 0) return false;
    if (poll(&p, 1, left) <= 0) continue;
    if (p.revents & POLLIN) pump(c, 0);  // keep the child from blocking on output
    if (p.revents & POLLOUT) {
      ssize_t n = write(c.fd, bytes.data() + off, bytes.size() - off);
      if (n > 0)
        off += static_cast<size_t>(n);
      else if (n < 0 && errno != EAGAIN && errno != EINTR)
        return false;
    } else if (p.revents & (POLLERR | POLLNVAL)) {
      return false;
    }
  }
  return true;
}

// The sequences xterm sends in its normal cursor key mode, to agree with the TERM that clean_env()
// sets. Enter is a carriage return, as from a real keyboard.
std::string_view key_bytes(key k) {
  switch (k) {
    case key::up: return "\x1b[A";
    case key::down: return "\x1b[B";
    case key::right: return "\x1b[C";
    case key::left: return "\x1b[D";
    case key::pageup: return "\x1b[5~";
    case key::pagedown: return "\x1b[6~";
    case key::home: return "\x1b[H";
    case key::end: return "\x1b[F";
    case key::insert: return "\x1b[2~";
    case key::del: return "\x1b[3~";
    case key::escape: return "\x1b";
    case key::enter: return "\r";
    case key::backspace: return "\x7f";
  }
  return "";
}

bool press(child &c, key k) { return type(c, key_bytes(k)); }

// Sends the end-of-file character the terminal is set to, or Ctrl-D (4) when it can't be read or
// is disabled. It is an ordinary byte to a program that has turned canonical mode off.
bool send_eof(child &c) {
  char eof = 4;
  struct termios t;
  if (c.fd >= 0 && tcgetattr(c.fd, &t) == 0 && t.c_cc[VEOF] != 0)
    eof = static_cast<char>(t.c_cc[VEOF]);
  return type(c, std::string_view(&eof, 1));
}

// Closing the master side hangs up the terminal, as closing a terminal window does. The process is
// not reaped here; wait_exit() still works afterwards, without reading output.
void hangup(child &c) {
  if (c.fd >= 0) close(c.fd);
  c.fd = -1;
  c.eof = true;
}

bool send_signal(child &c, int sig) {
  return c.pid > 0 && !c.reaped && kill(c.pid, sig) == 0;
}

// The new size is recorded with the current output length, so that draw() switches size at that
// byte. The kernel signals the change to the foreground process group with SIGWINCH.
bool resize(child &c, int rows, int cols) {
  if (c.fd < 0) return false;
  pump(c, 0);  // what came before was drawn at the old size
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  if (ioctl(c.fd, TIOCSWINSZ, &ws) != 0) return false;
  c.sizes.push_back({c.out.size(), rows, cols});
  c.rows = rows;
  c.cols = cols;
  return true;
}

bool get_termios(child &c, struct termios &t) {
  return c.fd >= 0 && tcgetattr(c.fd, &t) == 0;
}

// Waits until the program has turned off canonical mode, the sign that it reads key by key and not
// by the line. It checks every 10 ms.
bool wait_keys(child &c, int timeout_ms) {
  long long deadline = now_ms() + timeout_ms;
  for (;;) {
    struct termios t;
    if (get_termios(c, t) && !(t.c_lflag & ICANON)) return true;
    if (left_ms(deadline) == 0) return false;
    usleep(10000);
  }
}

// Returns the value of decode_status(), or hung if the time runs out, in which case the group is
// killed and reaped first. Output is read while waiting, since a child blocked on a full terminal
// could never exit.
int wait_exit(child &c, int timeout_ms) {
  long long deadline = now_ms() + timeout_ms;
  for (;;) {
    if (reap(c, false)) {
      finish_output(c);
      return decode_status(c.status);
    }
    int left = left_ms(deadline);
    if (left == 0) {
      kill_group(c);
      reap(c, true);
      finish_output(c);
      return hung;
    }
    // Poll the output in short slices so an exit is seen soon.
    if (c.fd >= 0 && !c.eof)
      pump(c, std::min(left, 5));
    else
      poll(nullptr, 0, 1);
  }
}

// ---- screen ----------------------------------------------------------------

namespace {

// A wide character fills two cells: the left one holds its bytes and the right one is an empty
// string, so joining a row gives the character once.
struct cell {
  std::string ch = " ";
  unsigned char part = 0;  // 0 narrow, 1 left and 2 right half of a wide one
};

// The terminal model that draw() writes on. The cursor r, c counts from 0 and stays inside the
// grid, which at() relies on as it checks no bounds; sizes below 1 are raised to 1.
struct term {
  int rows, cols;
  std::vector<std::vector<cell>> grid;
  int r = 0, c = 0;
  bool pending = false;  // at the right margin, the next character wraps

  term(int rows_, int cols_)
      : rows(std::max(rows_, 1)), cols(std::max(cols_, 1)),
        grid(static_cast<size_t>(rows), std::vector<cell>(static_cast<size_t>(cols))) {}

  cell &at(int row, int col) {
    return grid[static_cast<size_t>(row)][static_cast<size_t>(col)];
  }

  // Blanks a cell and the other half of a wide character it belonged to.
  void blank(int row, int col) {
    if (col < 0 || col >= cols) return;
    cell &x = at(row, col);
    // Without this, overwriting one half of a wide character would leave the other half behind as
    // an orphan.
    if (x.part == 1 && col + 1 < cols && at(row, col + 1).part == 2)
      at(row, col + 1) = cell{};
    if (x.part == 2 && col > 0 && at(row, col - 1).part == 1)
      at(row, col - 1) = cell{};
    x = cell{};
  }

  // On the bottom row the grid scrolls: the top row is lost and a blank one is added, while the
  // cursor stays in place.
  void linefeed() {
    if (r < rows - 1) {
      ++r;
      return;
    }
    grid.erase(grid.begin());
    grid.emplace_back(static_cast<size_t>(cols));
  }

  // Writes a character of width w and advances the cursor. Filling the last column only sets
  // pending, so the 80th character of an 80-column row doesn't wrap until another follows, and a
  // line of exactly 80 leaves no empty row behind it.
  void put(std::string_view ch, int w) {
    if (w == 2 && cols < 2) w = 1;
    if (pending) {
      c = 0;
      linefeed();
      pending = false;
    }
    if (w == 2 && c == cols - 1) {  // no room for both halves
      blank(r, c);
      c = 0;
      linefeed();
    }
    blank(r, c);
    if (w == 2) blank(r, c + 1);
    at(r, c) = cell{std::string(ch), static_cast<unsigned char>(w == 2 ? 1 : 0)};
    if (w == 2) at(r, c + 1) = cell{"", 2};
    c += w;
    if (c >= cols) {
      c = cols - 1;
      pending = true;
    }
  }

  // Keeps the top rows, unless the cursor would fall off the bottom, and
  // the left columns.
  void resize(int nrows, int ncols) {
    nrows = std::max(nrows, 1);
    ncols = std::max(ncols, 1);
    // Rows leave from the top only as far as needed to keep the cursor visible: with the cursor on
    // row 23 and a new height of 10, 14 rows go and the cursor lands on row 9.
    int drop = std::max(0, r - (nrows - 1));
    grid.erase(grid.begin(), grid.begin() + drop);
    r -= drop;
    grid.resize(static_cast<size_t>(nrows));
    for (auto &row : grid) {
      row.resize(static_cast<size_t>(ncols));
      if (row.back().part == 1) row.back() = cell{};  // half a wide character
    }
    rows = nrows;
    cols = ncols;
    move(r, c);
  }

  // Both ends are inclusive and clipped to the row. A wide character cut by either end is blanked
  // whole.
  void erase_line(int row, int from, int to) {
    for (int i = std::max(from, 0); i <= std::min(to, cols - 1); ++i) blank(row, i);
  }

  void move(int row, int col) {
    r = std::clamp(row, 0, rows - 1);
    c = std::clamp(col, 0, cols - 1);
    pending = false;
  }

  void csi(char final, const std::vector<int> &p) {
    // Parameters that are absent, empty (-1) or 0 take the default. Positions count from 1 on the
    // wire, so ESC[5;10H moves to row 4, column 9, and ESC[H to the top left.
    auto arg = [&](size_t i, int def) {
      return i < p.size() && p[i] > 0 ? p[i] : def;
    };
    int mode = p.empty() || p[0] < 0 ? 0 : p[0];
    switch (final) {
      case 'H':
      case 'f': move(arg(0, 1) - 1, arg(1, 1) - 1); break;
      case 'A': move(r - arg(0, 1), c); break;
      case 'B': move(r + arg(0, 1), c); break;
      case 'C': move(r, c + arg(0, 1)); break;
      case 'D': move(r, c - arg(0, 1)); break;
      case 'G': move(r, arg(0, 1) - 1); break;
      case 'd': move(arg(0, 1) - 1, c); break;
      case 'J':
        if (mode == 0) {
          erase_line(r, c, cols - 1);
          for (int i = r + 1; i < rows; ++i) erase_line(i, 0, cols - 1);
        } else if (mode == 1) {
          for (int i = 0; i < r; ++i) erase_line(i, 0, cols - 1);
          erase_line(r, 0, c);
        } else {
          for (int i = 0; i < rows; ++i) erase_line(i, 0, cols - 1);
        }
        break;
      case 'K':
        if (mode == 0)
          erase_line(r, c, cols - 1);
        else if (mode == 1)
          erase_line(r, 0, c);
        else
          erase_line(r, 0, cols - 1);
        break;
      default: break;  // attributes and the rest change no text
    }
  }
};

bool sj_lead(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool sj_trail(unsigned char b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }

// Length of a well-formed UTF-8 sequence at s, 0 if there is none, and its
// code point.
size_t utf8_seq(std::string_view s, unsigned &cp) {
  auto u = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b = u(0);
  size_t n;
  unsigned lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2, cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3, cp = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4, cp = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    unsigned char t = u(i);
    if (t < (i == 1 ? lo : 0x80) || t > (i == 1 ? hi : 0xBF)) return 0;
    cp = (cp << 6) | (t & 0x3F);
  }
  return n;
}

// Tries the conversion and counts the bytes that come out. The converter is reset afterwards
// because one descriptor serves the whole drawing.
bool double_byte_in_cp932(iconv_t cd, std::string_view ch) {
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  char *ip = const_cast<char *>(ch.data());
  size_t il = ch.size();
  char buf[8];
  char *op = buf;
  size_t ol = sizeof buf;
  size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  return r != static_cast<size_t>(-1) && op - buf == 2;
}

// The width a UTF-8 terminal gives a character: the C library's, which
// knows East Asian Wide and Fullwidth characters and draws the Ambiguous
// ones narrow.  A terminal set to draw those wide draws every character
// that CP932 has as double-byte wide.
int utf8_width(iconv_t cd, std::string_view ch, unsigned cp, bool ambiwide) {
  // Made once and kept for the life of the process. It is switched on only around wcwidth(), so
  // the result does not depend on the locale of the tests.
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (ambiwide && double_byte_in_cp932(cd, ch)) return 2;
  if (!utf8) return double_byte_in_cp932(cd, ch) ? 2 : 1;
  locale_t old = uselocale(utf8);
  int w = wcwidth(static_cast<wchar_t>(cp));
  uselocale(old);
  return w == 2 ? 2 : 1;
}

// Draws raw on t; at each of sizes the terminal takes that size first.
std::vector<std::string> draw(std::string_view raw, term &t, bool cp932, bool ambiwide,
                              const std::vector<child::sized> &sizes) {
  iconv_t cd = cp932 ? reinterpret_cast<iconv_t>(-1) : iconv_open("CP932", "UTF-8");
  size_t i = 0, n = raw.size();
  size_t next = 0;
  auto u = [&](size_t k) { return static_cast<unsigned char>(raw[k]); };
  while (i < n) {
    // Sizes are applied before the byte at their offset is drawn; several at one offset are
    // applied in turn.
    while (next < sizes.size() && sizes[next].at <= i) {
      t.resize(sizes[next].rows, sizes[next].cols);
      ++next;
    }
    unsigned char b = u(i);
    if (b == 0x1b) {
      ++i;
      if (i >= n) break;
      unsigned char k = u(i++);
      if (k == '[') {
        std::vector<int> p;
        // -1 marks an empty parameter, so ESC[;5H yields {-1, 5} and the row falls back to its
        // default. Values are capped at 99999 so that a long run of digits can't overflow.
        int cur = -1;
        bool priv = false, any = false;
        char final = 0;
        while (i < n) {
          unsigned char x = u(i++);
          if (x >= '0' && x <= '9') {
            cur = std::min((cur < 0 ? 0 : cur) * 10 + (x - '0'), 99999);
            any = true;
          } else if (x == ';') {
            p.push_back(cur);
            cur = -1;
            any = true;
          } else if (x >= 0x3C && x <= 0x3F) {
            priv = true;
          } else if (x >= 0x20 && x <= 0x2F) {
            // intermediate bytes select nothing we show
          } else {
            if (x >= 0x40 && x <= 0x7E) final = static_cast<char>(x);
            break;
          }
        }
        if (any) p.push_back(cur);
        // Private sequences, such as ESC[?25l, which hides the cursor, are read to their end but
        // have no effect on the grid.
        if (final && !priv) t.csi(final, p);
      } else if (k == ']') {  // a title: up to BEL or ESC backslash
        while (i < n && u(i) != 0x07 && !(u(i) == 0x1b && i + 1 < n && raw[i + 1] == '\\')) ++i;
        // Steps past the terminator, one byte for BEL and two for ESC backslash. An unterminated
        // title takes i beyond n, which simply ends the loop.
        i += (i < n && u(i) == 0x07) ? 1 : 2;
      } else if (k >= 0x20 && k <= 0x2F) {  // charset designation and the like
        ++i;
      }
      continue;
    }
    if (b < 0x20 || b == 0x7F) {
      switch (b) {
        case '\r': t.c = 0; t.pending = false; break;
        case '\n':
        case 0x0B:
        case 0x0C: t.pending = false; t.linefeed(); break;
        case '\b':
          t.pending = false;
          if (t.c > 0) --t.c;
          break;
        case '\t':
          t.pending = false;
          // Tab stops lie every 8 columns: from column 5 to 8, from 8 to 16, but never past the
          // last column. The cells passed over keep their text.
          t.c = std::min(t.cols - 1, (t.c / 8 + 1) * 8);
          break;
        default: break;  // BEL and the rest show nothing
      }
      ++i;
      continue;
    }
    if (cp932) {
      // A lead byte without a valid trail byte after it is drawn alone as one narrow cell, as are
      // ASCII and the single-byte katakana.
      if (sj_lead(b) && i + 1 < n && sj_trail(u(i + 1))) {
        t.put(raw.substr(i, 2), 2);
        i += 2;
      } else {
        t.put(raw.substr(i, 1), 1);
        ++i;
      }
      continue;
    }
    if (b < 0x80) {
      t.put(raw.substr(i, 1), 1);
      ++i;
      continue;
    }
    unsigned cp = 0;
    size_t len = utf8_seq(raw.substr(i), cp);
    // An invalid byte shows as one U+FFFD and only that byte is consumed, so decoding picks up
    // again at the next one.
    if (len == 0) {
      t.put("\xEF\xBF\xBD", 1);
      ++i;
      continue;
    }
    if (cp >= 0x80 && cp < 0xA0) {  // C1 controls
      i += len;
      continue;
    }
    std::string_view ch = raw.substr(i, len);
    t.put(ch, utf8_width(cd, ch, cp, ambiwide));
    i += len;
  }
  if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  // A resize after the last output still changes the grid, so the remaining sizes are applied
  // here.
  for (; next < sizes.size(); ++next) t.resize(sizes[next].rows, sizes[next].cols);

  std::vector<std::string> lines;
  for (auto &row : t.grid) {
    std::string s;
    for (auto &x : row)
      if (x.part != 2) s += x.ch;
    // Trailing blanks can't be told from cells never written, so they are cut. For a row of blanks
    // the search gives npos, and npos + 1 is 0, which empties the string.
    s.erase(s.find_last_not_of(' ') + 1);
    lines.push_back(std::move(s));
  }
  return lines;
}

}  // namespace

std::vector<std::string> screen_lines(std::string_view raw, int rows, int cols,
                                      bool cp932, bool ambiwide) {
  term t(rows, cols);
  return draw(raw, t, cp932, ambiwide, {});
}

std::vector<std::string> screen(child &c, bool cp932) {
  const std::string &raw = output(c);
  // Starts at the first recorded size, not the current one, so that early output wraps as it did
  // when it was written.
  term t(c.sizes.empty() ? c.rows : c.sizes[0].rows, c.sizes.empty() ? c.cols : c.sizes[0].cols);
  return draw(raw, t, cp932, c.ambiwide, c.sizes);
}

// Drops a carriage return only directly before a newline, undoing the terminal's newline
// translation; others stay, so "a\r\r\n" becomes "a\r\n".
std::string lf(std::string_view raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); i++)
    if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) out += raw[i];
  return out;
}

// Ends each line with a newline and leaves out empty lines at the bottom, but not those in
// between: {"a", "", "b", ""} gives "a\n\nb\n".
std::string join(const std::vector<std::string> &lines) {
  size_t end = lines.size();
  while (end > 0 && lines[end - 1].empty()) --end;
  std::string s;
  for (size_t i = 0; i < end; ++i) {
    s += lines[i];
    s += '\n';
  }
  return s;
}

std::string to_utf8(std::string_view cp932) {
  return convert("UTF-8", "CP932", cp932, "\xEF\xBF\xBD", skip_byte);
}

std::string to_cp932(std::string_view utf8) {
  return convert("CP932", "UTF-8", utf8, "?", skip_utf8);
}

// ---- files -----------------------------------------------------------------

tmpdir::tmpdir() {
  // A writable array, as mkdtemp() puts the chosen name in place of the X's.
  char tmpl[] = "/tmp/kvXXXXXX";
  if (!mkdtemp(tmpl)) {
    perror("mkdtemp");
    abort();
  }
  path = tmpl;
}

tmpdir::~tmpdir() { remove_tree(path); }

std::string tmpdir::file(std::string_view name) const {
  return path + "/" + std::string(name);
}

// A file that can't be opened reads as empty, so a caller that must tell the two apart needs
// file_exists().
std::string read_file(const std::string &path) {
  std::string s;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return s;
  char buf[8192];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0)
      s.append(buf, static_cast<size_t>(n));
    else if (n < 0 && errno == EINTR)
      continue;
    else
      break;
  }
  close(fd);
  return s;
}

bool write_file(const std::string &path, std::string_view data) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = write(fd, data.data() + off, data.size() - off);
    if (n > 0)
      off += static_cast<size_t>(n);
    else if (n < 0 && errno == EINTR)
      continue;
    else
      break;
  }
  // close() is checked too, because some file systems report a failed write only then.
  return close(fd) == 0 && off == data.size();
}

// lstat() makes a symbolic link count as existing even when its target is gone.
bool file_exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string kvar_bin() { return bin_from("KVAR_BIN", "kvar"); }
std::string kvarkey_bin() { return bin_from("KVARKEY_BIN", "kvarkey"); }
std::string mklog_bin() { return bin_from("MKLOG_BIN", "mklog"); }

std::string samples_dir() {
  const char *v = getenv("KVAR_SAMPLES");
  return v ? v : "";
}

// Single quotes keep everything literal for the shell except a single quote itself, which is
// written by closing, escaping and reopening: it's becomes 'it'\''s'.
std::string quote(const std::string &s) {
  std::string r = "'";
  for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return r + "'";
}

// Runs cmd through the shell inside dir, with its streams tied to three hidden files there that
// are removed afterwards. Both cmd and env go in unquoted, so env may hold several assignments and
// cmd may use shell syntax; only the paths are quoted.
ran shell(const std::string &dir, const std::string &cmd, const std::string &input, const std::string &env) {
  std::string i = dir + "/.in", o = dir + "/.out", e = dir + "/.err";
  write_file(i, input);
  std::string line = "cd " + quote(dir) + " && LANG=C.UTF-8 " + env + " " + cmd + " <" + quote(i) + " >" +
                     quote(o) + " 2>" + quote(e);
  int st = std::system(line.c_str());
  // The output files are read only after the command has ended. The exit code is -1 if the shell
  // itself did not exit normally.
  ran r{WIFEXITED(st) ? WEXITSTATUS(st) : -1, read_file(o), read_file(e)};
  unlink(i.c_str());
  unlink(o.c_str());
  unlink(e.c_str());
  return r;
}

}  // namespace pty
