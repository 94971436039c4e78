/*
 * Converts text files between the program's CP932 and the terminal's charset, and tells beforehand
 * whether the shell could start a command line. The two rewrites in place load the whole file,
 * convert it in memory and open it for writing once the read has succeeded. The copy for viewing
 * works block by block instead and carries its conversion state from one block to the next. The
 * command check strips the quoting from the first word, then tries the shell's own words, a given
 * path or the directories of PATH.
 */
#include "platform/userprog.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/charset.h"
#include "platform/file.h"

namespace {

constexpr char GETA[] = "〓";
constexpr std::string_view GETA_U8 = "\xE3\x80\x93";
constexpr std::string_view BOM = "\xEF\xBB\xBF";

bool slurp(const char *dosname, const char *mode, std::string &text) {
  hfile *f = hf_open(dosname, mode);
  if (!f) return false;
  char buf[8192];
  size_t n;
  while ((n = hf_read(buf, sizeof buf, f)) > 0) text.append(buf, n);
  // The error state is taken before hf_close, which may change errno; EIO stands in when errno is
  // 0, so a failure has a reason to show.
  bool bad = hf_error(f);
  int err = errno;
  hf_close(f);
  if (bad) errno = err ? err : EIO;
  return !bad;
}

// Written beside the old file and renamed over it, so that a failure
// leaves the old text whole.
int replace(const char *dosname, const char *mode, const std::string &text) {
  hfile *f = hf_open(dosname, mode);
  if (!f) return -1;
  hf_write(text.data(), text.size(), f);
  return hf_close(f);
}

// The length of the well-formed UTF-8 character at the front of s, or 0.
size_t u8len(std::string_view s) {
  // Past the end this gives 0, which no continuation range holds, so a character cut off at the
  // end of s fails without a length check.
  auto b = [&](size_t i) { return i < s.size() ? (unsigned char)s[i] : 0u; };
  auto cont = [&](size_t i, unsigned lo, unsigned hi) { return b(i) >= lo && b(i) <= hi; };
  unsigned c = b(0);
  if (c >= 0xC2 && c <= 0xDF) return cont(1, 0x80, 0xBF) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    // The narrower second byte rules out overlong forms after E0 and surrogates after ED.
    unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    return cont(1, lo, hi) && cont(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    return cont(1, lo, hi) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

// Words the command processor runs itself: nothing to look for on the path.
constexpr const char *BUILTINS[] = {
    "!", ".", ":", "[", "{", "alias", "bg", "break", "case", "cd", "command", "continue",
    "echo", "eval", "exec", "exit", "export", "false", "fc", "fg", "for", "getopts", "hash",
    "if", "jobs", "kill", "local", "printf", "pwd", "read", "readonly", "return", "set",
    "shift", "test", "times", "trap", "true", "type", "ulimit", "umask", "unalias", "unset",
    "until", "wait", "while",
};

bool builtin(const std::string &w) {
  for (const char *b : BUILTINS)
    if (w == b) return true;
  return false;
}

// The first word of a shell line with its quoting taken off, after any
// variable assignments; false when expansion would decide what it is.
bool first_word(std::string_view s, std::string &word) {
  size_t i = 0;
  // Each pass takes one word, and a proper assignment leads to the next pass: "A=1 B=2 vi x" gives
  // vi on the third. With assignments alone the last word is empty and the result false.
  for (;;) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) i++;
    word.clear();
    bool quoted = false, assign = false;
    for (; i < s.size(); i++) {
      char c = s[i];
      if (c == ' ' || c == '\t' || strchr("|&;<>()\n", c)) break;
      if (strchr("$`*?[~", c)) return false;
      if (c == '\\' && i + 1 < s.size()) {
        word += s[++i];
        quoted = true;
      } else if (c == '\'' || c == '"') {
        size_t end = s.find(c, i + 1);
        if (end == std::string_view::npos) return false;
        std::string_view in = s.substr(i + 1, end - i - 1);
        if (c == '"' && in.find_first_of("$`\\") != std::string_view::npos) return false;
        word += in;
        quoted = true;
        i = end;
      } else {
        // Quoting before the = makes the word a program name, as in the shell: "A"=1 assigns
        // nothing.
        if (c == '=' && !quoted && !word.empty() && !assign) assign = true;
        word += c;
      }
    }
    if (!assign) return !word.empty();
    // NAME=value before the program: only a proper name makes it one.
    std::string_view name(word.data(), word.find('='));
    for (char c : name)
      if (!(c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
        return !word.empty();
    if (name[0] >= '0' && name[0] <= '9') return true;
  }
}

// 0 when path is a program that may be run, else the reason.
int runnable(const std::string &path) {
  struct stat st;
  // Other failures of stat count as runnable, which leaves the verdict to the shell.
  if (stat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? ENOENT : 0;
  // Directories are tested apart, since their execute bit means search and access would accept
  // them.
  if (S_ISDIR(st.st_mode) || access(path.c_str(), X_OK) != 0) return EACCES;
  return 0;
}

}  // namespace

int text_to_host(const char *dosname) {
  if (!cs_convert()) return 0;
  std::string text;
  if (!slurp(dosname, "r", text)) return -1;
  return replace(dosname, "wbR", cs_to_host(text));
}

int text_view_copy(const char *src, const char *dst) {
  hfile *in = hf_open(src, "rb");
  if (!in) return -1;
  hfile *out = hf_open(dst, "wb");
  if (!out) {
    int err = errno;
    hf_close(in);
    errno = err;
    return -2;
  }
  // Declared outside the loop, as a double-byte character may be split between two blocks.
  cs_stream st;
  bool conv = cs_convert();
  bool cr = false;  // a carriage return waits to see whether a line feed follows
  char buf[65536];
  std::string text, shown;
  size_t n;
  while ((n = hf_read(buf, sizeof buf, in)) > 0) {
    text.clear();
    for (size_t i = 0; i < n; i++) {
      // A carriage return is dropped just when a line feed follows: CR CR LF becomes CR LF.
      // Because cr outlives the block, a pair split between two reads is still joined.
      if (cr && buf[i] != '\n') text.push_back('\r');
      cr = buf[i] == '\r';
      if (!cr) text.push_back(buf[i]);
    }
    shown.clear();
    if (conv) cs_put(st, text.data(), text.size(), shown);
    else shown.swap(text);
    hf_write(shown.data(), shown.size(), out);
  }
  shown.clear();
  // A carriage return that ends the file has no line feed after it and is kept; it must go through
  // cs_put before cs_end finishes the stream.
  if (cr) shown.push_back('\r');
  if (conv) {
    std::string rest;
    cs_put(st, shown.data(), shown.size(), rest);
    cs_end(st, rest);
    shown.swap(rest);
  }
  hf_write(shown.data(), shown.size(), out);
  bool bad = hf_error(in);
  int err = errno;
  hf_close(in);
  // Trouble with dst outranks a read error, so -2 is returned even when both failed.
  if (hf_close(out) != 0) return -2;
  if (bad) {
    errno = err ? err : EIO;
    return -1;
  }
  return 0;
}

int text_from_host(const char *dosname, int *lost) {
  *lost = 0;
  if (!cs_convert()) return 0;
  std::string in;
  if (!slurp(dosname, "rb", in)) return -1;
  std::string_view s(in);
  // CP932 has no such character: left in, the mark would become a geta and count as lost.
  if (s.substr(0, BOM.size()) == BOM) s.remove_prefix(BOM.size());
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    unsigned char c = (unsigned char)s[0];
    if (c < 0x80) {
      // Text mode writes each line feed as CR LF again.
      if (!(c == '\r' && s.size() > 1 && s[1] == '\n')) out.push_back((char)c);
      s.remove_prefix(1);
      continue;
    }
    size_t n = u8len(s);
    // One byte is skipped, not a whole sequence, so reading resumes at the next possible start: E3
    // 81 41 gives two marks, then A.
    if (n == 0) {
      out += GETA;
      ++*lost;
      s.remove_prefix(1);
      continue;
    }
    std::string_view ch = s.substr(0, n);
    std::string cp = cs_from_host(ch);
    // ASCII was handled above, so a "?" here means a failed conversion; a geta that was in the
    // text itself is not counted.
    if ((cp == "?" || cp == GETA) && ch != GETA_U8) {
      out += GETA;
      ++*lost;
    } else {
      out += cp;
    }
    s.remove_prefix(n);
  }
  return replace(dosname, "wR", out);
}

int cmd_missing(const char *cmdline) {
  std::string word;
  // Converted before parsing: the second byte of a CP932 character can be 5C, which would be taken
  // for a backslash.
  if (!first_word(cs_to_host(cmdline), word) || builtin(word)) return 0;
  if (word.find('/') != std::string::npos) return runnable(word);
  const char *path = getenv("PATH");
  if (!path) return 0;  // the processor's own default path
  // EACCES from one directory is remembered while the search goes on, since a later directory may
  // still hold a runnable program.
  int why = ENOENT;
  for (std::string_view p(path);;) {
    size_t colon = p.find(':');
    std::string_view dir = p.substr(0, colon);
    // An empty entry means the current directory: "/bin::/usr" tries /bin, . and /usr, and a colon
    // at the end adds . as well.
    int r = runnable((dir.empty() ? std::string(".") : std::string(dir)) + "/" + word);
    if (r == 0) return 0;
    if (r == EACCES) why = EACCES;
    if (colon == std::string_view::npos) break;
    p.remove_prefix(colon + 1);
  }
  return why;
}
