#include "platform/console.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <poll.h>
#include <readline/history.h>
#include <readline/readline.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/charset.h"
#include "platform/file.h"
#include "platform/names.h"
#include "platform/sjis.h"
#include "platform/stream.h"

namespace {

bool is_tty;
bool saved_ok;
struct termios saved;
std::string inbuf;              // bytes read from standard input, not yet used
std::deque<unsigned char> keyq; // key bytes translated, not yet delivered
// Typed or pasted ahead of the command under way: lines for the next
// prompt, never keys that stop the command or answer its pager.
std::string held;
bool at_eof;

// On a terminal the end of input is one answer, Ctrl-D typed at a question,
// not the end of the session: each new read waits for the terminal again.
// A pipe or file that ended stays ended.
void new_read() {
  if (is_tty) at_eof = false;
  // While the user answers, other programs may change the directories.
  names_recheck();
}

constexpr int ESC_WAIT_MS = 50;  // how long a lone Escape waits for the rest of a sequence
constexpr unsigned char DEL = 0x7F, BACKSPACE = 0x08;
constexpr unsigned char CTRL_C = 0x03;

void restore_term() {
  if (saved_ok) tcsetattr(0, TCSANOW, &saved);
}

// The handlers only take note: what a signal asks for is done where the
// program waits for input or looks between two messages.
volatile sig_atomic_t intr;      // SIGINT, or Ctrl-C read as a key
volatile sig_atomic_t quit_sig;  // SIGHUP or SIGTERM: its number

void on_intr(int) { intr = 1; }
void on_quit(int sig) { quit_sig = sig; }

volatile sig_atomic_t resized;
void (*size_hook)(int cols, int rows);
bool redraw_keys;
bool editing;  // the line editor reads the terminal

void on_winch(int) { resized = 1; }

// Stopped (Ctrl-Z at a prompt) and continued: the shell has put the terminal
// back in its own mode meanwhile.
volatile sig_atomic_t continued;
void on_cont(int) { continued = 1; }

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
// (-1 forever).  1 when bytes came, 0 at the end of input or when nothing
// came in time, -1 when a signal ended an endless wait (unless stop is
// false): a SIGINT, SIGHUP or SIGTERM, or a resize while keys redraw or
// the line editor waits.
int read_more(int timeout_ms, bool stop = true) {
  if (at_eof) return 0;
  struct pollfd pfd = {0, POLLIN, 0};
  auto ends_wait = [stop] {
    return stop && (intr || quit_sig || ((redraw_keys || editing) && resized) || (editing && continued));
  };
  for (;;) {
    if (timeout_ms < 0 && ends_wait()) return -1;
    int r = poll(&pfd, 1, timeout_ms);
    if (r < 0 && errno == EINTR) {
      if (timeout_ms < 0 && ends_wait()) return -1;
      continue;
    }
    if (r <= 0) return 0;
    break;
  }
  char buf[4096];
  for (;;) {
    ssize_t n = read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A terminal that hung up ends the run by its SIGHUP.
      if (quit_sig && timeout_ms < 0) return -1;
      // Input that failed is no end of it: the run ends as at its end, but
      // says so and fails.
      if (n < 0) hf_readfail("stdin");
      at_eof = true;
      return 0;
    }
    inbuf.append(buf, (size_t)n);
    return 1;
  }
}

// A Ctrl-C typed while the terminal delivered keys: the work stops as for
// SIGINT, and what was typed before it goes, as the terminal's own Ctrl-C
// throws away what was typed.
void take_ctrl_c() {
  size_t at = inbuf.rfind((char)CTRL_C);
  if (at == std::string::npos) return;
  inbuf.erase(0, at + 1);
  intr = 1;
}

// Scan codes of the PC keyboard for the final byte of a terminal sequence.
// xterm's modifier parameter: 1 + shift 1 + alt 2 + ctrl 4.
bool with_ctrl(int mod) { return mod >= 2 && ((mod - 1) & 4); }
bool plain(int mod) { return mod <= 1; }

// The PC's scan code for a sequence "ESC [ n;mod fin" or "ESC O fin"; 0
// for one the PC keyboard had no key for.
int scan_of_final(char fin, int mod) {
  bool ctrl = with_ctrl(mod);
  switch (fin) {
    case 'A': return ctrl ? 0x8D : 0x48;  // up
    case 'B': return ctrl ? 0x91 : 0x50;  // down
    case 'C': return ctrl ? 0x74 : 0x4D;  // right
    case 'D': return ctrl ? 0x73 : 0x4B;  // left
    case 'H': return ctrl ? 0x77 : 0x47;  // home
    case 'F': return ctrl ? 0x75 : 0x4F;  // end
    case 'P': case 'Q': case 'R': case 'S': return plain(mod) ? 0x3B + (fin - 'P') : 0;  // F1-F4
    case 'Z': return 0x0F;  // Shift-Tab
  }
  return 0;
}

int scan_of_number(int n, int mod) {
  bool ctrl = with_ctrl(mod);
  switch (n) {
    case 1: case 7: return ctrl ? 0x77 : 0x47;  // home
    case 2: return 0x52;                        // insert
    case 3: return 0x53;                        // delete
    case 4: case 8: return ctrl ? 0x75 : 0x4F;  // end
    case 5: return ctrl ? 0x84 : 0x49;          // page up
    case 6: return ctrl ? 0x76 : 0x51;          // page down
  }
  if (!plain(mod)) return 0;
  if (n >= 11 && n <= 15) return 0x3B + (n - 11);  // F1-F5
  if (n >= 17 && n <= 21) return 0x40 + (n - 17);  // F6-F10
  if (n == 23) return 0x85;                         // F11
  if (n == 24) return 0x86;                         // F12
  return 0;
}

// Turns the bytes at the front of inbuf into key bytes.  Returns false
// when more bytes are needed to decide.
bool translate(bool may_wait) {
  unsigned char c = (unsigned char)inbuf[0];
  if (c == 0x1B) {
    if (inbuf.size() == 1 && may_wait) read_more(ESC_WAIT_MS);
    if (inbuf.size() >= 2 && (inbuf[1] == '[' || inbuf[1] == 'O')) {
      // The Linux console sends F1 to F5 as "ESC [ [ A" to "ESC [ [ E".
      bool console_f = inbuf[1] == '[' && inbuf.size() >= 3 && inbuf[2] == '[';
      size_t i = console_f ? 3 : 2;
      while (i < inbuf.size() && ((inbuf[i] >= '0' && inbuf[i] <= '9') || inbuf[i] == ';')) i++;
      if (i == inbuf.size()) {
        if (may_wait && read_more(ESC_WAIT_MS)) return false;
        // An unfinished sequence: deliver its bytes as typed.
      } else {
        char fin = inbuf[i];
        int n = atoi(inbuf.c_str() + 2), mod = 0;
        size_t semi = inbuf.find(';', 2);
        if (semi < i) mod = atoi(inbuf.c_str() + semi + 1);
        int scan = console_f ? (fin >= 'A' && fin <= 'E' ? 0x3B + (fin - 'A') : 0)
                   : fin == '~' ? scan_of_number(n, mod)
                                : scan_of_final(fin, mod);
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

// A command begins: what the terminal has already sent, whole lines and
// the start of one, was typed before it and waits for the next prompt.
void hold_ahead() {
  if (!is_tty) return;
  raw_mode();
  while (read_more(0) > 0) {
  }
  restore_term();
  held += inbuf;
  inbuf.clear();
}

// A line is read: what was held comes first, as it was typed first.
void unhold() {
  if (held.empty()) return;
  inbuf.insert(0, held);
  held.clear();
}

}  // namespace

void term_init() {
  cs_init();
  stream_init();
  is_tty = isatty(0);
  if (is_tty && tcgetattr(0, &saved) == 0) saved_ok = true;
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  // No restart: a wait for input, or for a log that is a FIFO, ends when
  // the user asks to stop.
  sa.sa_handler = on_intr;
  sigaction(SIGINT, &sa, nullptr);
  sa.sa_handler = on_quit;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  sa.sa_handler = on_winch;
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, nullptr);
  sa.sa_handler = on_cont;
  sigaction(SIGCONT, &sa, nullptr);
  // A closed pipe at standard output is a write error, not the end of the run.
  signal(SIGPIPE, SIG_IGN);
}

static void (*exit_hook)();
static int failures;

void run_failed() { failures++; }

void host_atexit(void (*fn)()) { exit_hook = fn; }

static void run_exit_hook() {
  if (void (*fn)() = exit_hook) {
    exit_hook = nullptr;
    fn();
  }
  hf_flush_all();
  restore_term();
}

// SIGHUP and SIGTERM end the run as its end does, then as the signal does,
// so that whoever started the program sees why it ended.
void host_exit(int status) {
  run_exit_hook();
  // A run that could not read a file did not do all it was asked, whatever
  // its own end says.
  if (status == 0 && (hf_readfails() > 0 || failures > 0)) status = 1;
  if (int sig = quit_sig) {
    signal(sig, SIG_DFL);
    raise(sig);
  }
  exit(status);
}

[[noreturn]] static void host_quit() { host_exit(128 + quit_sig); }

bool work_stop() { return intr || quit_sig; }

void intr_clear() { intr = 0; }

void term_size_hook(void (*fn)(int cols, int rows)) {
  stream_init();
  size_hook = fn;
  int cols, rows;
  if (fn && term_size(cols, rows)) fn(cols, rows);
}

void key_redraw(bool on) { redraw_keys = on; }

void con_write(const char *p, size_t n) { hf_write(p, n, hf_con); }

int line_read(char *buf, int size) {
  unhold();
  new_read();
  hf_flush_all();
  restore_term();
  if (quit_sig) host_quit();
  intr = 0;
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
    int r = read_more(-1);
    if (r < 0) {
      if (quit_sig) host_quit();
      // The line typed so far goes, as the terminal's own Ctrl-C throws it
      // away; what a pipe holds are commands, which a Ctrl-C leaves alone.
      if (is_tty) {
        tcflush(0, TCIFLUSH);
        inbuf.clear();
        return LINE_INTR;
      }
      intr = 0;
      continue;
    }
    if (r == 0) {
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

// ---------------------------------------------------------------------------
// The command prompts on a terminal: GNU readline in its callback form, so
// that the waiting, the signals and the bytes already read stay here.  It
// edits in the terminal's charset; the line becomes CP932 after Return.

namespace {

constexpr int HISTMAX = 500;  // lines the history file keeps
std::string histfile;         // empty: the history lasts for the run only
bool edit_set;
bool edit_done;
char *edit_got;               // the line, from malloc; none at the end of input

void edit_accept(char *line) {
  edit_got = line;
  edit_done = true;
  // Until the next prompt, readline must not answer keys.
  rl_callback_handler_remove();
}

// What readline reads: the bytes already read first.  It asks only when a
// byte is there, but for the rest of a character or a key sequence, which
// a signal does not cut.
int edit_getc(FILE *) {
  if (inbuf.empty() && read_more(-1, false) == 0) return EOF;
  unsigned char c = (unsigned char)inbuf[0];
  inbuf.erase(0, 1);
  // A Ctrl-D typed while the terminal still read whole lines is kept by it
  // as a NUL: it is the end of input all the same.
  return c ? c : 0x04;
}

int edit_waiting() { return !inbuf.empty(); }

void edit_setup() {
  if (edit_set) return;
  edit_set = true;
  rl_readline_name = "kvar";
  rl_instream = stdin;
  rl_outstream = stderr;
  rl_getc_function = edit_getc;
  rl_input_available_hook = edit_waiting;
  // The signals and the window size are the program's.
  rl_catch_signals = 0;
  rl_catch_sigwinch = 0;
  rl_change_environment = 0;
  // A pasted text is typed lines; the terminal gets no mode strings.
  rl_variable_bind("enable-bracketed-paste", "off");
  rl_variable_bind("enable-meta-key", "off");
  if (!cs_convert()) {
    // Raw CP932: bytes of double-byte characters pass as they are.
    rl_variable_bind("input-meta", "on");
    rl_variable_bind("output-meta", "on");
    rl_variable_bind("convert-meta", "off");
  }
  using_history();
  stifle_history(HISTMAX);
  const char *home = getenv("HOME");
  if (home && *home) {
    histfile = std::string(home) + "/.kvar_history";
    if (read_history(histfile.c_str()) != 0) write_history(histfile.c_str());
  }
}

void edit_remember(const char *line) {
  if (!*line) return;
  HIST_ENTRY *last = history_length > 0 ? history_get(history_base + history_length - 1) : nullptr;
  if (last && strcmp(last->line, line) == 0) return;
  add_history(line);
  if (!histfile.empty() && append_history(1, histfile.c_str()) == 0)
    history_truncate_file(histfile.c_str(), HISTMAX);
}

// Reads one line with the editor; -1 at the end of input.
int edit_line(const char *prompt, char *buf, int size) {
  edit_setup();
  // The prompt as standard error shows it, padding included.
  cs_stream st;
  st.pad = hf_err->cs.pad;
  std::string shown;
  cs_put(st, prompt, strlen(prompt), shown);
  cs_end(st, shown);
  hf_flush_all();
  edit_done = false;
  edit_got = nullptr;
  editing = true;
  rl_callback_handler_install(shown.c_str(), edit_accept);
  while (!edit_done) {
    if (inbuf.empty() && read_more(-1) == 0) {
      rl_callback_handler_remove();
      break;
    }
    // A signal that came with the bytes counts before them: readline takes
    // what is typed ahead in one go.
    if (quit_sig) {
      rl_callback_handler_remove();
      editing = false;
      host_quit();
    }
    if (intr) {
      // The line typed goes, and what was typed after it; the prompt comes
      // again on a new line.
      intr = 0;
      tcflush(0, TCIFLUSH);
      inbuf.clear();
      rl_replace_line("", 0);
      rl_crlf();
      rl_on_new_line();
      rl_redisplay();
      continue;
    }
    if (continued) {
      // The editor's terminal mode again (its record of being in it says
      // so already), and its prompt and line where the cursor is now.
      continued = 0;
      rl_deprep_terminal();
      rl_prep_terminal(0);
      rl_forced_update_display();
    }
    if (size_apply()) rl_resize_terminal();
    if (!inbuf.empty()) rl_callback_read_char();
  }
  editing = false;
  fflush(rl_outstream);  // what readline wrote comes before what follows
  if (!edit_got) return -1;
  edit_remember(edit_got);
  nl_echoed = true;  // readline has moved to the next line
  std::string text = cs_from_host(edit_got);
  free(edit_got);
  edit_got = nullptr;
  size_t n = sjfit(text, size > 0 ? (size_t)size - 1 : 0);
  if (size > 0) {
    memcpy(buf, text.data(), n);
    buf[n] = 0;
  }
  return (int)n;
}

}  // namespace

int line_edit(const char *prompt, char *buf, int size) {
  if (quit_sig) host_quit();
  // A Ctrl-C that stopped the command drops what was typed ahead of it, as
  // the terminal drops what it had not handed on yet.
  if (intr) held.clear();
  intr = 0;
  unhold();
  new_read();
  int n;
  // Only where what is typed shows on the terminal that reads it.
  if (is_tty && saved_ok && isatty(2)) {
    n = edit_line(prompt, buf, size);
  } else {
    for (;;) {
      hf_puts(prompt, hf_err);
      n = line_read(buf, size);
      if (n != LINE_INTR) break;
      hf_puts("\n", hf_err);
    }
  }
  if (n >= 0) hold_ahead();
  return n;
}

int key_read() {
  // A signal that asked the work to stop answers every key read until the
  // next prompt.
  if (intr || quit_sig) return CTRL_C;
  if (keyq.empty()) {
    new_read();
    hf_flush_all();
    raw_mode();
    while (keyq.empty()) {
      if (redraw_keys && size_apply()) {
        keyq.push_back(0x0C);
        break;
      }
      if (inbuf.empty()) {
        int r = read_more(-1);
        if (r < 0 && (intr || quit_sig)) {
          restore_term();
          return CTRL_C;
        }
        if (r < 0) continue;
        if (r == 0) break;
      }
      if (!translate(true)) continue;
    }
    restore_term();
    if (!redraw_keys) size_apply();
  }
  if (keyq.empty()) return 0x1B;  // end of input: the cancelling key
  int c = keyq.front();
  keyq.pop_front();
  if (c == CTRL_C) intr = 1;
  return c;
}

bool key_tty() { return is_tty; }

bool key_ready() {
  if (!is_tty) return false;
  if (!keyq.empty() || !inbuf.empty()) return true;
  if (at_eof) return false;
  hf_flush_all();
  raw_mode();
  // What was typed is read at once: a Ctrl-C among it stops the work.
  bool ready = read_more(0) > 0;
  restore_term();
  if (ready) take_ctrl_c();
  return ready;
}

bool key_more() { return !keyq.empty(); }

void key_line_done(int key) {
  if (is_tty || key == '\n' || !keyq.empty()) return;
  // Only what has come already: a script is written a line at a time.
  if (inbuf.starts_with("\r\n"))
    inbuf.erase(0, 2);
  else if (inbuf.starts_with('\n'))
    inbuf.erase(0, 1);
}

bool input_left() { return !keyq.empty() || !inbuf.empty() || !held.empty(); }

bool key_eof() { return at_eof && inbuf.empty() && keyq.empty() && held.empty(); }

bool err_is_tty() { return isatty(2); }
