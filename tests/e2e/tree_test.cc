// The comment-tree browser at a terminal: the tree drawn from the current
// message, moving with single keys, opening and commenting on the message
// under the cursor, and leaving with it current.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pty.h"

namespace {

// lounge/chat  1-20; 12 and 15 comment on 10, 13 on 12
// lounge/wide  1, and 2-31 comment on it
// lounge/deep  1-40, each a comment on the one before
int orig_of(const std::string &topic, int n) {
  if (topic == "chat") return n == 12 || n == 15 ? 10 : n == 13 ? 12 : 0;
  if (topic == "wide") return n > 1 ? 1 : 0;
  return n - 1;
}

std::string capture() {
  std::string log = "ATZ\r\nOK\r\nName? taro\r\n";
  for (const char *topic : {"chat", "wide", "deep"}) {
    int last = std::string(topic) == "chat" ? 20 : std::string(topic) == "wide" ? 31 : 40;
    for (int n = 1; n <= last; n++) {
      std::string text = "text of " + std::to_string(n);
      log += "==========\r\nlounge/" + std::string(topic) + " " + std::to_string(n) + ", taro  Size: " +
             std::to_string(text.size()) + " bytes, Fri Jan 12 09:05:00 2001\r\n";
      if (int o = orig_of(topic, n)) log += std::to_string(o) + " へのコメント。\r\n";
      log += "----------\r\n" + text + "\r\nR:\r\n";
    }
  }
  return log + ":bye\r\nNO CARRIER\r\n";
}

// The summary of message n as a row shows it.
std::string sum(int n) { return std::to_string(n) + " [taro] textof" + std::to_string(n); }

struct browser {
  pty::tmpdir dir;
  pty::child c;
  std::vector<std::string> env;

  browser() {
    env = pty::raw_env(dir.path);
    pty::set_env(env, "EDITOR=" + dir.file("ed"));
    pty::set_env(env, "PAGER=cat");
    pty::write_file(dir.file("A.LOG"), capture());
    pty::write_file(dir.file("ed"), "#!/bin/sh\nprintf 'hello\\n' >> \"$1\"\n");
    chmod(dir.file("ed").c_str(), 0755);
  }
  // Starts, scans the capture and joins lounge/topic.  An empty size
  // leaves the window to the terminal.
  bool join(const char *topic, std::vector<std::string> opts = {}, const char *size = "-W80*22",
            int rows = 25) {
    std::vector<std::string> argv = {pty::kvar_bin(), "-T-", "-Iidx"};
    if (*size) argv.push_back(size);
    argv.insert(argv.end(), opts.begin(), opts.end());
    argv.push_back("A.LOG");
    argv.push_back(std::string("lounge/") + topic);
    return pty::start(c, {.argv = argv, .env = env, .dir = dir.path, .rows = rows});
  }
  // Waits for text; returns what came before it since the last wait.
  std::string upto(const std::string &text) {
    size_t from = c.mark;
    if (!pty::wait_for(c, text)) {
      ADD_FAILURE() << "no \"" << text << "\" in:\n" << c.out.substr(from);
      return "";
    }
    return c.out.substr(from, c.mark - from - text.size());
  }
  // Waits until the program reads single keys.
  void raw() { EXPECT_TRUE(pty::wait_keys(c)) << "no key is read"; }
  // Waits for the cursor row to show text and the browser to wait for a
  // key; returns what came before.
  std::string cursor_on(const std::string &text) {
    std::string s = upto("\x1b[7m" + text + "\x1b[m\r");
    raw();
    return s;
  }
  // At the read level of a topic just joined: makes message n current and
  // opens the browser on it.
  void tree_at(int n) {
    upto("R(0):");
    pty::type(c, std::to_string(n) + "\r");
    upto("R(" + std::to_string(n) + "):");
    pty::type(c, "tree\r");
    cursor_on(sum(n));
  }
  std::vector<std::string> screen() { return pty::screen(c, true); }
  int bye() {
    pty::type(c, "bye\r");
    return pty::wait_exit(c);
  }
};

std::vector<std::string> blank(size_t n) { return std::vector<std::string>(n, ""); }

TEST(Tree, MovesAlongTheTreeAndLeavesOnTheCursor) {
  browser b;
  ASSERT_TRUE(b.join("chat")) << b.c.out;
  b.tree_at(13);
  std::vector<std::string> want = {sum(10), "+-" + sum(12), "| +-" + sum(13), "+-" + sum(15)};
  for (const std::string &l : blank(21)) want.push_back(l);
  EXPECT_EQ(b.screen(), want);

  struct {
    const char *key;
    int to;
    bool beep;
  } moves[] = {
      {"-", 12, false}, {"r", 15, false},  // over 13 to the next sibling, the last entry
      {"r", 12, false},                    // round to the first sibling
      {" ", 13, false}, {"o", 12, false}, {"o", 10, false},
      {"o", 10, false},                    // the root has no parent
      {"r", 10, false},                    // nor siblings
      {"-", 10, true},  {"l", 15, false}, {" ", 15, true},
      {"^", 10, false}, {" ", 12, false}, {"R", 15, false}, {"O", 10, false},
      {"l", 15, false},
  };
  for (const auto &m : moves) {
    pty::type(b.c, m.key);
    std::string s = b.cursor_on(sum(m.to));
    EXPECT_EQ(s.find('\x07') != std::string::npos, m.beep) << m.key << " to " << m.to;
  }
  EXPECT_EQ(b.screen(), want) << "the rows stay as they were";

  // Return shows the message under the cursor and waits for a key.
  pty::type(b.c, "\r");
  b.upto("text of 15");
  b.raw();
  pty::type(b.c, "x");
  b.cursor_on(sum(15));
  EXPECT_EQ(b.screen(), want);

  // "q" leaves with 15 current: Return reads on from it.
  pty::type(b.c, "q");
  b.upto("R(15):");
  pty::type(b.c, "\r");
  EXPECT_NE(b.upto("R(16):").find("lounge/chat 16, taro"), std::string::npos);
  EXPECT_EQ(b.bye(), 0);
}

TEST(Tree, ConfiguredKeysCommentsAndEscape) {
  browser b;
  // Up is Ctrl-K; down is the cursor key, which sends two bytes.
  ASSERT_TRUE(b.join("chat", {"-Ku=0B", "-Kd=5000"})) << b.c.out;
  b.upto("R(0):");
  pty::type(b.c, "12\r");
  b.upto("R(12):");
  pty::type(b.c, "backward\r");
  b.upto("RB(12):");
  pty::type(b.c, "tree\r");
  b.cursor_on(sum(12));
  pty::type(b.c, "\x0b");
  b.cursor_on(sum(10));
  pty::press(b.c, pty::key::down);
  b.cursor_on(sum(12));
  pty::press(b.c, pty::key::down);
  b.cursor_on(sum(13));

  // "c" comments on the message under the cursor, then the tree comes back.
  pty::type(b.c, "c");
  b.upto("13番へのコメントです。");
  b.upto("コメント先を取り込みますか?。(引用文字を入力) >");
  pty::type(b.c, "\r");
  b.upto("書き込みますか?。(y/n) >");
  b.raw();
  pty::type(b.c, "y");
  b.upto("コメントを追加しました。");
  b.cursor_on(sum(13));
  EXPECT_EQ(pty::read_file(b.dir.file("zelupld")), "join lounge/chat cl com 13\r\nhello\r\n.\r\na\r\n");
  std::vector<std::string> screen = b.screen();
  EXPECT_EQ(std::vector<std::string>(screen.begin(), screen.begin() + 5),
            (std::vector<std::string>{sum(10), "+-" + sum(12), "| +-" + sum(13), "+-" + sum(15), ""}));

  // Escape leaves as "q" does; the browser read forward, and so does the
  // read level now.
  pty::press(b.c, pty::key::escape);
  b.upto("R(13):");
  pty::type(b.c, "\r");
  EXPECT_NE(b.upto("R(14):").find("lounge/chat 14, taro"), std::string::npos);
  EXPECT_EQ(b.bye(), 0);
}

TEST(Tree, PagesAndScrollingThroughAWideTree) {
  browser b;
  ASSERT_TRUE(b.join("wide")) << b.c.out;
  b.upto("R(0):");
  pty::type(b.c, "tree\r");
  b.cursor_on(sum(1));  // the first message when none was current
  // The window of entries top to top + 21, and what the screen shows of it.
  // Without the root in the window its comments are the leftmost depth
  // shown and stand at column 1.
  auto rows = [](int top) {
    std::vector<std::string> v;
    for (int e = top; e < top + 22; e++)
      v.push_back(e > 31 ? "" : e == 1 || top > 1 ? sum(e) : "+-" + sum(e));
    for (int i = 0; i < 3; i++) v.push_back("");
    return v;
  };
  EXPECT_EQ(b.screen(), rows(1));

  struct {
    const char *key;
    int to, top;
    bool beep;
  } moves[] = {
      {"l", 31, 10, false}, {"n", 31, 10, true},  // the last page
      {"b", 1, 1, false},   {"n", 23, 23, false}, {"-", 22, 22, false},  // scrolls up one entry
      {"^", 1, 1, false},   {"N", 23, 23, false},
      {"B", 22, 1, false},  // the cursor on the last row of the page before
      {" ", 23, 2, false},  // and one further scrolls
  };
  for (const auto &m : moves) {
    pty::type(b.c, m.key);
    std::string s = b.cursor_on(sum(m.to));
    EXPECT_EQ(s.find('\x07') != std::string::npos, m.beep) << m.key << " to " << m.to;
    EXPECT_EQ(b.screen(), rows(m.top)) << m.key << " to " << m.to;
  }
  // Backspace goes to the parent, above the window.
  pty::type(b.c, "\x08");
  b.cursor_on(sum(1));
  EXPECT_EQ(b.screen(), rows(1));
  pty::type(b.c, "q");
  b.upto("R(1):");
  EXPECT_EQ(b.bye(), 0);
}

TEST(Tree, DeepTreesFitTheWidth) {
  browser b;
  ASSERT_TRUE(b.join("deep", {}, "-W80*40", 42)) << b.c.out;
  b.upto("R(0):");
  pty::type(b.c, "tree\r");
  b.cursor_on(sum(1));
  // Depth 36 is the deepest an 80-column window draws; the summaries are
  // cut to 78 columns with their glyphs.
  std::vector<std::string> s = b.screen();
  EXPECT_EQ(s[0], sum(1));
  EXPECT_EQ(s[1], "+-" + sum(2));
  EXPECT_EQ(s[2], "  +-" + sum(3));
  EXPECT_EQ(s[36], std::string(70, ' ') + "+-37 [ta");
  EXPECT_EQ(s[37], "");
  EXPECT_EQ(s[39], "");

  // At the deepest entry the window shows depths 19 and over.
  pty::type(b.c, "l");
  b.cursor_on(sum(40));
  s = b.screen();
  EXPECT_EQ(s[18], "");
  EXPECT_EQ(s[19], sum(20));
  EXPECT_EQ(s[20], "+-" + sum(21));
  EXPECT_EQ(s[39], std::string(38, ' ') + "+-" + sum(40));
  pty::press(b.c, pty::key::escape);
  b.upto("R(40):");
  EXPECT_EQ(b.bye(), 0);
}

// Without -W the browser's window is the terminal's, less two rows; it is
// drawn again at once when the terminal is resized, and on Ctrl-L.
TEST(Tree, ResizeAndCtrlLRedrawTheWindow) {
  browser b;
  ASSERT_TRUE(b.join("wide", {}, "", 12)) << b.c.out;
  b.upto("R(0):");
  pty::type(b.c, "tree\r");
  b.cursor_on(sum(1));
  // Entries top to top + n - 1, as the screen of `rows` rows shows them.
  auto window = [](int top, int n, int rows) {
    std::vector<std::string> v;
    for (int e = top; e < top + n; e++) v.push_back(e > 31 ? "" : e == 1 || top > 1 ? sum(e) : "+-" + sum(e));
    while ((int)v.size() < rows) v.push_back("");
    return v;
  };
  EXPECT_EQ(b.screen(), window(1, 10, 12));
  pty::type(b.c, "n");
  b.cursor_on(sum(11));

  ASSERT_TRUE(pty::resize(b.c, 8, 80));
  b.cursor_on(sum(11));
  EXPECT_EQ(b.screen(), window(8, 6, 8)) << "the cursor's entry in the middle of the smaller window";
  pty::type(b.c, "n");
  b.cursor_on(sum(14));  // a page is six entries now
  EXPECT_EQ(b.screen(), window(14, 6, 8));

  ASSERT_TRUE(pty::resize(b.c, 40, 80));
  b.cursor_on(sum(14));
  EXPECT_EQ(b.screen(), window(1, 31, 40)) << "the whole tree fits";

  // Ctrl-L draws it all again; "l" is still the last entry.
  pty::type(b.c, "\x0c");
  EXPECT_NE(b.cursor_on(sum(14)).find("\x1b[2J"), std::string::npos);
  pty::type(b.c, "l");
  b.cursor_on(sum(31));
  pty::type(b.c, "q");
  b.upto("R(31):");
  EXPECT_EQ(b.bye(), 0);
}

// The cursor and paging keys work with the codes the host layer delivers
// for them unless a setting gives their code to another move.
TEST(Tree, StandardCursorAndPagingKeysWorkUnset) {
  browser b;
  ASSERT_TRUE(b.join("chat")) << b.c.out;
  b.tree_at(13);
  struct {
    pty::key key;
    int to;
  } moves[] = {{pty::key::up, 12}, {pty::key::right, 15}, {pty::key::left, 10}, {pty::key::down, 12}};
  for (const auto &m : moves) {
    pty::press(b.c, m.key);
    b.cursor_on(sum(m.to));
  }
  pty::type(b.c, "q");
  b.upto("R(12):");
  EXPECT_EQ(b.bye(), 0);

  browser w;
  ASSERT_TRUE(w.join("wide")) << w.c.out;
  w.upto("R(0):");
  pty::type(w.c, "tree\r");
  w.cursor_on(sum(1));
  pty::press(w.c, pty::key::pagedown);
  w.cursor_on(sum(23));
  pty::press(w.c, pty::key::pageup);
  w.cursor_on(sum(22));  // the last row of the page before
  pty::type(w.c, "q");
  w.upto("R(22):");
  EXPECT_EQ(w.bye(), 0);

  // The up key's code given to "next sibling": it moves to the sibling.
  browser k;
  ASSERT_TRUE(k.join("chat", {"-Kr=4800"})) << k.c.out;
  k.upto("R(0):");
  pty::type(k.c, "opt\r");
  k.upto("Key:        u=0 d=0 r=4800 l=0 n=0 b=0");
  k.upto("R(0):");
  pty::type(k.c, "12\r");
  k.upto("R(12):");
  pty::type(k.c, "tree\r");
  k.cursor_on(sum(12));
  pty::press(k.c, pty::key::up);
  k.cursor_on(sum(15));
  pty::press(k.c, pty::key::escape);
  k.upto("R(15):");
  EXPECT_EQ(k.bye(), 0);

  // A key of its own for "down" leaves the down key working: only a code
  // given to another move takes a standard code away.
  browser j;
  ASSERT_TRUE(j.join("chat", {"-Kd=006A"})) << j.c.out;
  j.tree_at(13);
  struct {
    std::string bytes;
    int to;
  } vi[] = {{std::string(pty::key_bytes(pty::key::up)), 12},
            {std::string(pty::key_bytes(pty::key::down)), 13},
            {std::string(pty::key_bytes(pty::key::up)), 12},
            {"j", 13}};
  for (const auto &m : vi) {
    pty::type(j.c, m.bytes);
    j.cursor_on(sum(m.to));
  }
  pty::type(j.c, "q");
  j.upto("R(13):");
  EXPECT_EQ(j.bye(), 0);
}

// Function keys, Shift-Tab and Ctrl with a cursor key come as the PC sent
// them, whichever of its forms the terminal uses; a sequence no PC key
// sent is dropped whole, its Escape too.
TEST(Tree, FunctionAndCtrlKeysComeAsThePcSentThem) {
  browser b;
  ASSERT_TRUE(b.join("wide", {"-Kd=3B00", "-Kn=9100", "-Kb=0F00", "-Ku=8600"})) << b.c.out;
  b.upto("R(0):");
  pty::type(b.c, "tree\r");
  b.cursor_on(sum(1));
  struct {
    const char *bytes;
    int to;
  } keys[] = {
      {"\x1bOP", 2},      // F1 as xterm sends it
      {"\x1b[11~", 3},    // F1 as rxvt sends it
      {"\x1b[[A", 4},     // F1 as the Linux console sends it
      {"\x1b[1;5B", 23},  // Ctrl-Down: the next page
      {"\x1b[Z", 22},     // Shift-Tab: the page before
      {"\x1b[24~", 21},   // F12: up
  };
  for (const auto &k : keys) {
    pty::type(b.c, k.bytes);
    b.cursor_on(sum(k.to));
  }
  // No PC key sent this: nothing of it arrives, and the browser stays.
  pty::type(b.c, "\x1b[99~-");
  b.cursor_on(sum(20));
  pty::type(b.c, "q");
  b.upto("R(20):");
  EXPECT_EQ(b.bye(), 0);
}

// Line-drawing characters are drawn one column wide by a UTF-8 terminal;
// each gets its blank, and the tree keeps its indentation.
TEST(Tree, BoxDrawingBarsKeepTheIndentationOnAUtf8Terminal) {
  browser b;
  b.env = pty::clean_env(b.dir.path, "C.UTF-8");
  ASSERT_TRUE(b.join("chat", {pty::to_utf8("-B=│├└")})) << b.c.out;
  b.tree_at(13);
  std::vector<std::string> s = pty::screen(b.c, false);
  std::vector<std::string> want = {sum(10), "├ " + sum(12), "│ └ " + sum(13), "└ " + sum(15), ""};
  for (std::string &row : want) row = pty::to_utf8(row);
  EXPECT_EQ(std::vector<std::string>(s.begin(), s.begin() + 5), want);
  pty::type(b.c, "q");
  b.upto("R(13):");
  EXPECT_EQ(b.bye(), 0);
}

TEST(Tree, TheEndOfInputLeavesTheBrowser) {
  browser b;
  pty::write_file(b.dir.file("keys"), "13\ntree\n");
  std::string cmd = "exec '" + pty::kvar_bin() + "' -T- -Iidx -W80*22 A.LOG lounge/chat < keys";
  ASSERT_TRUE(pty::start(b.c, {.argv = {"/bin/sh", "-c", cmd}, .env = b.env, .dir = b.dir.path}));
  EXPECT_EQ(pty::wait_exit(b.c), 0);
  std::string out = pty::output(b.c);
  size_t drawn = out.find("| +-13 [taro] textof13");
  EXPECT_NE(drawn, std::string::npos);
  EXPECT_NE(out.find("R(13):", drawn), std::string::npos) << "back at the read level";
}

}  // namespace
