// The read level as a reader uses it at a terminal: moving through a topic,
// the pager, comment chains, search, topics, composing into the upload file,
// requests for missing messages, the external programs, and the reading
// position kept from one run to the next.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "pty.h"

namespace {

// ---------------------------------------------------------------------------
// A capture of the conference lounge.
//
//   chat  1-40; 5, 8 and 12 comment on 3, 13 on 12, 14 on 13; the red fox
//         lives in 10 and 25
//   long  1, and 2 (a comment on 1) with sixty text lines, the 17th of them
//         longer than the reader's line buffer
//   misc  1-10 but 4, 5 and 8, which were never captured; 6 comments on 4
//   news  1-3

std::string head(const char *topic, int n) {
  return "lounge/" + std::string(topic) + " " + std::to_string(n) +
         ", taro  Size: 10 bytes, Fri Jan 12 09:05:00 2001";
}

std::string long_line(int i) {
  std::string s = (i < 10 ? "line 0" : "line ") + std::to_string(i);
  if (i == 17)
    for (int k = 0; k < 60; k++) s += "あ";
  return s;
}

std::string chat_text(int n) {
  if (n == 1) return "こんにちは。初めての発言です。";
  if (n == 10) return "the red fox";
  if (n == 25) return "a Red Fox again";
  return "text of " + std::to_string(n);
}

int chat_orig(int n) {
  switch (n) {
    case 5: case 8: case 12: return 3;
    case 13: return 12;
    case 14: return 13;
    default: return 0;
  }
}

std::string capture() {
  std::string log = "ATZ\r\nOK\r\nName? taro\r\n";
  auto msg = [&](const char *topic, int n, int orig, const std::vector<std::string> &text) {
    log += "==========\r\n" + head(topic, n) + "\r\n";
    if (orig) log += std::to_string(orig) + " へのコメント。\r\n";
    log += "----------\r\n";
    for (const std::string &l : text) log += l + "\r\n";
    log += "R:\r\n";
  };
  for (int n = 1; n <= 40; n++) msg("chat", n, chat_orig(n), {chat_text(n)});
  std::vector<std::string> lines;
  for (int i = 1; i <= 60; i++) lines.push_back(long_line(i));
  msg("long", 1, 0, {"short"});
  msg("long", 2, 1, lines);
  for (int n = 1; n <= 10; n++)
    if (n != 4 && n != 5 && n != 8) msg("misc", n, n == 6 ? 4 : 0, {"misc " + std::to_string(n)});
  for (int n = 1; n <= 3; n++) msg("news", n, 0, {"news " + std::to_string(n)});
  log += ":bye\r\nNO CARRIER\r\n";
  return log;
}

// Terminal output as the program meant it: the terminal's CR LF back to a
// line feed, and the carriage return the pager writes after each line gone.
std::string clean(std::string_view s) {
  std::string a;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '\r') {
      size_t j = i;
      while (j < s.size() && s[j] == '\r') j++;
      if (j < s.size() && s[j] == '\n') {
        i = j - 1;  // CR LF, and a text file's CR CR LF through the terminal
        continue;
      }
    }
    a += s[i];
  }
  std::string b;
  for (size_t i = 0; i < a.size(); i++) {
    if (a[i] == '\r' && i > 0 && a[i - 1] == '\n') continue;
    b += a[i];
  }
  return b;
}

// A message of chat as the terse header mode shows it.
std::string shown_chat(int n, const std::string &notice = "") {
  return "==========\n" + head("chat", n) + "\n" + notice + "----------\n" + chat_text(n) + "\n";
}

// The numbers of the messages of a topic in the order shown.
std::vector<int> numbers(const std::string &s, const char *topic = "chat") {
  std::vector<int> v;
  std::string key = "==========\nlounge/" + std::string(topic) + " ";
  for (size_t p = 0; (p = s.find(key, p)) != std::string::npos; p += key.size())
    v.push_back(atoi(s.c_str() + p + key.size()));
  return v;
}

std::vector<int> span(int from, int to) {
  std::vector<int> v;
  for (int n = from; from <= to ? n <= to : n >= to; n += from <= to ? 1 : -1) v.push_back(n);
  return v;
}

const char FWD_END[] = "この分科会では読んでいないメッセージはありません。\n";
const char BAD[] = "入力が不適当です。\n";

struct reader {
  pty::tmpdir dir;
  pty::child c;
  std::vector<std::string> env;

  explicit reader(const char *charset = "CP932") {
    env = pty::clean_env(dir.path, "C");
    pty::set_env(env, std::string("KVAR_CHARSET=") + charset);
    pty::set_env(env, "EDITOR=" + dir.file("ed"));
    pty::set_env(env, "PAGER=cat");
    pty::write_file(dir.file("A.LOG"), capture());
  }
  // A small shell script in the directory.
  void script(const std::string &name, const std::string &body) {
    pty::write_file(dir.file(name), "#!/bin/sh\n" + body);
    chmod(dir.file(name).c_str(), 0755);
  }
  bool start(std::vector<std::string> args) {
    std::vector<std::string> argv = {pty::kvar_bin(), "-T-", "-Iidx", "-W80*22"};
    argv.insert(argv.end(), args.begin(), args.end());
    return pty::start(c, {.argv = argv, .env = env, .dir = dir.path});
  }
  // Starts, scans the capture and joins topic.
  bool join(const char *topic, std::vector<std::string> args = {}) {
    args.push_back("A.LOG");
    args.push_back(std::string("lounge/") + topic);
    return start(args);
  }
  // Waits for text and returns what came before it since the last wait.
  std::string upto(const std::string &text) {
    size_t from = c.mark;
    if (!pty::wait_for(c, text)) {
      ADD_FAILURE() << "no \"" << text << "\" in:\n" << c.out.substr(from);
      return "";
    }
    return clean(std::string_view(c.out).substr(from, c.mark - from - text.size()));
  }
  // Types a line at the prompt that has just appeared and returns what the
  // program answered before the prompt next (without the echo of the line).
  std::string cmd(const std::string &line, const std::string &next) {
    pty::type(c, line + "\r");
    std::string s = upto(next);
    size_t nl = s.find('\n');
    return nl == std::string::npos ? s : s.substr(nl + 1);
  }
  // Presses keys at a question that reads single keys, once the program
  // has switched the terminal to reading them.
  void key(const std::string &bytes) {
    for (int i = 0; i < 500; i++) {
      struct termios t;
      if (pty::get_termios(c, t) && !(t.c_lflag & ICANON)) break;
      usleep(10000);
    }
    pty::type(c, bytes);
  }
  std::string file(const char *name) { return pty::read_file(dir.file(name)); }
  std::string upload() { return file("zelupld"); }
  int bye() {
    pty::type(c, "bye\r");
    return pty::wait_exit(c);
  }
};

const std::string joined_chat = "lounge/chat に参加。40 個のメッセージがあります。\n";

// ---------------------------------------------------------------------------

TEST(Read, WalkThroughATopic) {
  reader r;
  ASSERT_TRUE(r.join("chat")) << r.c.out;
  EXPECT_NE(r.upto("R(0):").find(joined_chat), std::string::npos);
  EXPECT_EQ(r.cmd("", "R(1):"), shown_chat(1));
  std::string s = r.cmd("12 to 15", "R(15):");
  EXPECT_EQ(numbers(s), span(12, 15));
  EXPECT_NE(s.find("==========\n" + head("chat", 12) + "\n3 へのコメント。コメントあり。\n----------\n"),
            std::string::npos);
  EXPECT_EQ(numbers(r.cmd(". to 20", "R(20):")), span(15, 20));
  s = r.cmd("all", "R(40):");
  EXPECT_EQ(numbers(s), span(20, 40));
  EXPECT_EQ(s.substr(s.size() - strlen(FWD_END)), FWD_END);
  s = r.cmd("last", "R(40):");
  EXPECT_EQ(s, shown_chat(40) + FWD_END);
  EXPECT_EQ(r.cmd("", "R(40):"), FWD_END);  // nothing more to read
  EXPECT_EQ(r.cmd("-", "R(39):"), shown_chat(39));
  EXPECT_EQ(r.cmd("backward", "RB(39):"), "読み込み方向は、BACKWARD です。\n");
  EXPECT_EQ(r.cmd("", "RB(38):"), shown_chat(38));
  EXPECT_EQ(r.cmd("-", "RB(39):"), shown_chat(39));
  s = r.cmd("5 to 1", "RB(1):");
  EXPECT_EQ(numbers(s), span(5, 1));
  EXPECT_NE(s.find("BACKWARD の方向で読んでいないメッセージはありません。\n"), std::string::npos);
  EXPECT_EQ(r.cmd("forward", "R(1):"), "読み込み方向は、FORWARD です。\n");
  // The history: 3, 7 and 9 shown; prev walks back through them.
  r.cmd("3", "R(3):");
  r.cmd("7", "R(7):");
  r.cmd("9", "R(9):");
  EXPECT_EQ(r.cmd("prev", "R(7):"), shown_chat(7));
  EXPECT_EQ(r.cmd("prev", "R(3):"), shown_chat(3, "コメントあり。\n"));
  EXPECT_EQ(r.cmd("first", "R(1):"), shown_chat(1));
  EXPECT_EQ(r.cmd("99", "R(99):"), "99 番というメッセージはありません。\n");
  for (const char *w : {"browse", "makeindex", "sort", "1 to x", "xyzzy"})
    EXPECT_EQ(r.cmd(w, "R(99):"), BAD) << w;
  EXPECT_EQ(r.cmd("quit", ":"), "");
  EXPECT_EQ(r.bye(), 0);
}

TEST(Read, PagerStopsAtEachScreenful) {
  reader r;
  ASSERT_TRUE(r.join("long"));
  r.upto("R(0):");
  pty::type(r.c, "2\r");
  std::string more = "---- more ---- (cr/sp/esc) ";
  std::string erase = "\r" + std::string(26, ' ') + "\r";
  std::string s = r.upto(more);
  std::string want = "2\n==========\n" + head("long", 2) + "\n1 へのコメント。\n----------\n";
  for (int i = 1; i <= 16; i++) want += long_line(i) + "\n";
  // Four header lines and 16 text lines; the 17th takes two rows of the
  // window, one more than there is room for above the prompt.
  EXPECT_EQ(s, want);
  r.key("\r");
  s = r.upto(more);
  want = erase;
  for (int i = 17; i <= 37; i++) want += long_line(i) + "\n";
  EXPECT_EQ(s, want);  // Return: 22 more rows
  r.key(" ");
  EXPECT_EQ(r.upto(more), erase + "line 38\n");  // Space: one more line
  r.key(std::string(pty::key_bytes(pty::key::escape)));
  EXPECT_EQ(r.upto("R(2):"), erase + FWD_END);  // Escape: the rest is skipped
  // A short message needs no prompt; the screen is cleared first with -Mc.
  EXPECT_EQ(r.cmd("opt -Mc", "R(2):"), "");
  EXPECT_EQ(r.cmd("1", "R(1):"), "\x1b[;H\x1b[2J==========\n" + head("long", 1) + "\nコメントあり。\n----------\nshort\n");
  EXPECT_EQ(r.bye(), 0);
}

// The pager counts the rows a line takes at the window's width, and a text
// that ends inside a long line still ends its line.
TEST(Read, PagerCountsScreenRows) {
  reader r;
  auto wide = [](int i) {
    std::string s = "wide " + std::to_string(i) + " ";
    return s + std::string(90 - s.size(), 'x');
  };
  std::string log = "==========\r\n" + head("wide", 1) + "\r\n----------\r\n";
  for (int i = 1; i <= 30; i++) log += wide(i) + "\r\n";
  log += "R:\r\n==========\r\n" + head("wide", 2) + "\r\n----------\r\nshort\r\n" +
         std::string(100, 'y') + "R:\r\n";
  pty::write_file(r.dir.file("W.LOG"), log);
  ASSERT_TRUE(r.start({"W.LOG", "lounge/wide"}));
  r.upto("R(0):");
  pty::type(r.c, "1\r");
  std::string more = "---- more ---- (cr/sp/esc) ";
  std::string erase = "\r" + std::string(26, ' ') + "\r";
  std::string want = "1\n==========\n" + head("wide", 1) + "\n----------\n";
  for (int i = 1; i <= 9; i++) want += wide(i) + "\n";
  // Three header rows and nine lines of two rows each: the prompt is on the
  // window's last row, and the header is still on the screen.
  EXPECT_EQ(r.upto(more), want);
  std::vector<std::string> screen = pty::screen(r.c, true);
  EXPECT_NE(std::find(screen.begin(), screen.end(), "=========="), screen.end()) << pty::join(screen);
  r.key("\r");
  want = erase;
  for (int i = 10; i <= 20; i++) want += wide(i) + "\n";
  EXPECT_EQ(r.upto(more), want);  // Return: a window's height of rows
  r.key(" ");
  EXPECT_EQ(r.upto(more), erase + wide(21) + "\n");  // Space: one more line
  r.key("q");
  r.upto("R(1):");
  // The prompt after a text cut inside a long line begins a line.
  EXPECT_EQ(r.cmd("2", "R(2):"), "==========\n" + head("wide", 2) + "\n----------\nshort\n" +
                                     std::string(100, 'y') + "\n" + FWD_END);
  EXPECT_EQ(r.bye(), 0);
}

TEST(Read, CommentChains) {
  reader r;
  ASSERT_TRUE(r.join("chat"));
  r.upto("R(0):");
  EXPECT_EQ(r.cmd("3", "R(3):"), shown_chat(3, "コメントあり。\n"));
  EXPECT_EQ(r.cmd("reference", "Rf(5):"), shown_chat(5, "3 へのコメント。他にも 3 へのコメントあり。\n"));
  EXPECT_EQ(r.cmd("", "Rf(8):"), shown_chat(8, "3 へのコメント。他にも 3 へのコメントあり。\n"));
  EXPECT_EQ(r.cmd("", "Rf(12):"), shown_chat(12, "3 へのコメント。コメントあり。\n"));
  EXPECT_EQ(r.cmd("", "Rf(5):"),
            "他にコメントはありません。\x07\n" + shown_chat(5, "3 へのコメント。他にも 3 へのコメントあり。\n"));
  EXPECT_EQ(r.cmd("original", "Rf(3):"), shown_chat(3, "コメントあり。\n"));
  EXPECT_EQ(r.cmd("forward", "R(3):"), "読み込み方向は、FORWARD です。\n");
  EXPECT_EQ(r.cmd("14", "R(14):"), shown_chat(14, "13 へのコメント。\n"));
  EXPECT_EQ(r.cmd("root", "R(3):"), shown_chat(3, "コメントあり。\n"));
  EXPECT_EQ(r.cmd("original", "R(3):"), "これはコメントではありません。\n");
  EXPECT_EQ(r.cmd("root", "R(3):"), "これはコメントではありません。\n");
  r.cmd("2", "R(2):");
  EXPECT_EQ(r.cmd("reference", "R(2):"), "コメントはありません。\n");
  // After a range the message shown last is the one "original" starts from.
  r.cmd("11 to 12", "R(12):");
  EXPECT_EQ(r.cmd("original", "R(3):"), shown_chat(3, "コメントあり。\n"));

  // A range in reference reading goes round the comments until a key.
  r.cmd("reference", "Rf(5):");
  pty::type(r.c, "5 to 12\r");
  std::string twice = head("chat", 12) + "\r\n";
  ASSERT_TRUE(pty::wait_for(r.c, twice)) << clean(r.c.out);
  ASSERT_TRUE(pty::wait_for(r.c, twice)) << clean(r.c.out);
  pty::type(r.c, "f");
  r.upto("Rf(");
  std::string rest = r.cmd("", "R(");  // the typed "f" begins the next line
  EXPECT_NE(rest.find("読み込み方向は、FORWARD です。\n"), std::string::npos) << rest;
  EXPECT_EQ(r.bye(), 0);
}

TEST(Read, SearchAndReadTheHits) {
  reader r;
  ASSERT_TRUE(r.join("chat"));
  r.upto("R(0):");
  EXPECT_EQ(r.cmd("search", "R(0):"), BAD);  // no text yet
  r.cmd("search fox", "RS(9):");
  EXPECT_EQ(r.cmd("", "RS(10):"), shown_chat(10));
  EXPECT_EQ(r.cmd("", "RS(25):"), shown_chat(25));
  // Past the last hit the notice, and the topic's last message.
  EXPECT_EQ(r.cmd("", "RS(40):"), "これ以降に検索されたメッセージはありません。\n" + shown_chat(40) + FWD_END);
  EXPECT_EQ(r.cmd("backward", "RSB(40):"), "読み込み方向は、BACKWARD (Search) です。\n");
  EXPECT_EQ(r.cmd("forward", "RS(40):"), "読み込み方向は、FORWARD (Search) です。\n");
  EXPECT_EQ(r.cmd("forward", "R(40):"), "読み込み方向は、FORWARD です。\n");
  // The text is kept: "search" alone repeats it, here from 5 on.
  r.cmd("5", "R(5):");
  r.cmd("search", "RS(9):");
  EXPECT_NE(r.cmd("search nothing", "RS(9):").find("'nothing'は見つかりませんでした。\n"), std::string::npos);
  // A long text is cut at 78 bytes, never inside a double-byte character.
  std::string a39, a40;
  for (int i = 0; i < 39; i++) a39 += "あ";
  a40 = a39 + "あ";
  EXPECT_NE(r.cmd("search " + a39 + "xx", "RS(9):").find("'" + a39 + "'は見つかりませんでした。\n"),
            std::string::npos);
  EXPECT_NE(r.cmd("search x" + a40, "RS(9):").find("'x" + a39.substr(2) + "'は見つかりませんでした。\n"),
            std::string::npos);
  // A broken double-byte character typed becomes the geta mark, as any input
  // without a Shift-JIS form does; it is not dropped.
  struct {
    std::string typed, told;
  } broken[] = {{"'Q\x9E", "'Q〓'"}, {"'\x9E", "'〓'"}, {"fo\x9E\x20x", "'fo〓'"}};
  for (const auto &b : broken)
    EXPECT_NE(r.cmd("search " + b.typed, "RS(9):").find(b.told + "は見つかりませんでした。\n"), std::string::npos)
        << b.told;
  EXPECT_EQ(r.bye(), 0);
}

TEST(Read, TopicsOfTheConference) {
  reader r;
  ASSERT_TRUE(r.join("chat"));
  r.upto("R(0):");
  r.cmd("", "R(1):");
  EXPECT_EQ(r.cmd("topic news", "R(0):"), "lounge/news に参加。3 個のメッセージがあります。\n");
  EXPECT_EQ(r.cmd("", "R(1):"), "==========\n" + head("news", 1) + "\n----------\nnews 1\n");
  // news is the last topic: next goes round to the first, where reading
  // goes on from where it stopped.
  EXPECT_EQ(r.cmd("next", "R(1):"), joined_chat);
  EXPECT_EQ(r.cmd("next", "R(0):"), "lounge/long に参加。2 個のメッセージがあります。\n");
  EXPECT_EQ(r.cmd("topic nosuch", "分科会？"), "分科会は：'chat', 'long', 'misc', 'news'.\n");
  EXPECT_EQ(r.cmd("", "R(1):"), joined_chat);
  EXPECT_EQ(r.cmd("quit", ":"), "");
  EXPECT_EQ(r.bye(), 0);
}

// Standard input from a file: its end answers every question.
TEST(Read, EndOfInputAnswersEveryQuestion) {
  struct {
    const char *input, *topic;
    std::string want;
  } cases[] = {
      // The pager prompt ends the message.
      {"2\n", "long",
       long_line(16) + "\n---- more ---- (cr/sp/esc) \r" + std::string(26, ' ') + "\r" + FWD_END + "R(2):\n"},
      // The confirmation cancels.
      {"say\n", "long", "lounge/long へのメッセージです。\n書き込みますか?。(y/n) >N\n中止します。\nR(0):\n"},
      // The quote question cancels before the editor runs.
      {"comment 1\n", "long", "コメント先を取り込みますか?。(引用文字を入力) >\n中止します。\nR(0):\n"},
  };
  for (const auto &k : cases) {
    reader r;
    r.script("ed", "printf 'text\\n' >> \"$1\"\n");
    pty::write_file(r.dir.file("in.txt"), k.input);
    std::string line = "exec '" + pty::kvar_bin() + "' -T- -Iidx -W80*22 A.LOG lounge/" + k.topic + " <in.txt";
    ASSERT_TRUE(pty::start(r.c, {.argv = {"/bin/sh", "-c", line}, .env = r.env, .dir = r.dir.path}));
    EXPECT_EQ(pty::wait_exit(r.c), 0) << k.input;
    std::string out = clean(pty::output(r.c));
    EXPECT_NE(out.find(k.want), std::string::npos) << out;
    EXPECT_EQ(out.find("line 17"), std::string::npos);
    EXPECT_EQ(r.upload(), "");
  }
}

TEST(Read, ReadingPositionIsKeptForTheNextRun) {
  reader r;
  ASSERT_TRUE(r.join("chat"));
  r.upto("R(0):");
  r.cmd("15", "R(15):");
  r.cmd("quit", ":");
  EXPECT_EQ(r.bye(), 0);

  pty::child again;
  ASSERT_TRUE(pty::start(again, {.argv = {pty::kvar_bin(), "-T-", "-Iidx", "lounge/chat"},
                                 .env = r.env, .dir = r.dir.path}));
  ASSERT_TRUE(pty::wait_for(again, "R(15):"));
  pty::type(again, "\r");
  ASSERT_TRUE(pty::wait_for(again, "R(16):"));
  EXPECT_NE(clean(pty::output(again)).find(shown_chat(16)), std::string::npos);
  pty::type(again, "bye\r");
  EXPECT_EQ(pty::wait_exit(again), 0);
}

TEST(Read, ComposingIntoTheUploadFile) {
  reader r;
  r.script("ed", "printf 'hello\\n' >> \"$1\"\n");
  ASSERT_TRUE(r.join("chat"));
  r.upto("R(0):");
  r.cmd("3", "R(3):");
  const std::string ask = "コメント先を取り込みますか?。(引用文字を入力) >";
  const std::string confirm = "書き込みますか?。(y/n) >";
  EXPECT_EQ(r.cmd("comment", ask), "3番へのコメントです。\n");
  EXPECT_EQ(r.cmd("> ", confirm), "");
  r.key("y");
  EXPECT_EQ(r.upto("R(3):"), "Y\nコメントを追加しました。\n");
  const std::string quoted =
      "join lounge/chat cl com 3\r\n"
      "> ==========\r\n> " + head("chat", 3) + "\r\n> コメントあり。\r\n> ----------\r\n> text of 3\r\n"
      "hello\r\n.\r\na\r\n";
  EXPECT_EQ(r.upload(), quoted);

  // A new message asks for no quotation; a comment quotes nothing without a prefix.
  EXPECT_EQ(r.cmd("say", confirm), "lounge/chat へのメッセージです。\n");
  r.key("Y");
  EXPECT_EQ(r.upto("R(3):"), "Y\nコメントを追加しました。\n");
  r.cmd("comment 12", ask);
  r.cmd("", confirm);
  r.key("x");  // any key but n confirms
  r.upto("R(3):");
  std::string all = quoted + "join lounge/chat cl say\r\nhello\r\n.\r\na\r\n" +
                    "join lounge/chat cl com 12\r\nhello\r\n.\r\na\r\n";
  EXPECT_EQ(r.upload(), all);

  // "n" and "N" cancel; a word that is no number is the next command.
  for (const char *no : {"n", "N"}) {
    r.cmd("say", confirm);
    r.key(no);
    EXPECT_EQ(r.upto("R(3):"), "N\n中止します。\n");
  }
  EXPECT_EQ(r.cmd("comment x", "R(3):"), BAD);
  EXPECT_EQ(r.upload(), all);
  EXPECT_FALSE(pty::file_exists(r.dir.file("~KVAR1.TMP")));

  // An editor that leaves no file: nothing is appended.
  r.script("ed", "rm -f \"$1\"\n");
  r.cmd("say", confirm);
  r.key("y");
  EXPECT_EQ(r.upto("R(3):"), "Y\n~KVAR1.TMP: No such file or directory\n中止します。\n");
  EXPECT_EQ(r.upload(), all);

  // Ctrl-D at the quote question cancels before the editor runs; on a
  // terminal it is one answer, and the session goes on.
  r.script("ed", "printf 'late\\n' >> \"$1\"; echo ran >> ran.txt\n");
  r.cmd("comment", ask);
  pty::send_eof(r.c);
  EXPECT_EQ(r.upto("R(3):"), "\n中止します。\n");
  EXPECT_FALSE(pty::file_exists(r.dir.file("ran.txt")));
  EXPECT_FALSE(pty::file_exists(r.dir.file("~KVAR1.TMP")));
  EXPECT_EQ(r.upload(), all);
  r.cmd("say", confirm);
  r.key("y");
  EXPECT_EQ(r.upto("R(3):"), "Y\nコメントを追加しました。\n");
  EXPECT_EQ(r.upload(), all + "join lounge/chat cl say\r\nlate\r\n.\r\na\r\n");
  EXPECT_EQ(r.bye(), 0);
}

// A temporary directory where the text cannot be begun: the system's reason
// for the create, before anything is typed, and nothing composed.
TEST(Read, ATextThatCannotBeBegunIsToldWithTheReason) {
  reader r;
  r.script("ed", "echo ran >> ran.txt\n");
  pty::write_file(r.dir.file("F"), "a file, not a directory\n");
  pty::set_env(r.env, "TMP=F");
  ASSERT_TRUE(r.join("chat"));
  r.upto("R(0):");
  EXPECT_EQ(r.cmd("say", "R(0):"), "F\\~KVAR1.TMP: Not a directory\n中止します。\n");
  EXPECT_FALSE(pty::file_exists(r.dir.file("ran.txt")));
  EXPECT_FALSE(pty::file_exists(r.dir.file("zelupld")));
  EXPECT_EQ(r.bye(), 1);  // the run says that something asked of it was not done
}

TEST(Read, MarkRequestsMissingMessages) {
  reader r;
  ASSERT_TRUE(r.join("misc"));
  r.upto("R(0):");
  EXPECT_EQ(r.cmd("mark", "R(0):"), "");
  EXPECT_EQ(r.cmd("mark file 12", "R(0):"), "");
  EXPECT_EQ(r.upload(),
            "join lounge/misc\r\nfile 4 to 5\r\nfile 8\r\nq\r\n"
            "join lounge/misc file 12\r\n");
  EXPECT_EQ(r.bye(), 0);
}

TEST(Read, ExternalViewerEditorAndDecoder) {
  reader r;
  r.script("ed", "echo \"ed $*\" >> ed.txt\n");
  r.script("vzed", "echo \"vzed $*\" >> ed.txt\n");
  r.script("ish", "echo \"$(pwd) $*\" > ../ish.txt; cat \"$1\" > ../ished.txt\n");
  mkdir(r.dir.file("down").c_str(), 0755);
  pty::set_env(r.env, "PATH=" + r.dir.path + ":/usr/bin:/bin");
  ASSERT_TRUE(r.join("chat", {"-Ddown"}));
  r.upto("R(0):");
  r.cmd("2", "R(2):");
  // "." shows the message again through the other kind of viewer: cat.
  EXPECT_EQ(r.cmd(".", "R(2):"), shown_chat(2));
  EXPECT_FALSE(pty::file_exists(r.dir.file("~KVAR1.TMP")));

  r.cmd("ish", "R(2):");
  EXPECT_EQ(r.file("ish.txt"), r.dir.path + "/down " + r.dir.path + "/~KVAR1.TMP\n");
  EXPECT_EQ(r.file("ished.txt"), "==========\r\n" + head("chat", 2) + "\r\n----------\r\ntext of 2\r\n");
  EXPECT_FALSE(pty::file_exists(r.dir.file("~KVAR1.TMP")));

  // seek: the line of the message's separator in its log.
  std::string logname = "C:" + r.dir.path + "/A.LOG";
  for (char &ch : logname) ch = ch == '/' ? '\\' : (ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
  EXPECT_EQ(r.cmd("seek", "R(2):"), logname + " : 9 行にメッセージがあります。\n");
  r.cmd("opt -Evzed", "R(2):");
  r.cmd("seek", "R(2):");
  EXPECT_EQ(r.file("ed.txt"), "ed " + r.dir.path + "/A.LOG\nvzed " + r.dir.path + "/A.LOG -9\n");
  EXPECT_EQ(r.bye(), 0);
}

// Where the command processor cannot be started, neither the text viewer
// nor the editor ran: the message is shown by the internal pager, and no
// text is offered for writing, at the first time and at every later one.
TEST(Read, WithoutACommandProcessorNothingPassesUnseenOrUnwritten) {
  reader r;
  r.script("ed", "printf 'hello\\n' >> \"$1\"\n");
  pty::set_env(r.env, "COMSPEC=/nonexistent/sh");
  ASSERT_TRUE(r.join("chat"));
  r.upto("R(0):");
  r.cmd("2", "R(2):");
  EXPECT_EQ(r.cmd(".", "R(2):"), "COMSPEC=/nonexistent/sh: No such file or directory\n" + shown_chat(2));
  EXPECT_EQ(r.cmd(".", "R(2):"), shown_chat(2));
  for (int i = 0; i < 2; i++)
    EXPECT_EQ(r.cmd("say", "R(2):"), "lounge/chat へのメッセージです。\n中止します。\n") << i;
  EXPECT_FALSE(pty::file_exists(r.dir.file("zelupld")));
  EXPECT_FALSE(pty::file_exists(r.dir.file("~KVAR1.TMP")));
  EXPECT_EQ(r.bye(), 0);
}

TEST(Read, OrderReadsTheEditedTopicFileBack) {
  reader r;
  // Reverses the order of the topic lines.
  r.script("ed", "awk '/^#/ { a[n++] = $0; next } { print } END { while (n) print a[--n] }' \"$1\" > t && mv t \"$1\"\n");
  ASSERT_TRUE(r.join("chat"));
  r.upto("R(0):");
  r.cmd("12", "R(12):");
  EXPECT_EQ(r.cmd("order", "R(12):"), "");  // still in chat: no second notice
  // chat is the last topic now: next goes round to news, the first.
  EXPECT_EQ(r.cmd("next", "R(0):"), "lounge/news に参加。3 個のメッセージがあります。\n");
  EXPECT_EQ(r.bye(), 0);
}

// Editing the topic file leaves the reader where he was: direction, search
// hits, reference reading and the history go on after it.
TEST(Read, OrderKeepsTheReadingState) {
  reader r;
  r.script("ed", "true\n");
  ASSERT_TRUE(r.join("chat"));
  r.upto("R(0):");
  r.cmd("search fox", "RS(9):");
  EXPECT_EQ(r.cmd("order", "RS(9):"), "");
  EXPECT_EQ(r.cmd("", "RS(10):"), shown_chat(10));
  EXPECT_EQ(r.cmd("", "RS(25):"), shown_chat(25));  // the hits are still marked
  r.cmd("backward", "RSB(25):");
  EXPECT_EQ(r.cmd("order", "RSB(25):"), "");
  r.cmd("forward", "RS(25):");
  r.cmd("forward", "R(25):");
  r.cmd("3", "R(3):");
  r.cmd("reference", "Rf(5):");
  EXPECT_EQ(r.cmd("order", "Rf(5):"), "");
  EXPECT_EQ(r.cmd("", "Rf(8):"), shown_chat(8, "3 へのコメント。他にも 3 へのコメントあり。\n"));
  EXPECT_EQ(r.cmd("prev", "Rf(5):"), shown_chat(5, "3 へのコメント。他にも 3 へのコメントあり。\n"));
  EXPECT_EQ(r.bye(), 0);
}

// A redirection file that cannot take all of the output is reported with its
// name and the system's reason, and the file it would replace stays as it
// was, so that nobody takes a part for the whole.
TEST(Read, AFailedWriteToARedirectionFileIsReported) {
  reader r;
  pty::write_file(r.dir.file("save.txt"), "kept\n");
  // 4 KB in 512-byte blocks: the index fits, all of chat does not.
  std::vector<std::string> argv = {
      "/bin/sh", "-c", "trap '' XFSZ; ulimit -f 8; exec \"$0\" -T- -Iidx -W80*22 A.LOG lounge/chat",
      pty::kvar_bin()};
  ASSERT_TRUE(pty::start(r.c, {.argv = argv, .env = r.env, .dir = r.dir.path}));
  r.upto("R(0):");
  EXPECT_EQ(r.cmd("all >save.txt", "R(40):"), std::string(FWD_END) + "save.txt: File too large\n");
  EXPECT_EQ(r.file("save.txt"), "kept\n");
  EXPECT_EQ(r.cmd("help >/dev/full", "R(40):"), "/dev/full: No space left on device\n");
  EXPECT_EQ(r.cmd("help >>/dev/full", "R(40):"), "/dev/full: No space left on device\n");
  // A pipe whose text could not be written whole does not run.
  r.script("mark", "cat >piped.txt\n");
  EXPECT_EQ(r.cmd("1 to 40 |./mark", "R(40):"), std::string(FWD_END) + "~KVAR2.TMP: File too large\n");
  EXPECT_FALSE(pty::file_exists(r.dir.file("piped.txt")));
  EXPECT_FALSE(pty::file_exists(r.dir.file("~KVAR2.TMP")));
  EXPECT_EQ(r.bye(), 0);
}

// The copy that the editor is handed cannot be written whole: the report
// names the copy, not the log, which is as it was.
TEST(Read, ACopyForTheEditorThatCannotBeWrittenIsNamed) {
  reader r("UTF-8");
  r.script("ed", "echo ran >> ran.txt\n");
  ASSERT_GT(r.file("A.LOG").size(), 4096u);
  std::vector<std::string> argv = {
      "/bin/sh", "-c", "trap '' XFSZ; ulimit -f 8; exec \"$0\" -T- -Iidx -W80*22 A.LOG lounge/chat",
      pty::kvar_bin()};
  ASSERT_TRUE(pty::start(r.c, {.argv = argv, .env = r.env, .dir = r.dir.path}));
  r.upto("R(0):");
  r.cmd("2", "R(2):");
  std::string s = r.cmd("seek", "R(2):");
  EXPECT_NE(s.find("~KVAR3.TMP: File too large\n"), std::string::npos) << s;
  EXPECT_EQ(s.find("A.LOG: File too large"), std::string::npos) << s;
  EXPECT_FALSE(pty::file_exists(r.dir.file("ran.txt")));
  EXPECT_FALSE(pty::file_exists(r.dir.file("~KVAR3.TMP")));
  EXPECT_EQ(r.bye(), 0);
}

// A Ctrl-Z in a message's "-" line ends the log's text there: the message
// has no text, and a search finds none of what lies behind the Ctrl-Z.
TEST(Read, ACtrlZInTheDashLineEndsTheText) {
  reader r;
  std::string log = "==========\r\n" + head("zed", 1) + "\r\n--\x1a\r\n";
  for (int i = 0; i < 4000; i++) log += "later line " + std::to_string(i) + " of the capture\r\n";
  pty::write_file(r.dir.file("Z.LOG"), log);
  ASSERT_TRUE(r.start({"Z.LOG", "lounge/zed"}));
  r.upto("R(0):");
  r.cmd("1 >one.txt", "R(1):");
  EXPECT_EQ(r.file("one.txt"), "==========\r\n" + head("zed", 1) + "\r\n----------\r\n");
  EXPECT_NE(r.cmd("search later", "R(1):").find("'later'は見つかりませんでした。\n"), std::string::npos);
  EXPECT_EQ(r.bye(), 0);
}

// The table keeps a log under the log directory without it: a later run
// with no -L looks for it elsewhere, and says that the name is one under
// the log directory, and which one the table was saved with.
TEST(Read, AMissingLogNamedUnderTheLogDirectorySaysWhichOne) {
  reader r;
  mkdir(r.dir.file("logs").c_str(), 0755);
  ASSERT_EQ(rename(r.dir.file("A.LOG").c_str(), r.dir.file("logs/A.LOG").c_str()), 0);
  std::string logdir = "C:" + r.dir.path + "/LOGS/";
  for (char &ch : logdir) ch = ch == '/' ? '\\' : (ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
  {
    pty::child c;
    ASSERT_TRUE(pty::start(c, {.argv = {pty::kvar_bin(), "-T-", "-Iidx", "-Q", "-L" + logdir, "logs\\A.LOG"},
                               .env = r.env, .dir = r.dir.path}));
    ASSERT_EQ(pty::wait_exit(c), 0) << c.out;
  }
  ASSERT_TRUE(r.start({"lounge/chat"}));
  r.upto("R(0):");
  EXPECT_EQ(r.cmd("1", "R(1):"), "A.LOG: No such file or directory (ログディレクトリ -L からの名前です。ログの表は -L" +
                                     logdir + " で保存されました)\n1 番というメッセージはありません。\n");
  EXPECT_EQ(r.bye(), 0);
}

TEST(Read, HelpText) {
  reader r;
  ASSERT_TRUE(r.join("chat"));
  r.upto("R(0):");
  r.cmd("help >h.txt", "R(0):");
  std::string h = r.file("h.txt");
  const std::string first = "[<リターン>] ・・・・・・・・ 次のメッセージを表示します。\r\n";
  const std::string last = "SEEk・・・・・・・・・・・・・今読んだメッセージのログを開きます。\r\n";
  EXPECT_EQ(h.substr(0, first.size()), first);
  EXPECT_NE(h.find("を読\r\n　　　　　　　　　　　　　　　みます。\r\nQuit"), std::string::npos);
  ASSERT_GE(h.size(), last.size());
  EXPECT_EQ(h.substr(h.size() - last.size()), last);
  size_t lines = 0;
  for (char ch : h) lines += ch == '\n';
  EXPECT_EQ(lines, 23u);
  EXPECT_EQ(r.bye(), 0);
}

TEST(Read, Utf8TerminalShowsTheTextsConverted) {
  reader r("UTF-8");
  ASSERT_TRUE(r.join("chat"));
  EXPECT_NE(r.upto("R(0):").find(pty::to_utf8(joined_chat)), std::string::npos);
  EXPECT_EQ(r.cmd("", "R(1):"), pty::to_utf8(shown_chat(1)));
  EXPECT_EQ(r.bye(), 0);
}

// Every message of a generated capture comes out whole, in order, long lines
// and lines that come close to ending a text included.
TEST(Read, GeneratedCaptureReadsBackWhole) {
  reader r;
  std::string cmd = "'" + pty::mklog_bin() + "' -s 5 -n 300 -c 1 -t 1 -B 0 -o '" + r.dir.file("G.LOG") +
                    "' -m '" + r.dir.file("G.MAN") + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  ASSERT_TRUE(r.start({"G.LOG", "lounge/chat"}));
  r.upto("に参加。");
  r.upto("):");
  r.cmd("all >all.txt", "):");
  EXPECT_EQ(r.bye(), 0);

  std::map<int, long> want;  // number -> size of its text
  std::istringstream man(r.file("G.MAN"));
  std::string room;
  int no, orig;
  std::string author;
  long size, pos;
  while (man >> room >> no >> orig >> author >> size >> pos) want[no] = size;
  ASSERT_EQ(want.size(), 300u);

  std::string all = r.file("all.txt");
  std::map<int, long> got;
  std::vector<int> order;
  int cur = 0;
  bool text = false;
  std::istringstream in(all);
  for (std::string line; std::getline(in, line);) {
    ASSERT_FALSE(line.empty() || line.back() != '\r') << "every line ends with CR LF";
    line.pop_back();
    if (line == "==========") {
      text = false;
      cur = -1;
      continue;
    }
    if (cur < 0) {
      cur = atoi(line.c_str() + line.find(' ') + 1);
      order.push_back(cur);
      got[cur] = 0;
      continue;
    }
    if (!text) {
      text = line == "----------";
      continue;
    }
    got[cur] += static_cast<long>(line.size()) + 1;
  }
  std::vector<int> sorted;
  for (auto &[n, s] : want) sorted.push_back(n);
  EXPECT_EQ(order, sorted);
  EXPECT_EQ(got, want);
}

}  // namespace

namespace {

// A cursor or paging key at a question that reads one key is taken whole:
// its scan code must not stop the next range or answer the next question.
TEST(Keys, CursorKeysAtQuestionsAreReadWhole) {
  reader r;
  r.script("ed", "printf 'hello\\n' >> \"$1\"\n");
  ASSERT_TRUE(r.join("long"));
  r.upto("R(0):");
  pty::type(r.c, "2\r");
  r.upto("---- more ---- (cr/sp/esc) ");
  r.key(std::string(pty::key_bytes(pty::key::pagedown)));  // ends the message
  r.upto("R(2):");
  pty::type(r.c, "1 to 2\r");
  std::string shown = r.upto("---- more ---- (cr/sp/esc) ");
  r.key("\x1b");
  shown += r.upto("R(2):");
  EXPECT_EQ(numbers(shown, "long"), span(1, 2)) << "the range ran to its end";

  const std::string confirm = "書き込みますか?。(y/n) >";
  r.cmd("say", confirm);
  r.key(std::string(pty::key_bytes(pty::key::down)));  // any key but n confirms
  r.upto("R(2):");
  r.cmd("say", confirm);
  r.key("n");  // the question waited for this answer
  EXPECT_EQ(r.upto("R(2):"), "N\n中止します。\n");
  EXPECT_EQ(r.upload(), "join lounge/long cl say\r\nhello\r\n.\r\na\r\n");
  EXPECT_EQ(r.bye(), 0);
}

// Lines typed or pasted ahead of a command are the next commands, not keys
// that stop it: the search and the range run whole, and the next line is
// read intact at the next prompt.
TEST(Keys, LinesTypedAheadWaitForTheNextPrompt) {
  reader r;
  ASSERT_TRUE(r.join("chat"));
  r.upto("R(0):");
  pty::type(r.c, "search fox\rsearch red\r");
  std::string first = r.upto("RS(9):");
  std::string second = r.upto("RS(9):");
  EXPECT_EQ(first.find("見つかりませんでした"), std::string::npos) << first;
  EXPECT_NE(second.find("search red"), std::string::npos) << second;
  EXPECT_EQ(second.find("見つかりませんでした"), std::string::npos) << second;
  r.cmd("forward", "R(9):");
  pty::type(r.c, "1 to 40 >all.txt\rfirst\r");
  r.upto("R(40):");
  r.upto("R(1):");
  EXPECT_EQ(numbers(clean(r.file("all.txt"))), span(1, 40));
  EXPECT_EQ(r.bye(), 0);
}

// A Ctrl-C drops what was typed before it, as the terminal itself does:
// lines pasted ahead of the command it stops do not run after it, whether
// it came as a key at the pager or as the signal during the work.
TEST(Keys, CtrlCDropsTheLinesTypedAhead) {
  reader r;
  ASSERT_TRUE(r.join("long"));
  r.upto("R(0):");
  const std::string more = "---- more ---- (cr/sp/esc) ";
  for (bool as_key : {true, false}) {
    pty::type(r.c, "2\r1\r");
    r.upto(more);
    if (as_key) r.key("\x03");
    else pty::send_signal(r.c, SIGINT);
    r.upto("R(2):");
    // The next line typed is the next command: "1" did not run before it.
    std::string s = r.cmd("forward", "R(2):");
    EXPECT_EQ(s, "読み込み方向は、FORWARD です。\n") << as_key;
  }
  EXPECT_EQ(r.bye(), 0);
}

// Lines of a script on standard input are commands, never keys that stop
// a range or a search.
TEST(Keys, AScriptOnStandardInputIsCommandsNotKeys) {
  reader r;
  pty::write_file(r.dir.file("script"), "1 to 40 >f.txt\nsearch fox\nbackward\nbye\n");
  std::string cmd = "exec '" + pty::kvar_bin() + "' -T- -Iidx -W80*22 A.LOG lounge/chat < script";
  ASSERT_TRUE(pty::start(r.c, {.argv = {"/bin/sh", "-c", cmd}, .env = r.env, .dir = r.dir.path}));
  EXPECT_EQ(pty::wait_exit(r.c), 0);
  EXPECT_EQ(numbers(clean(r.file("f.txt"))), span(1, 40));
  std::string out = clean(pty::output(r.c));
  EXPECT_NE(out.find("読み込み方向は、BACKWARD (Search) です。\n"), std::string::npos) << out;
  EXPECT_FALSE(pty::file_exists(r.dir.file(".kvar_history"))) << "script lines are no typed history";
}

// Reference reading goes round the comments until a key; a script presses
// none, so there a range ends once every comment has been shown.
TEST(Keys, AScriptReadsACommentChainRoundOnce) {
  reader r;
  pty::write_file(r.dir.file("script"), "3\nre\nall >loop.txt\n5 to 40 >>loop.txt\nbye\n");
  std::string cmd = "exec '" + pty::kvar_bin() + "' -T- -Iidx -W80*22 A.LOG lounge/chat < script";
  ASSERT_TRUE(pty::start(r.c, {.argv = {"/bin/sh", "-c", cmd}, .env = r.env, .dir = r.dir.path}));
  EXPECT_EQ(pty::wait_exit(r.c), 0);
  EXPECT_EQ(numbers(clean(r.file("loop.txt"))), (std::vector<int>{5, 8, 12, 5, 8, 12}));
}

}  // namespace
