#include "platform/console.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/charset.h"
#include "platform/file.h"
#include "platform/sjis.h"
#include "platform/stream.h"

namespace {

bool is_tty;
bool saved_ok;
struct termios saved;
std::string inbuf;              // bytes read from standard input, not yet used
std::deque<unsigned char> keyq; // key bytes translated, not yet delivered
bool at_eof;

// On a terminal the end of input is one answer, Ctrl-D typed at a question,
// not the end of the session: each new read waits for the terminal again.
// A pipe or file that ended stays ended.
void new_read() {
  if (is_tty) at_eof = false;
}

constexpr int ESC_WAIT_MS = 50;
constexpr unsigned char DEL = 0x7F, BACKSPACE = 0x08;  // how long a lone Escape waits for the rest of a sequence

void restore_term() {
  if (saved_ok) tcsetattr(0, TCSANOW, &saved);
}

void on_signal(int sig) {
  restore_term();
  signal(sig, SIG_DFL);
  raise(sig);
}

volatile sig_atomic_t resized;
void (*size_hook)(int cols, int rows);
bool redraw_keys;

void on_winch(int) { resized = 1; }

bool term_size(int &cols, int &rows) {
  struct winsize ws;
  if (!is_tty || !isatty(hf_con->fd) || ioctl(hf_con->fd, TIOCGWINSZ, &ws) != 0) return false;
  if (ws.ws_col == 0 || ws.ws_row == 0) return false;
  cols = ws.ws_col;
  rows = ws.ws_row;
  return true;
}

// Hands a resize noticed since the last look to the hook; true when there
// was one.
bool size_apply() {
  if (!resized) return false;
  resized = 0;
  int cols, rows;
  if (size_hook && term_size(cols, rows)) size_hook(cols, rows);
  return true;
}

void raw_mode() {
  if (!saved_ok) return;
  struct termios t = saved;
  t.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
  t.c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  tcsetattr(0, TCSANOW, &t);
}

// Reads what standard input has into inbuf, waiting at most timeout_ms
// (-1 forever); false at the end of input or when nothing came in time.
bool read_more(int timeout_ms) {
  if (at_eof) return false;
  struct pollfd pfd = {0, POLLIN, 0};
  for (;;) {
    int r = poll(&pfd, 1, timeout_ms);
    // A resize ends an endless wait for a key that redraws the screen.
    if (r < 0 && errno == EINTR && timeout_ms < 0 && redraw_keys && resized) return false;
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    break;
  }
  char buf[4096];
  for (;;) {
    ssize_t n = read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      at_eof = true;
      return false;
    }
    inbuf.append(buf, (size_t)n);
    return true;
  }
}

// Scan codes of the PC keyboard for the final byte of a terminal sequence.
int scan_of_final(char c) {
  switch (c) {
    case 'A': return 0x48;  // up
    case 'B': return 0x50;  // down
    case 'C': return 0x4D;  // right
    case 'D': return 0x4B;  // left
    case 'H': return 0x47;  // home
    case 'F': return 0x4F;  // end
  }
  return 0;
}

int scan_of_number(int n) {
  switch (n) {
    case 1: case 7: return 0x47;  // home
    case 2: return 0x52;          // insert
    case 3: return 0x53;          // delete
    case 4: case 8: return 0x4F;  // end
    case 5: return 0x49;          // page up
    case 6: return 0x51;          // page down
  }
  return 0;
}

// Turns the bytes at the front of inbuf into key bytes.  Returns false
// when more bytes are needed to decide.
bool translate(bool may_wait) {
  unsigned char c = (unsigned char)inbuf[0];
  if (c == 0x1B) {
    if (inbuf.size() == 1 && may_wait) read_more(ESC_WAIT_MS);
    if (inbuf.size() >= 2 && (inbuf[1] == '[' || inbuf[1] == 'O')) {
      size_t i = 2;
      while (i < inbuf.size() && ((inbuf[i] >= '0' && inbuf[i] <= '9') || inbuf[i] == ';')) i++;
      if (i == inbuf.size()) {
        if (may_wait && read_more(ESC_WAIT_MS)) return false;
        // An unfinished sequence: deliver its bytes as typed.
      } else {
        char fin = inbuf[i];
        int scan = fin == '~' ? scan_of_number(atoi(inbuf.c_str() + 2)) : scan_of_final(fin);
        inbuf.erase(0, i + 1);
        if (scan) {
          keyq.push_back(0);
          keyq.push_back((unsigned char)scan);
        }
        // A sequence that stands for no PC key is dropped.
        return true;
      }
    }
    keyq.push_back(c);
    inbuf.erase(0, 1);
    return true;
  }
  if (c == 0) {
    // The PC keyboard sent Ctrl-@ as 0 and its scan code, and nothing sends
    // a 0 alone: whoever reads a 0 reads a scan code after it.
    keyq.push_back(0);
    keyq.push_back(0x03);
    inbuf.erase(0, 1);
    return true;
  }
  if (sjlead(c) && !cs_convert()) {
    // A double-byte character from a CP932 terminal is one key.
    if (inbuf.size() < 2 && may_wait && read_more(ESC_WAIT_MS)) return false;
    size_t len = inbuf.size() >= 2 && sjtrail((unsigned char)inbuf[1]) ? 2 : 1;
    for (size_t i = 0; i < len; i++) keyq.push_back((unsigned char)inbuf[i]);
    inbuf.erase(0, len);
    return true;
  }
  if (c >= 0x80 && cs_convert()) {
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (inbuf.size() < len && may_wait && read_more(ESC_WAIT_MS)) return false;
    if (len > inbuf.size()) len = inbuf.size();
    std::string k = cs_from_host(inbuf.substr(0, len));
    inbuf.erase(0, len);
    for (unsigned char b : k) keyq.push_back(b);
    return true;
  }
  // Terminals send DEL for the Backspace key, the PC keyboard sent 08.
  keyq.push_back(c == DEL ? BACKSPACE : c);
  inbuf.erase(0, 1);
  return true;
}

}  // namespace

void term_init() {
  cs_init();
  stream_init();
  is_tty = isatty(0);
  if (is_tty && tcgetattr(0, &saved) == 0) saved_ok = true;
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  sa.sa_handler = on_winch;
  sigaction(SIGWINCH, &sa, nullptr);
  // A closed pipe at standard output is a write error, not the end of the run.
  signal(SIGPIPE, SIG_IGN);
}

static void (*exit_hook)();

void host_atexit(void (*fn)()) { exit_hook = fn; }

void host_exit(int status) {
  if (void (*fn)() = exit_hook) {
    exit_hook = nullptr;
    fn();
  }
  hf_flush_all();
  restore_term();
  exit(status);
}

void term_size_hook(void (*fn)(int cols, int rows)) {
  stream_init();
  size_hook = fn;
  int cols, rows;
  if (fn && term_size(cols, rows)) fn(cols, rows);
}

void key_redraw(bool on) { redraw_keys = on; }

void con_write(const char *p, size_t n) { hf_write(p, n, hf_con); }

int line_read(char *buf, int size) {
  new_read();
  hf_flush_all();
  restore_term();
  // Enough host bytes for size CP932 bytes in any charset; the rest of a
  // longer line is read and dropped as it arrives, so that its length costs
  // neither memory nor more than one look at each byte.
  const size_t keep = 4 * (size_t)(size > 0 ? size : 1) + 8;
  std::string line;
  bool any = false;
  for (;;) {
    size_t lf = inbuf.find('\n');
    size_t upto = lf == std::string::npos ? inbuf.size() : lf;
    if (upto > 0 || lf != std::string::npos) any = true;
    size_t take = std::min(upto, keep - line.size());
    line.append(inbuf, 0, take);
    inbuf.erase(0, lf == std::string::npos ? inbuf.size() : lf + 1);
    if (lf != std::string::npos) break;
    if (!read_more(-1)) {
      if (!any) return -1;
      break;  // the last line of the input has no line feed
    }
  }
  size_apply();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // Only when standard error shows on that terminal too.
  if (saved_ok && (saved.c_lflag & ECHO) && (saved.c_lflag & ICANON) && isatty(2)) nl_echoed = true;
  std::string text = cs_from_host(line);
  // Keep what fits, never half of a double-byte character.
  size_t n = sjfit(text, size > 0 ? (size_t)size - 1 : 0);
  if (size > 0) {
    memcpy(buf, text.data(), n);
    buf[n] = 0;
  }
  return (int)n;
}

int key_read() {
  if (keyq.empty()) {
    new_read();
    hf_flush_all();
    raw_mode();
    while (keyq.empty()) {
      if (redraw_keys && size_apply()) {
        keyq.push_back(0x0C);
        break;
      }
      if (inbuf.empty() && !read_more(-1)) {
        if (redraw_keys && resized) continue;
        break;
      }
      if (!translate(true)) continue;
    }
    restore_term();
    if (!redraw_keys) size_apply();
  }
  if (keyq.empty()) return 0x1B;  // end of input: the cancelling key
  int c = keyq.front();
  keyq.pop_front();
  return c;
}

bool key_ready() {
  if (!is_tty) return false;
  if (!keyq.empty() || !inbuf.empty()) return true;
  if (at_eof) return false;
  hf_flush_all();
  raw_mode();
  struct pollfd pfd = {0, POLLIN, 0};
  bool ready = poll(&pfd, 1, 0) > 0;
  restore_term();
  return ready;
}

bool key_more() { return !keyq.empty(); }

bool input_left() { return !keyq.empty() || !inbuf.empty(); }

bool key_eof() { return at_eof && inbuf.empty() && keyq.empty(); }

bool err_is_tty() { return isatty(2); }
