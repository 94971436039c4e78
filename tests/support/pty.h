// Drives the real programs in a pseudo-terminal for the end-to-end tests.
//
//   pty::tmpdir d;
//   pty::child c;
//   ASSERT_TRUE(pty::start(c, {.argv = {pty::kvarkey_bin()},
//                              .env = pty::clean_env(d.path),
//                              .dir = d.path}));
//   ASSERT_TRUE(pty::wait_for(c, "prompt>"));
//   pty::type(c, "j");
//   pty::press(c, pty::key::up);
//   EXPECT_EQ(pty::wait_exit(c), 0);
//   auto lines = pty::screen(c, true);
//
// The pseudo-terminal is the child's controlling terminal and its standard
// input, output and error.  It starts in the usual cooked mode with echo, so
// what the test types in cooked mode is echoed into the output.  Output is
// kept raw, byte for byte as the child wrote it (with the terminal's LF ->
// CR LF); wait_for looks at it past a read mark.  Nothing here can hang: every
// wait has a timeout, and a child still running when its `child` goes out of
// scope is killed with its whole process group.
#pragma once
#include <sys/types.h>
#include <termios.h>

#include <string>
#include <string_view>
#include <vector>

namespace pty {

// Long enough for a loaded machine; a passing test never waits for it.
constexpr int default_timeout_ms = 10000;
// wait_exit's result for a child that had to be killed because it did not end.
constexpr int hung = -1000;

struct options {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::vector<std::string> env;   // NAME=VALUE, the whole environment
  std::string dir;                // working directory; empty keeps ours
  int rows = 25;
  int cols = 80;
  // The terminal draws East Asian Ambiguous characters (■ │ ① ...) two
  // columns wide; by default one, as most UTF-8 terminals do.
  bool ambiwide = false;
};

// One program running in its own pseudo-terminal.
struct child {
  pid_t pid = -1;
  int fd = -1;  // master side; closed by hangup()
  int rows = 25;
  int cols = 80;
  bool ambiwide = false;
  struct sized {
    size_t at;  // output offset from which the size holds
    int rows, cols;
  };
  std::vector<sized> sizes;  // the resizes so far, in order
  std::string out;     // everything the child wrote so far
  size_t mark = 0;     // wait_for searches out from here
  bool eof = false;    // the terminal's other side is closed
  bool reaped = false;
  int status = 0;      // wait status, once reaped

  child() = default;
  child(const child &) = delete;
  child &operator=(const child &) = delete;
  ~child();  // kills the process group if still running, closes fd
};

// A minimal environment: PATH (ours, else a default), HOME=home,
// TERM=xterm, LANG=lang.
std::vector<std::string> clean_env(std::string_view home,
                                   std::string_view lang = "C.UTF-8");
// clean_env with LANG=C and KVAR_CHARSET=CP932: the program writes its own
// CP932 bytes, which tests compare as they are.
std::vector<std::string> raw_env(std::string_view home);
// Sets NAME=VALUE in env, replacing an earlier NAME.
void set_env(std::vector<std::string> &env, std::string_view name_value);

// Starts o.argv in a new pseudo-terminal of o.rows x o.cols.  False when c is
// already in use, the terminal cannot be made, or the program cannot be
// executed (then c.out holds the reason).
bool start(child &c, const options &o);

// Waits until text appears in the output after the mark and moves the mark
// past it.  False on timeout or when the child's side closed without it.
bool wait_for(child &c, std::string_view text,
              int timeout_ms = default_timeout_ms);
// Reads what the child writes for ms milliseconds (0: what is there now).
void drain(child &c, int ms = 0);
// The output after the mark, and all of it (both read what is waiting first).
std::string_view since_mark(child &c);
const std::string &output(child &c);

// Types raw bytes, as a terminal sends them.
bool type(child &c, std::string_view bytes);

// Keys as xterm sends them in its normal cursor mode.  Enter is CR and
// backspace DEL, which the terminal's line editing erases with.
enum class key {
  up, down, left, right, pageup, pagedown, home, end, insert, del,
  escape, enter, backspace
};
std::string_view key_bytes(key k);
bool press(child &c, key k);

// The terminal's end-of-file character (Ctrl-D).  In cooked mode it ends
// input for a read at the start of a line; after typed text it only hands
// that text over, so a second one is needed there.
bool send_eof(child &c);
// Closes the master side: the child's terminal hangs up (SIGHUP, then EIO).
void hangup(child &c);
// Sends a signal to the child process.
bool send_signal(child &c, int sig);
// The terminal's current modes, as the child has set them.
bool get_termios(child &c, struct termios &t);
// Waits until the child reads single keys (the terminal out of canonical
// mode), so that a key typed for a one-key question is not taken as a line.
bool wait_keys(child &c, int timeout_ms = default_timeout_ms);

// Waits for the child to end and reads the rest of its output.  Returns its
// exit status (0-255), minus the signal number if a signal ended it, or
// `hung` after killing a child that did not end within the timeout.
int wait_exit(child &c, int timeout_ms = default_timeout_ms);

// The screen a terminal of rows x cols shows after raw output from a blank
// screen: CR, LF, BS, BEL, tab, cursor addressing and movement, erasing the
// screen and the line, attributes (ignored); printing wraps at the right
// margin (deferred, as xterm does) and scrolls at the bottom.  With cp932 the
// text is decoded as CP932 bytes, a double-byte character two columns wide;
// else as UTF-8 with the widths of a UTF-8 terminal: East Asian Wide and
// Fullwidth characters two columns, the rest one, and with ambiwide the
// Ambiguous ones too (then every character that is double-byte in CP932 is
// two columns wide).  Returns rows lines in the same charset, trailing
// blanks trimmed.
std::vector<std::string> screen_lines(std::string_view raw, int rows, int cols,
                                      bool cp932, bool ambiwide = false);
// The screen of c's terminal (its size, all output so far, each resize
// applied where it happened in the output).
std::vector<std::string> screen(child &c, bool cp932);

// Resizes c's terminal (TIOCSWINSZ), which sends the child SIGWINCH.  The
// screen keeps its top rows and left columns, as far as the cursor allows.
bool resize(child &c, int rows, int cols);
// Lines joined with line feeds, trailing empty lines dropped; for messages.
std::string join(const std::vector<std::string> &lines);
// Raw output with the terminal's CR LF turned back into line feeds.
std::string lf(std::string_view raw);

// Charset conversion, so that tests (whose literals are CP932) can compare
// with UTF-8 output.  Invalid input becomes U+FFFD, or '?' in CP932.
std::string to_utf8(std::string_view cp932);
std::string to_cp932(std::string_view utf8);

// A fresh directory /tmp/kvXXXXXX, removed with all its contents (even
// read-only ones) at the end of the scope.
struct tmpdir {
  std::string path;
  tmpdir();
  ~tmpdir();
  tmpdir(const tmpdir &) = delete;
  tmpdir &operator=(const tmpdir &) = delete;
  std::string file(std::string_view name) const;  // path + "/" + name
};

// Whole files, raw bytes.  read_file gives "" for a missing file.
std::string read_file(const std::string &path);
bool write_file(const std::string &path, std::string_view data);
bool file_exists(const std::string &path);

// s as one word of a shell command line.
std::string quote(const std::string &s);

// What a command line did: its exit status (-1 when it did not exit) and
// both its outputs.
struct ran {
  int status;
  std::string out, err;
};
// Runs cmd through the shell in dir with the variables env set, standard
// input from a file holding input (empty: nothing to read), both outputs
// kept.
ran shell(const std::string &dir, const std::string &cmd, const std::string &input = "",
          const std::string &env = "KVAR_CHARSET=CP932");

// The programs under test, from KVAR_BIN, KVARKEY_BIN and MKLOG_BIN (set by
// CTest); unset, the program beside the test binary.  samples_dir() is
// KVAR_SAMPLES, or "".
std::string kvar_bin();
std::string kvarkey_bin();
std::string mklog_bin();
std::string samples_dir();

}  // namespace pty
