// The terminal: console output, cooked line input and raw key input on
// standard input, and the restoring of the terminal on every way out.
#pragma once
#include <cstddef>

// Saves the terminal state and installs the signal handlers.  Also decides
// the charset (cs_init).
//
// Signals never lose the reading position or a scan's work.  SIGINT (and
// Ctrl-C read as a key, 03) asks the work under way to stop at the next
// message: work_stop() becomes true, every key read answers 03, and the
// next command prompt takes it back.  SIGHUP and SIGTERM ask the same, and
// the next read of a line (a command prompt or a question) ends the program
// as the end of the dialogue does: the exit hook writes back, the terminal
// is restored, and the signal ends the process.
void term_init();
bool work_stop();
// The interrupt has been answered: the work may go on.
void intr_clear();
// Flushes all output, restores the terminal and ends the program.  Every
// exit of kvar goes through here.
// A status 0 becomes 1 when the run failed somewhere (run_failed, or a file
// that could not be read).
[[noreturn]] void host_exit(int status);
// Marks the run failed: something asked of it was not done, and was said.
void run_failed();
// The function host_exit runs first, once: the program's write-back of what
// the run changed.  An exit from inside it ends the program at once.
void host_atexit(void (*fn)());

// The window follows the terminal: fn gets the terminal's size in columns
// and rows now and after every resize, applied at the next key or line
// read, when standard input and the console are a terminal.
void term_size_hook(void (*fn)(int cols, int rows));

// Writes to the console: the controlling terminal, else standard output.
// Not redirected with standard output; a line feed stays a line feed.
void con_write(const char *p, size_t n);

// Reads one line from standard input in cooked mode, in CP932, without its
// line feed.  Keeps at most size-1 bytes (the rest of a longer line is
// dropped).  Returns the length, -1 at the end of input, or LINE_INTR when
// Ctrl-C threw away the line typed at the terminal.
constexpr int LINE_INTR = -2;
int line_read(char *buf, int size);
// Reads a command line after writing prompt (CP932) to standard error.
// Ctrl-C drops the line typed and prompts again.  Returns as line_read.
int line_edit(const char *prompt, char *buf, int size);

// Reads one key byte without echo (raw mode for the duration of the read).
// Terminal key sequences arrive as a PC keyboard sent them: 0 followed by
// the scan code; a 0 always has its scan code (Ctrl-@ is 0 and 03).  At the
// end of input it returns 27 (Escape) and key_eof() becomes true.
int key_read();
// While on, a resize of the terminal during key_read is applied at once
// and answered with Ctrl-L (0C), the key that redraws a full screen.
void key_redraw(bool on);
// True when standard input is a terminal, where a person can press a key
// that stops the work under way.
bool key_tty();
// True when a key byte can be read without waiting.  Only a terminal has
// keys waiting: what a pipe or a file holds are lines of commands.
bool key_ready();
// True while bytes of the key read last are still to come (the scan code
// after a 0, the second byte of a double-byte character).
bool key_more();
// From a pipe or a file, a question that read one key takes the line end
// that follows the key too, so that a script's answer on a line of its own
// answers that one question.
void key_line_done(int key);
// True when bytes of standard input have been read but not used yet.
bool input_left();
// True once standard input has ended.
bool key_eof();

// True when standard error is a terminal: progress lines are for a person
// watching, not for a file that keeps what a run said.
bool err_is_tty();
