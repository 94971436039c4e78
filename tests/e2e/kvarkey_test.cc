// The key utility in a terminal, and the terminal view the other end-to-end
// tests read their screens through.
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pty.h"

namespace {

// In the order kvarkey asks for them. keys and codes in keyrun, the prompts and the lines of
// kvar.key all share this index.
const char *const names[] = {"up", "down", "right", "left", "nextpage", "backpage"};
// The literals here are CP932 bytes, so a test passes them through pty::to_utf8 where the terminal
// should get UTF-8.
const char intro[] = "キー設定を行います。結果はkvar.keyに作成します。";

// Names shorter than five characters are padded on the left, so "up" gets three blanks in front;
// "nextpage" and "backpage" are longer and stay whole. The longest prompt takes 32 bytes in CP932,
// well inside buf.
std::string prompt(const char *name) {
  char buf[64];
  snprintf(buf, sizeof buf, "%5s キーを押してください。>", name);
  return buf;
}

// True only if line editing, echo, signal keys and the mapping of CR to newline are all on;
// settings that cannot be read count as not cooked.
bool cooked(pty::child &c) {
  struct termios t;
  return pty::get_termios(c, t) && (t.c_lflag & ICANON) && (t.c_lflag & ECHO) &&
         (t.c_lflag & ISIG) && (t.c_iflag & ICRNL);
}

std::string k(pty::key key) { return std::string(pty::key_bytes(key)); }

// One complete session: the environment that selects the character set, what is typed at each
// prompt, and the four hex digits expected back for it.
struct keyrun {
  const char *what;
  const char *lang;
  const char *charset;  // KVAR_CHARSET, or none
  bool utf8;            // the terminal should get UTF-8
  std::string keys[6];  // typed at the six prompts
  const char *codes[6];
};

// Each prompt is answered only after it has appeared, as a user would.
TEST(kvarkey, records_each_key_as_the_pc_keyboard_sends_it) {
  using pty::key;
  // A code is two bytes with the first one in the low half: "ab" is 61 62 and gives 6261, a lone
  // "j" gives 006A. Cursor, paging and function keys have a zero low byte, as in 4800 for up. A
  // double-byte character counts by its CP932 bytes whatever the terminal sends, so あ (82 A0)
  // gives A082 in the UTF-8 runs too.
  const keyrun runs[] = {
      {"cursor and paging keys, UTF-8 by KVAR_CHARSET", "C", "UTF-8", true,
       {k(key::up), k(key::down), k(key::right), k(key::left), k(key::pagedown),
        k(key::pageup)},
       {"4800", "5000", "4D00", "4B00", "5100", "4900"}},
      {"letters and control keys, raw by KVAR_CHARSET", "C.UTF-8", "CP932", false,
       {"j", k(key::escape), "\x03", k(key::enter), "ab", "あ"},
       {"006A", "001B", "0003", "000D", "6261", "A082"}},
      {"more keys, UTF-8 by the locale", "C.UTF-8", nullptr, true,
       {k(key::home), k(key::end), k(key::insert), k(key::del), pty::to_utf8("あ"),
        "\x1b[99~q"},  // a sequence no PC key sent is skipped
       {"4700", "4F00", "5200", "5300", "A082", "0071"}},
      {"bytes typed together, UTF-8 by KVAR_CHARSET", "C", "UTF-8", true,
       {"\x1bx", "aa", k(key::backspace), pty::to_utf8("ｱ"),
        "\xF0\x9F\x98\x80z",  // a character CP932 lacks is skipped
        "\x1b[1;2A"},           // Shift does not change a cursor key
       {"781B", "6161", "0008", "00B1", "007A", "4800"}},
      {"a UTF-8 locale named but not installed", "ja_JP.UTF-8", nullptr, true,
       {k(key::up), k(key::down), k(key::right), k(key::left), pty::to_utf8("あ"), k(key::pageup)},
       {"4800", "5000", "4D00", "4B00", "A082", "4900"}},
      {"function keys and Ctrl with cursor keys, in each terminal's form", "C", "UTF-8", true,
       {"\x1bOP", "\x1b[15~", "\x1b[[B", "\x1b[24~", "\x1b[1;5A", "\x1b[6;5~"},
       {"3B00", "3F00", "3C00", "8600", "8D00", "7600"}},
  };
  for (const keyrun &r : runs) {
    SCOPED_TRACE(r.what);
    auto out = [&](const std::string &s) { return r.utf8 ? pty::to_utf8(s) : s; };
    pty::tmpdir d;
    // An old key file longer than the new one: the six lines come to 85 bytes, so any of the 300
    // left behind would show in the comparison of the whole file.
    ASSERT_TRUE(pty::write_file(d.file("kvar.key"), std::string(300, 'x')));
    auto env = pty::clean_env(d.path, r.lang);
    if (r.charset) pty::set_env(env, std::string("KVAR_CHARSET=") + r.charset);
    pty::child c;
    ASSERT_TRUE(pty::start(c, {.argv = {pty::kvarkey_bin()}, .env = env, .dir = d.path}))
        << c.out;

    ASSERT_TRUE(pty::wait_for(c, out(std::string(intro) + "\r\n"))) << c.out;
    std::string file;
    std::vector<std::string> want_screen = {out(intro)};
    for (int i = 0; i < 6; ++i) {
      ASSERT_TRUE(pty::wait_for(c, out(prompt(names[i])))) << c.out;
      // The mark stands just behind the prompt here and behind the line end after the next wait.
      // The text between is all that the key produced, so an echo of the key itself would fail the
      // comparison.
      size_t at = c.mark;
      ASSERT_TRUE(pty::type(c, r.keys[i]));
      ASSERT_TRUE(pty::wait_for(c, "\r\n")) << names[i];
      EXPECT_EQ(c.out.substr(at, c.mark - at), std::string(r.codes[i]) + "\r\n") << names[i];
      file += std::string("-K") + names[i] + "=" + r.codes[i] + "\r\n";
      want_screen.push_back(out(prompt(names[i]) + r.codes[i]));
    }
    EXPECT_EQ(pty::wait_exit(c), 0);
    EXPECT_EQ(pty::read_file(d.file("kvar.key")), file);
    // Nothing typed is echoed, and the terminal is left as it was found.
    EXPECT_EQ(pty::join(pty::screen(c, !r.utf8)), pty::join(want_screen));
    EXPECT_TRUE(cooked(c));
  }
}

TEST(kvarkey, unwritable_key_file_is_reported) {
  struct {
    const char *what;
    bool needs_user;  // root may write anywhere
    // Run on the fresh directory before kvarkey starts, to make kvar.key impossible to write.
    void (*spoil)(const pty::tmpdir &);
    const char *want;
  } cases[] = {
      {"a directory in its place", false,
       [](const pty::tmpdir &d) { mkdir(d.file("kvar.key").c_str(), 0755); },
       "kvar.key: Is a directory\r\n"},
      {"a read-only directory", true,
       [](const pty::tmpdir &d) { chmod(d.path.c_str(), 0555); },
       "kvar.key: Permission denied\r\n"},
  };
  for (auto &t : cases) {
    SCOPED_TRACE(t.what);
    // Permission bits do not stop root, so the read-only case would not fail as expected.
    if (t.needs_user && geteuid() == 0) continue;
    pty::tmpdir d;
    t.spoil(d);
    pty::child c;
    ASSERT_TRUE(pty::start(
        c, {.argv = {pty::kvarkey_bin()}, .env = pty::clean_env(d.path), .dir = d.path}));
    // The message is the whole output: the run ends before the introduction and the first prompt,
    // without a key being typed.
    EXPECT_EQ(pty::wait_exit(c), 1);
    EXPECT_EQ(pty::output(c), t.want);
  }
}

TEST(kvarkey, input_ending_early_keeps_the_keys_read) {
  pty::tmpdir d;
  auto env = pty::clean_env(d.path, "C");
  pty::child c;
  // The argument after the script becomes $0, which hands the program's path to the shell without
  // quoting it into the script. The pipe delivers a single byte and then ends.
  ASSERT_TRUE(pty::start(c, {.argv = {"/bin/sh", "-c", "printf j | exec \"$0\"",
                                      pty::kvarkey_bin()},
                             .env = env,
                             .dir = d.path}));
  EXPECT_EQ(pty::wait_exit(c), 1);
  // The second prompt appears before the end of input is noticed, and its line is still closed.
  // Status 1 reports the incomplete set, yet the line for "up" is in the file.
  EXPECT_EQ(pty::output(c), std::string(intro) + "\r\n" + prompt("up") + "006A\r\n" +
                                prompt("down") + "\r\n");
  EXPECT_EQ(pty::read_file(d.file("kvar.key")), "-Kup=006A\r\n");
}

TEST(kvarkey, signals_restore_the_terminal) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    pty::tmpdir d;
    pty::child c;
    ASSERT_TRUE(pty::start(
        c, {.argv = {pty::kvarkey_bin()}, .env = pty::clean_env(d.path), .dir = d.path}));
    // Once the first prompt is out the terminal is already in raw mode; checking or signalling
    // earlier would race with the program's start.
    ASSERT_TRUE(pty::wait_for(c, pty::to_utf8(prompt("up"))));
    EXPECT_FALSE(cooked(c));  // it reads keys raw
    ASSERT_TRUE(pty::send_signal(c, sig));
    // A negative status means death by that signal, so the program restores the terminal and still
    // does not turn the signal into an ordinary exit.
    EXPECT_EQ(pty::wait_exit(c), -sig);
    EXPECT_TRUE(cooked(c));
  }
}

// The terminal view itself: the screens the other tests assert are only as
// good as this.
TEST(pty_screen, shows_what_a_terminal_shows) {
  using v = std::vector<std::string>;
  // want has one entry for each row, without trailing blanks. A full row wraps only when another
  // character comes, so "abcd" and CR LF in four columns lead to row 2, not row 3. Overwriting
  // half of a double-byte character blanks the other half: in "あい\bx" the x lands in column 4 and
  // column 3 turns blank.
  struct {
    const char *what;
    std::string raw;
    int rows, cols;
    bool cp932;
    v want;
  } cases[] = {
      {"CR, LF and overwriting", "abc\r\nxy\rZ", 3, 10, true, {"abc", "Zy", ""}},
      {"wrap at the margin", "abcdef", 2, 4, true, {"abcd", "ef"}},
      {"a full line then CR LF is no blank line", "abcd\r\nef", 2, 4, true, {"abcd", "ef"}},
      {"scrolling at the bottom", "1\r\n2\r\n3", 2, 4, true, {"2", "3"}},
      {"clearing leaves the cursor", "abc\r\ndef\x1b[2Jx", 2, 5, true, {"", "   x"}},
      {"cursor addressing", "\x1b[Hab\x1b[2;3Hc\x1b[;2Hd", 2, 5, true, {"ad", "  c"}},
      {"erasing to the end of the line", "abcdef\r\x1b[2Cx\x1b[K", 1, 8, true, {"abx"}},
      {"attributes and bell show nothing", "\x1b[7mre\x07v\x1b[0m", 1, 8, true, {"rev"}},
      {"tab and backspace", "a\tb\bc", 1, 12, true, {"a       c"}},
      {"double-byte characters are two columns", "あいう", 2, 5, true, {"あい", "う"}},
      {"half-width katakana are one column", "ｱｲｳ", 1, 3, true, {"ｱｲｳ"}},
      {"overwriting the left half of a double-byte character", "あい\b\bx", 1, 6, true,
       {"あx"}},
      {"overwriting the right half of a double-byte character", "あい\bx", 1, 6, true,
       {"あ x"}},
      {"UTF-8 is as wide as in CP932", pty::to_utf8("あいう"), 2, 5, false,
       {pty::to_utf8("あい"), pty::to_utf8("う")}},
      {"UTF-8 half-width katakana", pty::to_utf8("ｱｲ"), 1, 2, false, {pty::to_utf8("ｱｲ")}},
  };
  for (auto &t : cases) {
    SCOPED_TRACE(t.what);
    EXPECT_EQ(pty::screen_lines(t.raw, t.rows, t.cols, t.cp932), t.want);
  }
}

}  // namespace

// The driver's own ends: every e2e test relies on them never hanging and on
// statuses and output arriving whole.
TEST(pty_driver, reports_ends_without_hanging) {
  pty::tmpdir d;
  auto sh = [&](pty::child &c, const char *script) {
    return pty::start(c, {.argv = {"/bin/sh", "-c", script},
                          .env = pty::clean_env(d.path),
                          .dir = d.path});
  };
  {
    pty::child c;
    // A program that cannot be executed makes start itself fail, with the reason left in c.out.
    EXPECT_FALSE(pty::start(c, {.argv = {d.file("none")}, .env = {}, .dir = d.path}));
    EXPECT_EQ(c.out, "cannot execute " + d.file("none") + ": No such file or directory");
  }
  {
    pty::child c;
    ASSERT_TRUE(sh(c, "printf 'hi\\n'; pwd; exit 3"));
    EXPECT_FALSE(pty::wait_for(c, "never"));  // the end, not the timeout
    EXPECT_EQ(pty::wait_exit(c), 3);
    // The terminal turns each newline the child writes into CR LF.
    EXPECT_EQ(pty::output(c), "hi\r\n" + d.path + "\r\n");
  }
  {
    pty::child c;
    ASSERT_TRUE(sh(c, "kill -TERM $$"));
    EXPECT_EQ(pty::wait_exit(c), -SIGTERM);
  }
  {
    pty::child c;
    ASSERT_TRUE(sh(c, "sleep 30"));
    // The limit runs out long before the sleep does, and hung sets this apart from an exit status
    // or a signal.
    EXPECT_EQ(pty::wait_exit(c, 100), pty::hung);
  }
  {
    pty::child c;  // cooked input: typing is echoed, Ctrl-D at a line start ends it
    ASSERT_TRUE(sh(c, "cat; echo end"));
    ASSERT_TRUE(pty::type(c, "abc"));
    ASSERT_TRUE(pty::press(c, pty::key::enter));
    // The first "abc" is the terminal's echo of the typing, the second is what cat writes once
    // Enter completes the line.
    ASSERT_TRUE(pty::wait_for(c, "abc\r\nabc\r\n"));
    ASSERT_TRUE(pty::send_eof(c));
    EXPECT_EQ(pty::wait_exit(c), 0);
    // Only the shell's last command follows the mark, which shows that cat saw the end of its
    // input.
    EXPECT_EQ(pty::since_mark(c), "end\r\n");
  }
}
