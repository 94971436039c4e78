// kvarkey: asks for the six keys of the tree browser, one press each, and
// writes their codes into the key file "kvar.key" as -K option lines, which
// kvar reads as an option file.
//
// Key codes are what a PC keyboard delivers: the first byte in the low half
// and, for a key that sends a second byte at once, that byte in the high half
// (a cursor key sends 0 and its scan code, so up is 4800).  The host calls
// below make a modern terminal deliver the same bytes.
#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <termios.h>
#include <unistd.h>

#include <kvarversion.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>

namespace {

// ---- host: text out ---------------------------------------------------------

// Texts are CP932 inside; the terminal gets UTF-8 when it speaks UTF-8.
bool convert_on = false;

// A locale that is named but not installed (ja_JP.UTF-8 often is not): the
// first of the variables that is set tells by its name.
bool names_utf8() {
  for (const char *v : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char *s = getenv(v);
    if (!s || !*s) continue;
    for (; *s; s++)
      if (!strncasecmp(s, "UTF-8", 5) || !strncasecmp(s, "utf8", 4)) return true;
    return false;
  }
  return false;
}

void decide_charset() {
  if (setlocale(LC_CTYPE, "")) {
    const char *cs = nl_langinfo(CODESET);
    convert_on = cs && (!strcasecmp(cs, "UTF-8") || !strcasecmp(cs, "UTF8"));
  } else {
    convert_on = names_utf8();
  }
  if (const char *v = getenv("KVAR_CHARSET")) {
    if (!strcasecmp(v, "UTF-8") || !strcasecmp(v, "UTF8"))
      convert_on = true;
    else if (!strcasecmp(v, "CP932"))
      convert_on = false;
  }
}

// Converts a whole text; an invalid byte becomes U+FFFD and the rest of the
// text is unharmed.
std::string convert(const char *to, const char *from, std::string_view in,
                    std::string_view bad) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
  std::string out;
  char *ip = const_cast<char *>(in.data());
  size_t il = in.size();
  char buf[512];
  while (il > 0) {
    char *op = buf;
    size_t ol = sizeof buf;
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    out.append(buf, static_cast<size_t>(op - buf));
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      out.append(bad);
      ++ip;
      --il;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

bool write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = write(fd, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    s.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void err_puts(std::string_view s) {
  if (convert_on)
    write_all(2, convert("UTF-8", "CP932", s, "\xEF\xBF\xBD"));
  else
    write_all(2, s);
}

// ---- host: the terminal -----------------------------------------------------

bool have_tty = false;
struct termios saved;

void term_restore() {
  if (have_tty) tcsetattr(0, TCSANOW, &saved);
}

void on_signal(int sig) {
  term_restore();
  signal(sig, SIG_DFL);
  raise(sig);
}

// Every read of this program is a key read, so the terminal stays raw from
// the first prompt to the end: a key typed early is neither echoed nor held
// back for a line, and Ctrl-C is a key like the others.
void term_raw() {
  if (tcgetattr(0, &saved) != 0) return;
  have_tty = true;
  struct sigaction sa{};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, nullptr);
  struct termios t = saved;
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  tcsetattr(0, TCSANOW, &t);
}

// ---- host: keys -------------------------------------------------------------

// How long the rest of a key sequence may take after its first byte; a lone
// Escape is told from the start of a sequence by nothing following in time.
constexpr int seq_wait_ms = 50;
// Longer sequences are no key we know, and are skipped.
constexpr size_t seq_max = 16;

std::deque<unsigned char> in;    // bytes read from standard input, untranslated
std::deque<unsigned char> keys;  // key bytes as the PC keyboard would give them
bool in_end = false;

// Reads what standard input has, waiting up to ms (-1: as long as it takes).
bool fill(int ms) {
  if (in_end) return false;
  pollfd p{0, POLLIN, 0};
  int r = poll(&p, 1, ms);
  if (r < 0 && errno == EINTR) return false;
  if (r <= 0) {
    if (r < 0) in_end = true;
    return false;
  }
  unsigned char buf[256];
  ssize_t n;
  do {
    n = read(0, buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    if (n == 0 || errno != EAGAIN) in_end = true;
    return false;
  }
  in.insert(in.end(), buf, buf + n);
  return true;
}

// The next input byte within ms, or -1.
int next_in(int ms) {
  while (in.empty()) {
    if (in_end || (!fill(ms) && ms >= 0)) return -1;
  }
  int b = in.front();
  in.pop_front();
  return b;
}

// The scan code the PC keyboard sent for a terminal key sequence (its
// parameters and final byte), 0 for one it had no key for.  The same table
// as kvar's, which compares the codes recorded here with the keys it reads.
unsigned char scan_code(const std::string &params, unsigned char final) {
  if (!params.empty() && params[0] == '[')  // the Linux console's F1 to F5
    return final >= 'A' && final <= 'E' ? static_cast<unsigned char>(0x3B + (final - 'A')) : 0;
  int n = atoi(params.c_str()), mod = 0;
  size_t semi = params.find(';');
  if (semi != std::string::npos) mod = atoi(params.c_str() + semi + 1);
  // xterm's modifier parameter: 1 + shift 1 + alt 2 + ctrl 4.
  bool ctrl = mod >= 2 && ((mod - 1) & 4), plain = mod <= 1;
  switch (final) {
    case 'A': return ctrl ? 0x8D : 0x48;
    case 'B': return ctrl ? 0x91 : 0x50;
    case 'C': return ctrl ? 0x74 : 0x4D;
    case 'D': return ctrl ? 0x73 : 0x4B;
    case 'H': return ctrl ? 0x77 : 0x47;
    case 'F': return ctrl ? 0x75 : 0x4F;
    case 'P': case 'Q': case 'R': case 'S': return plain ? static_cast<unsigned char>(0x3B + (final - 'P')) : 0;
    case 'Z': return 0x0F;  // Shift-Tab
    case '~': break;
    default: return 0;
  }
  switch (n) {
    case 1: case 7: return ctrl ? 0x77 : 0x47;
    case 2: return 0x52;
    case 3: return 0x53;
    case 4: case 8: return ctrl ? 0x75 : 0x4F;
    case 5: return ctrl ? 0x84 : 0x49;
    case 6: return ctrl ? 0x76 : 0x51;
  }
  if (!plain) return 0;
  if (n >= 11 && n <= 15) return static_cast<unsigned char>(0x3B + (n - 11));  // F1-F5
  if (n >= 17 && n <= 21) return static_cast<unsigned char>(0x40 + (n - 17));  // F6-F10
  if (n == 23) return 0x85;
  if (n == 24) return 0x86;
  return 0;
}

// ESC has been read: a cursor key's sequence becomes 0 and its scan code, a
// lone Escape stays 1B, an unknown sequence is dropped.
void take_escape() {
  int k = next_in(seq_wait_ms);
  if (k != '[' && k != 'O') {
    keys.push_back(0x1B);
    if (k >= 0) in.push_front(static_cast<unsigned char>(k));
    return;
  }
  std::string params;
  for (;;) {
    int x = next_in(seq_wait_ms);
    if (x < 0) {  // broken off: hand over what came, as it came
      keys.push_back(0x1B);
      keys.push_back(static_cast<unsigned char>(k));
      keys.insert(keys.end(), params.begin(), params.end());
      return;
    }
    if (x == '[' && k == '[' && params.empty()) {  // "ESC [ [": the Linux console
      params += '[';
      continue;
    }
    if (x >= 0x40 && x <= 0x7E) {
      if (unsigned char sc = scan_code(params, static_cast<unsigned char>(x))) {
        keys.push_back(0);
        keys.push_back(sc);
      }
      return;
    }
    if (params.size() < seq_max) params += static_cast<char>(x);
  }
}

// A UTF-8 character typed on a UTF-8 terminal arrives as its CP932 bytes; one
// that CP932 lacks is dropped.
void take_utf8(unsigned char b) {
  size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
  if (n == 0 || b > 0xF4) return;
  std::string s(1, static_cast<char>(b));
  while (s.size() < n) {
    int x = next_in(seq_wait_ms);
    if (x < 0) return;
    if ((x & 0xC0) != 0x80) {
      in.push_front(static_cast<unsigned char>(x));
      return;
    }
    s += static_cast<char>(x);
  }
  std::string sj = convert("CP932", "UTF-8", s, "");
  keys.insert(keys.end(), sj.begin(), sj.end());
}

constexpr int DEL = 0x7F;
constexpr int BACKSPACE = 0x08;  // what the PC keyboard sends for Backspace

// Translates the next key of the input; false at the end of input.
bool take_key(int ms) {
  int b = next_in(ms);
  if (b < 0) return false;
  if (b == 0x1B)
    take_escape();
  else if (b >= 0x80 && convert_on)
    take_utf8(static_cast<unsigned char>(b));
  else if (b == DEL)
    keys.push_back(BACKSPACE);  // terminals send DEL for the Backspace key
  else
    keys.push_back(static_cast<unsigned char>(b));
  return true;
}

// One key byte without echo; -1 at the end of input.
int key_read() {
  while (keys.empty()) {
    if (!take_key(-1) && in_end && in.empty()) return -1;
  }
  int b = keys.front();
  keys.pop_front();
  return b;
}

// True when a key byte can be read without waiting: the second byte of a
// translated key, or one typed together with the first.
bool key_waiting() {
  while (keys.empty()) {
    if (in.empty() && !fill(0)) return false;
    if (!take_key(0)) return false;
  }
  return true;
}

// ---- the key recorder -------------------------------------------------------

const char *const key_names[] = {"up", "down", "right", "left", "nextpage",
                                 "backpage", ""};
constexpr char key_file[] = "kvar.key";

int fail_file(int err) {
  term_restore();
  std::string msg = std::string(key_file) + ": " + strerror(err) + "\n";
  err_puts(msg);
  return 1;
}

constexpr char usage_text[] =
    "Usage: kvarkey\n"
    "\n"
    "Asks for the keys up, down, right, left, nextpage and backpage of the\n"
    "comment-tree browser, one press each, and writes their codes into kvar.key\n"
    "in the current directory as -K options.  Start kvar with -@kvar.key to\n"
    "use them.\n";

// The usage and version questions of a host program; the recorder itself
// takes no options, so any other option is a mistake.  -1 to go on.
int answer_options(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a(argv[i]);
    if (a == "--help") return write_all(1, usage_text) ? 0 : 1;
    if (a == "--version") return write_all(1, "kvarkey " KVAR_VERSION "\n" KVAR_NOTICE) ? 0 : 1;
    if (a.size() > 1 && a[0] == '-') {
      write_all(2, usage_text);
      return 1;
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char **argv) {
  if (int rc = answer_options(argc, argv); rc >= 0) return rc;
  decide_charset();
  int fd = open(key_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail_file(errno);
  term_raw();
  err_puts("キー設定を行います。結果はkvar.keyに作成します。\n");
  for (const char *const *name = key_names; **name; ++name) {
    char buf[64];
    snprintf(buf, sizeof buf, "%5s キーを押してください。>", *name);
    err_puts(buf);
    int c = key_read();
    if (c < 0) {
      // The input ended early: keep the keys recorded so far, each line is
      // an option of its own, but do not report a complete set.
      err_puts("\n");
      term_restore();
      close(fd);
      return 1;
    }
    unsigned code = static_cast<unsigned>(c);
    if (key_waiting()) code |= static_cast<unsigned>(key_read()) << 8;
    snprintf(buf, sizeof buf, "%04X\n", code);
    err_puts(buf);
    snprintf(buf, sizeof buf, "-K%s=%04X\r\n", *name, code);  // a DOS text file
    if (!write_all(fd, buf)) {
      int err = errno;
      close(fd);
      return fail_file(err);
    }
  }
  term_restore();
  if (close(fd) != 0) return fail_file(errno);
  return 0;
}
