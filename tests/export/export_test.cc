// kvarexport as a user runs it: on an index that the real kvar made from
// generated and hand-written captures, read back by real readers: Python's
// mailbox and email parsers, mutt in a pseudo-terminal, and headless
// Chromium.  Tests that need one of those report themselves skipped when it
// is missing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <kvarversion.h>

#include "need.h"
#include "pty.h"

namespace fs = std::filesystem;

namespace {

std::string U(const char8_t *s) { return reinterpret_cast<const char *>(s); }

std::string here() { return fs::path(__FILE__).parent_path().string(); }
std::string bindir() { return fs::read_symlink("/proc/self/exe").parent_path().string(); }
std::string kvarexport() { return bindir() + "/kvarexport"; }
// A file of the npm packages that .ci/run puts in the build directory (this
// one, or build/ of the source tree for the other builds), or "".
std::string npm(const std::string &rel) {
  const char *src = std::getenv("KVAR_SOURCE");
  for (std::string dir : {bindir(), src ? std::string(src) + "/build" : std::string()}) {
    std::string path = dir + "/npm/node_modules/" + rel;
    if (!dir.empty() && fs::exists(path)) return path;
  }
  return "";
}

// npm packages that a test cannot do without: missing, the test is skipped,
// but under CI it fails, naming what to install.
#define NEED_NPM(path, package)                                                           \
  do {                                                                                    \
    if ((path).empty()) {                                                                 \
      if (need::ci()) FAIL() << (package) << " is missing: .ci/run installs it from npm";  \
      GTEST_SKIP() << (package) << " is not installed (npm, into the build directory)";   \
    }                                                                                     \
  } while (0)

using result = pty::ran;

// Runs a command line in dir with the test's environment.
result sh(const std::string &dir, const std::string &cmd, const std::string &input = "") {
  return pty::shell(dir, cmd, input);
}

// A host directory as kvar names it: drive C:, backslashes, upper case.
std::string dosdir(const std::string &path) {
  std::string s = "C:";
  for (char c : path) s += c == '/' ? '\\' : (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  return s + "\\";
}

// A message as the service shows it; the date goes up a minute per number so
// that readers sorting by date keep the numbers' order.
std::string msg(const std::string &room, int n, const std::string &author, int orig,
                const std::string &text) {
  std::string s = "==========\r\n" + room + " " + std::to_string(n) + ", " + author +
                  "  Size: " + std::to_string(text.size()) + " bytes, Fri Jan 12 09:" +
                  (n % 60 < 10 ? "0" : "") + std::to_string(n % 60) + ":00 2001\r\n";
  if (orig) s += std::to_string(orig) + " へのコメント。\r\n";
  return s + "----------\r\n" + text + "R:\r\n";
}

// lounge/chat: 10 with comments 12 and 15, 13 on 12; 21 on 20, which was
// never captured, and 22 on 21; 23 with an empty text.  The board of lounge
// and tech/dos hold one message each.
std::string handmade() {
  std::string s = "ATZ\r\nCONNECT 2400\r\n";
  s += msg("lounge/chat", 10, "taro", 0, "root text\r\n");
  s += msg("lounge/chat", 12, "hana", 10, "From here on\r\n>From there\r\n");
  // Both codes of two characters the PC had twice, half-width kana and a
  // user-defined character.
  s += msg("lounge/chat", 13, "jiro", 12, "deeper \x87\x90\x81\xE0 \xED\x40\xFA\x5C ｺﾝﾆﾁﾊ \xF0\x40\r\n");
  s += msg("lounge/chat", 15, "ken", 10, "<script>alert(1)</script> & \"q\" 'a' <b>b</b>\r\n");
  s += msg("lounge/chat", 21, "ken", 20, "comment on a message never captured\r\n");
  s += msg("lounge/chat", 22, "taro", 21, "second level under the gap\r\n");
  s += msg("lounge/chat", 23, "aki", 0, "");
  s += "==========\r\nlounge/** 掲示板 ** #3, Ken Ito, 11 bytes, Sun Jun  9 11:54:21 1996\r\n"
       "----------\r\nboard text\r\nR:\r\n";
  s += msg("tech/dos", 5, "taro", 0, "dos text\r\n");
  return s + ":bye\r\nNO CARRIER\r\n";
}

// Every file under dir with its bytes and modification time.
std::map<std::string, std::string> snapshot(const std::string &dir) {
  std::map<std::string, std::string> m;
  for (const auto &e : fs::recursive_directory_iterator(dir)) {
    struct stat st;
    stat(e.path().c_str(), &st);
    m[e.path().string()] = pty::read_file(e.path().string()) + "@" + std::to_string(st.st_mtim.tv_sec) +
                           "." + std::to_string(st.st_mtim.tv_nsec);
  }
  return m;
}

// A directory with a scanned capture.
struct indexed {
  pty::tmpdir d;
  std::string log = "A.LOG", man;

  // The hand-made capture.
  indexed() { write(handmade()); }
  // A generated one: mklog options.
  explicit indexed(const std::string &mklog) {
    man = "A.MAN";
    result r = sh(d.path, pty::quote(pty::mklog_bin()) + " " + mklog + " -o A.LOG -m A.MAN");
    EXPECT_EQ(r.status, 0) << r.err;
    scan();
  }
  void write(const std::string &capture) {
    pty::write_file(d.file(log), capture);
    scan();
  }
  void scan() {
    result r = sh(d.path, pty::quote(pty::kvar_bin()) + " -Q -T- -Iidx " + log);
    EXPECT_EQ(r.status, 0) << r.err;
  }
  result exportto(const std::string &args) { return sh(d.path, pty::quote(kvarexport()) + " -Iidx " + args); }
  std::string file(const std::string &rel) { return pty::read_file(d.file(rel)); }
};

int number_after(const std::string &text, const std::string &before) {
  size_t at = text.find(before);
  return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + before.size());
}

// The summary's count of characters written as the geta mark.
long getas(const std::string &err) {
  size_t at = err.find(" characters without a Unicode form");
  if (at == std::string::npos) return -1;
  size_t from = err.rfind('\n', at);
  return std::atol(err.c_str() + (from == std::string::npos ? 0 : from + 1));
}

// ---------------------------------------------------------------------------

TEST(ExportMbox, PythonReadsEveryMessageBack) {
  NEED_TOOL("python3", "python3");
  // Comment chains, never-captured originals (mklog leaves some out),
  // bulletin boards, Japanese and half-width text and both codes of
  // characters the PC had twice.
  indexed x("-s 5 -n 500 -c 2 -t 3 -B 2 -p 40 -x 20");
  auto before = snapshot(x.d.file("IDX"));
  result r = x.exportto("-o out");
  EXPECT_EQ(r.status, 0) << r.err;
  result c = sh(x.d.path, "python3 " + pty::quote(here() + "/check_mbox.py") + " A.LOG A.MAN out");
  ASSERT_EQ(c.status, 0) << c.out << c.err;
  EXPECT_EQ(number_after(c.out, "messages "), 500);
  EXPECT_EQ(getas(r.err), number_after(c.out, "geta ")) << r.err;
  EXPECT_GT(getas(r.err), 0);
  EXPECT_NE(r.err.find(" topics, 500 messages written"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("0 messages skipped"), std::string::npos) << r.err;

  // The index directory is only read, and a second export is the same
  // bytes: ids and everything else come from the index and the logs alone.
  EXPECT_EQ(snapshot(x.d.file("IDX")), before);
  ASSERT_EQ(x.exportto("-o again").status, 0);
  for (const auto &e : fs::recursive_directory_iterator(x.d.file("out"))) {
    std::string rel = fs::relative(e.path(), x.d.file("out")).string();
    EXPECT_EQ(pty::read_file(e.path().string()), x.file("again/" + rel)) << rel;
  }
}

TEST(ExportMbox, HeadersQuotingAndTextAsBytes) {
  indexed x;
  result r = x.exportto("-o out");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(x.file("out/tech/dos.mbox"),
            "From taro@kvar.invalid Fri Jan 12 09:05:00 2001\n"
            "From: taro <taro@kvar.invalid>\n"
            "Date: Fri, 12 Jan 2001 09:05:00 +0900\n"
            "Subject: tech/dos #5 dos text\n"
            "Message-ID: <5.dos.tech@kvar.invalid>\n"
            "X-Kvar-Header: tech/dos 5, taro  Size: 10 bytes, Fri Jan 12 09:05:00 2001\n"
            "MIME-Version: 1.0\n"
            "Content-Type: text/plain; charset=UTF-8\n"
            "Content-Transfer-Encoding: 8bit\n"
            "\n"
            "dos text\n"
            "\n");
  std::string chat = x.file("out/lounge/chat.mbox");
  // mboxrd: every ">"*"From " line of a text gets one ">" more.
  EXPECT_NE(chat.find("\n\n>From here on\n>>From there\n\n"), std::string::npos) << chat;
  // Both codes of one character give one character; the user-defined one
  // has none and is counted.
  EXPECT_NE(chat.find(U(u8"\n\ndeeper ≒≒ 纊纊 ｺﾝﾆﾁﾊ 〓\n\n")), std::string::npos) << chat;
  EXPECT_EQ(getas(r.err), 1) << r.err;
  // A comment on a message never captured names it, and so does the next
  // one down the chain, so that a threaded reader shows the gap.
  EXPECT_NE(chat.find("Message-ID: <22.chat.lounge@kvar.invalid>\n"
                      "In-Reply-To: <21.chat.lounge@kvar.invalid>\n"
                      "References: <20.chat.lounge@kvar.invalid>\n <21.chat.lounge@kvar.invalid>\n"),
            std::string::npos)
      << chat;
  // An empty text is still a message; a board's author keeps its blank.
  EXPECT_NE(chat.find("Subject: lounge/chat #23\nMessage-ID: <23.chat.lounge@kvar.invalid>\n"),
            std::string::npos);
  std::string board = x.file("out/lounge/bulletin.old.mbox");
  EXPECT_NE(board.find("From: Ken Ito <Ken=20Ito@kvar.invalid>\n"), std::string::npos) << board;
  EXPECT_NE(board.find("Message-ID: <3.bulletin=2Eold.lounge@kvar.invalid>\n"), std::string::npos);
  EXPECT_NE(board.find("Date: Sun, 9 Jun 1996 11:54:21 +0900\n"), std::string::npos);
  EXPECT_NE(board.find("Subject: lounge/bulletin.old #3 board text\n"), std::string::npos);

  // Another zone, and a subject that needs encoded words, read back.
  ASSERT_EQ(x.exportto("--zone=-0530 -o west").status, 0);
  EXPECT_NE(x.file("west/tech/dos.mbox").find("Date: Fri, 12 Jan 2001 09:05:00 -0530\n"), std::string::npos);
  if (!need::tool("python3", "python3")) return;
  std::string py =
      "import mailbox,email,email.policy\n"
      "b=mailbox.mbox('out/lounge/chat.mbox',factory=lambda f:email.message_from_binary_file(f,policy=email.policy.default))\n"
      "m=[x for x in b if x['Message-ID'].startswith('<13.')][0]\n"
      "print(m['Subject'])\n";
  pty::write_file(x.d.file("subject.py"), py);
  result s = sh(x.d.path, "python3 subject.py");
  EXPECT_EQ(s.out, U(u8"lounge/chat #13 deeper ≒≒ 纊纊 ｺﾝﾆﾁﾊ 〓\n")) << s.err;
}

// A message with its own header line: date as the service wrote it.
std::string dated(const std::string &room, int n, int orig, const std::string &date, const std::string &text) {
  std::string s = "==========\r\n" + room + " " + std::to_string(n) + ", taro  Size: " + std::to_string(text.size()) +
                  " bytes, " + date + "\r\n";
  if (orig) s += std::to_string(orig) + " へのコメント。\r\n";
  return s + "----------\r\n" + text + "R:\r\n";
}

// What mail asks of a message that the service never held to it: a line
// longer than a mail line, control characters, a NUL byte, a comment on
// itself, a loop of two, dates no calendar has.  Every one is read back by
// Python as the text the capture holds.
TEST(ExportMbox, MailStandardsForWhatTheServiceLetThrough) {
  indexed x;
  std::string longline = std::string(700, 'a') + " From ＡＢ" + std::string(600, 'b');
  std::string m;
  m += dated("tech/odd", 1, 0, "Fri Jan 12 09:05:00 2001", "From the start\r\n" + longline + "\r\n>From x \r\n");
  m += dated("tech/odd", 2, 0, "Fri Jan 12 09:06:00 2001", "\x1b[31mred\x1b[m and\rback\x08\r\nnext\r\n");
  m += dated("tech/odd", 3, 0, "Fri Jan 12 09:07:00 2001", std::string("before\0after\r\nnext line\r\n", 25));
  m += dated("tech/odd", 4, 4, "Fri Jan 12 09:08:00 2001", "on itself\r\n");
  m += dated("tech/odd", 5, 6, "Fri Jan 12 09:09:00 2001", "loop one\r\n");
  m += dated("tech/odd", 6, 5, "Fri Jan 12 09:10:00 2001", "loop two\r\n");
  m += dated("tech/odd", 7, 0, "Fri Xyz 12 09:11:00 2001", "no month\r\n");
  m += dated("tech/odd", 8, 0, "Tue Apr 31 09:12:00 2001", "no such day\r\n");
  m += dated("tech/odd", 9, 0, "Fri Jan 12 09:13:00 2001",
             "a subject that is long enough to be folded in two at a blank\r\n");
  x.log = "B.LOG";
  x.write(m);
  result r = x.exportto("-o out tech/odd");
  ASSERT_EQ(r.status, 0) << r.err;
  // As the display shows it: the NUL ends what is kept of its line, whose
  // end stays; the NUL and "after" are counted.
  EXPECT_NE(r.err.find("6 bytes left out of the texts, each from a NUL byte to its line end."), std::string::npos)
      << r.err;
  std::string box = x.file("out/tech/odd.mbox");
  // The lines as mail has them: none too long, no CR, header lines folded,
  // the control characters of a header shown.
  size_t from = 0;
  for (size_t nl; (nl = box.find('\n', from)) != std::string::npos; from = nl + 1) {
    std::string line = box.substr(from, nl - from);
    EXPECT_LE(line.size(), 998u);
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    if (line.rfind("Subject: ", 0) == 0 || line.rfind("X-Kvar-Header: ", 0) == 0 || line.rfind(" ", 0) == 0) {
      EXPECT_LE(line.size(), 78u) << line;
      EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    }
  }
  for (const char *want : {"Message-ID: <4.odd.tech@kvar.invalid>\nX-Kvar-Header:",
                           "In-Reply-To: <6.odd.tech@kvar.invalid>\nReferences: <6.odd.tech@kvar.invalid>\nX-Kvar",
                           "In-Reply-To: <5.odd.tech@kvar.invalid>\nReferences: <5.odd.tech@kvar.invalid>\nX-Kvar",
                           "X-Kvar-Header: tech/odd 7, taro  Size: 10 bytes, Fri Xyz 12 09:11:00 2001\nX-Kvar-Date: guessed\n",
                           "X-Kvar-Header: tech/odd 8, taro  Size: 13 bytes, Tue Apr 31 09:12:00 2001\nX-Kvar-Date: guessed\n",
                           "Content-Transfer-Encoding: quoted-printable\n\n=46rom the start\n"})
    EXPECT_NE(box.find(want), std::string::npos) << want << "\n" << box;
  EXPECT_EQ(box.find("X-Kvar-Date: guessed\n", box.find("<9.odd")), std::string::npos);

  // The web pages say the same: no comment on itself, the guessed dates
  // marked, the rest of the line from the NUL byte left out.
  ASSERT_EQ(x.exportto("-f html -o site tech/odd").status, 0);
  std::string page = x.file("site/tech/odd/1.html");
  auto article = [&](int n) {
    size_t at = page.find("<article id=\"m" + std::to_string(n) + "\"");
    return at == std::string::npos ? std::string() : page.substr(at, page.find("</article>", at) - at);
  };
  std::string guess = U(u8"(日付は推定)"), comment = U(u8"へのコメントです");
  EXPECT_EQ(article(4).find(comment), std::string::npos) << article(4);
  EXPECT_NE(article(5).find(U(u8"これは <a href=\"#m6\">#6</a> へのコメントです")), std::string::npos) << article(5);
  EXPECT_NE(article(7).find(guess), std::string::npos) << article(7);
  EXPECT_NE(article(8).find(guess), std::string::npos) << article(8);
  EXPECT_EQ(article(9).find(guess), std::string::npos) << article(9);
  EXPECT_NE(article(3).find("<pre>\nbefore\nnext line\n</pre>"), std::string::npos) << article(3);
  if (!need::tool("python3", "python3")) return;
  std::string py =
      "import mailbox,email,email.policy,sys\n"
      "b=mailbox.mbox('out/tech/odd.mbox',factory=lambda f:email.message_from_binary_file(f,policy=email.policy.default))\n"
      "for m in b: print(repr((str(m['Subject']),m.get_content())))\n";
  pty::write_file(x.d.file("odd.py"), py);
  result s = sh(x.d.path, "python3 odd.py");
  ASSERT_EQ(s.status, 0) << s.err;
  std::string cr = U(u8"\u240D"), esc = U(u8"\u241B");
  EXPECT_EQ(s.out,
            "('tech/odd #1 From the start', 'From the start\\n" + std::string(700, 'a') + U(u8" From ＡＢ") +
                std::string(600, 'b') + "\\n>From x \\n')\n"
            "('tech/odd #2 " + esc + "[31mred" + esc + "[m and" + cr + U(u8"back\u2408', '\\x1b[31mred\\x1b[m and") + cr +
            "back\\x08\\nnext\\n')\n"
            "('tech/odd #3 before', 'before\\nnext line\\n')\n"
            "('tech/odd #4 on itself', 'on itself\\n')\n"
            "('tech/odd #5 loop one', 'loop one\\n')\n"
            "('tech/odd #6 loop two', 'loop two\\n')\n"
            "('tech/odd #7 no month', 'no month\\n')\n"
            "('tech/odd #8 no such day', 'no such day\\n')\n"
            "('tech/odd #9 a subject that is long enough to be folded in two at a blank', 'a subject that is long enough to be folded in two at a blank\\n')\n");
}

// ---------------------------------------------------------------------------
// The comment trees, as kvar's own browser, mutt and a web browser show them.

struct row {
  int no, depth;
  bool operator==(const row &o) const { return no == o.no && depth == o.depth; }
};
std::ostream &operator<<(std::ostream &o, const row &r) { return o << "#" << r.no << "@" << r.depth; }

// The tree that kvar's browser draws around message n of lounge/chat: each
// row is two columns of lines per depth, then the number.
std::vector<row> browser(indexed &x, int n) {
  pty::child c;
  std::vector<std::string> env = pty::raw_env(x.d.path);
  EXPECT_TRUE(pty::start(c, {.argv = {pty::kvar_bin(), "-T-", "-Iidx", "-W80*22", "lounge/chat"},
                             .env = env, .dir = x.d.path}));
  EXPECT_TRUE(pty::wait_for(c, "):"));
  pty::type(c, std::to_string(n) + "\r");
  EXPECT_TRUE(pty::wait_for(c, "R(" + std::to_string(n) + "):"));
  pty::type(c, "tree\r");
  EXPECT_TRUE(pty::wait_for(c, "\x1b[7m"));
  pty::drain(c, 300);
  std::vector<row> rows;
  for (const std::string &l : pty::screen(c, true)) {
    size_t d = l.find_first_of("0123456789");
    if (l.empty() || d == std::string::npos) continue;
    rows.push_back({std::atoi(l.c_str() + d), static_cast<int>(d / 2)});
  }
  pty::type(c, "q");
  pty::wait_for(c, "):");
  pty::type(c, "bye\r");
  pty::wait_exit(c);
  return rows;
}

TEST(ExportTree, MuttThreadsAsTheBrowserDraws) {
  NEED_TOOL("mutt", "mutt");
  indexed x;
  ASSERT_EQ(x.exportto("-o out").status, 0);
  std::vector<row> want = browser(x, 13), gap = browser(x, 22);
  ASSERT_EQ(want, (std::vector<row>{{10, 0}, {12, 1}, {13, 2}, {15, 1}}));
  ASSERT_EQ(gap, (std::vector<row>{{20, 0}, {21, 1}, {22, 2}}));

  fs::create_directory(x.d.file("Mail"));
  pty::child c;
  std::vector<std::string> env = pty::clean_env(x.d.path);
  ASSERT_TRUE(pty::start(c, {.argv = {"mutt", "-n", "-F", "/dev/null", "-R", "-e",
                                      "set sort=threads ascii_chars=yes hide_missing=no "
                                      "hide_top_missing=no",
                                      "-f", x.d.file("out/lounge/chat.mbox")},
                             .env = env, .dir = x.d.path, .cols = 100}));
  ASSERT_TRUE(pty::wait_for(c, "Msgs:7"));
  pty::drain(c, 300);
  // "|->", "| `->", "?->" (a parent that is missing): two columns a depth.
  std::vector<row> got;
  for (const std::string &l : pty::screen(c, false)) {
    size_t s = l.find("lounge/chat #"), p = l.find(") ");
    if (s == std::string::npos || p == std::string::npos) continue;
    int depth = (static_cast<int>(s - (p + 2)) - 1) / 2;
    got.push_back({std::atoi(l.c_str() + s + 13), depth});
  }
  pty::type(c, "q");
  pty::wait_exit(c);
  // mutt has no row for the missing top, whose comments it draws one deeper.
  std::vector<row> all = want;
  for (const row &r : gap)
    if (r.no != 20) all.push_back(r);
  all.push_back({23, 0});
  EXPECT_EQ(got, all) << pty::join(pty::screen(c, false));
}

// A Python script's start that puts in dom the page argv[2] as Chromium
// (argv[1]) built it.
std::string dom_script() {
  return "import subprocess,sys,os,tempfile\n"
         "c=[sys.argv[1],'--headless','--disable-gpu','--disable-quic','--no-first-run',\n"
         "   '--disable-background-networking','--disable-component-update','--disable-sync',\n"
         "   '--user-data-dir='+tempfile.mkdtemp()]+(['--no-sandbox'] if os.geteuid()==0 else [])\n"
         "dom=subprocess.run(c+['--dump-dom','file://'+os.path.abspath(sys.argv[2])],capture_output=True).stdout.decode()\n";
}

TEST(ExportTree, WebPagesNestTheBrowsersTree) {
  NEED_TOOL("python3", "python3");
  NEED_TOOL("chromium", "chromium");
  indexed x;
  ASSERT_EQ(x.exportto("-f html -o site").status, 0);
  std::vector<row> want = browser(x, 13), gap = browser(x, 22);
  // The list entries of the tree page, with the depth of their nesting, as
  // Chromium built the page.
  std::string py = dom_script() +
      "import html.parser\n"
      "class P(html.parser.HTMLParser):\n"
      "  depth=-1\n"
      "  def handle_starttag(s,t,a):\n"
      "    a=dict(a)\n"
      "    if t=='ul': s.depth+=1\n"
      "    if t=='li' and a.get('id','').startswith('e'): print(a['id'][1:],s.depth)\n"
      "  def handle_endtag(s,t):\n"
      "    if t=='ul': s.depth-=1\n"
      "P().feed(dom)\n";
  pty::write_file(x.d.file("tree.py"), py);
  result r = sh(x.d.path, "python3 tree.py " + pty::quote("/usr/bin/chromium") + " site/lounge/chat/index.html");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<row> got;
  int no, depth, used;
  for (const char *p = r.out.c_str(); sscanf(p, "%d %d\n%n", &no, &depth, &used) == 2; p += used)
    got.push_back({no, depth});
  std::vector<row> all = want;
  all.insert(all.end(), gap.begin(), gap.end());
  all.push_back({23, 0});
  EXPECT_EQ(got, all) << r.out;
}

// ---------------------------------------------------------------------------

TEST(ExportHtml, ChromiumLoadsEveryPageAndEveryLinkLands) {
  NEED_TOOL("python3", "python3");
  NEED_TOOL("chromium", "chromium");
  indexed x("-s 9 -n 450 -c 2 -t 2 -B 1 -p 40 -x 20");
  auto before = snapshot(x.d.file("IDX"));
  result r = x.exportto("-f html -o site");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(snapshot(x.d.file("IDX")), before);
  // The screenshot stays in the build directory for a person to look at.
  std::string shots = bindir() + "/test-output";
  fs::create_directories(shots);
  std::string png = shots + "/export-topic-page.png";
  fs::remove(png);
  result c = sh(x.d.path, "python3 " + pty::quote(here() + "/check_site.py") + " site " + pty::quote("/usr/bin/chromium") +
                              " --log A.LOG --manifest A.MAN --screenshot lounge/chat/index.html " + pty::quote(png));
  EXPECT_EQ(c.status, 0) << c.out << c.err;
  EXPECT_TRUE(fs::exists(png));
  // Every page of it, thread pages and the search page too, to the W3C validator.
  std::string vnu = npm("vnu-jar/build/dist/vnu.jar");
  if (need::tool("java", "default-jre-headless")) {
    NEED_NPM(vnu, "vnu-jar");
    result v = sh(x.d.path, "python3 " + pty::quote(here() + "/check_pages.py") + " site --vnu " + pty::quote(vnu));
    EXPECT_EQ(v.status, 0) << v.out << v.err;
  }
  std::cout << "screenshot of a topic page: " << png << "\n";
}

TEST(ExportHtml, MessageTextIsTextNeverMarkup) {
  indexed x;
  ASSERT_EQ(x.exportto("-f html -o site").status, 0);
  std::string page = x.file("site/lounge/chat/1.html");
  EXPECT_NE(page.find("<pre>\n&lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;q&quot; &#39;a&#39; "
                      "&lt;b&gt;b&lt;/b&gt;\n</pre>"),
            std::string::npos)
      << page;
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_NE(page.find(U(u8"<pre>\ndeeper ≒≒ 纊纊 ｺﾝﾆﾁﾊ 〓\n</pre>")), std::string::npos);
  // A message never captured has its tree entry; the links to it go there.
  EXPECT_NE(page.find(U(u8"これは <a href=\"index.html#e20\">#20</a> へのコメントです。")), std::string::npos);
  EXPECT_NE(x.file("site/lounge/chat/index.html").find(U(u8"<li id=\"e20\"><span class=\"gap\">#20 (取得されていません)</span>")),
            std::string::npos);
  EXPECT_NE(x.file("site/index.html").find("<a href=\"lounge/bulletin.old/index.html\">bulletin.old</a>"),
            std::string::npos);
}

// Folder names that mean something in a URL ("#", "%", "?", characters
// beyond ASCII) still lead to their pages.
TEST(ExportHtml, LinksLandWhateverTheTopicsAreCalled) {
  NEED_TOOL("python3", "python3");
  NEED_TOOL("chromium", "chromium");
  indexed x;
  std::string more;
  for (const char *topic : {"#hash", "100%", "a?b", "日本語"})
    more += msg(std::string("lounge/") + topic, 1, "taro", 0, "one\r\n") +
            msg(std::string("lounge/") + topic, 2, "hana", 1, "two\r\n");
  x.log = "B.LOG";
  x.write(more);
  ASSERT_EQ(x.exportto("-f html -o site").status, 0);
  EXPECT_TRUE(fs::exists(x.d.file("site/lounge/#hash/1.html")));
  result c = sh(x.d.path, "python3 " + pty::quote(here() + "/check_site.py") + " site " + pty::quote("/usr/bin/chromium"));
  EXPECT_EQ(c.status, 0) << c.out << c.err;
}

// A browser drops the line end that follows <pre>: a text that begins with
// a blank line must keep it.
TEST(ExportHtml, ATextBeginningWithABlankLineKeepsIt) {
  indexed x;
  x.log = "B.LOG";
  x.write(msg("lounge/chat", 30, "taro", 0, "\r\nafter a blank line\r\n"));
  ASSERT_EQ(x.exportto("-f html -o site").status, 0);
  NEED_TOOL("python3", "python3");
  NEED_TOOL("chromium", "chromium");
  std::string py = dom_script() +
      "import re\n"
      "print(repr(re.search(r'<article id=\"m30\">.*?<pre>(.*?)</pre>',dom,re.S).group(1)))\n";
  pty::write_file(x.d.file("pre.py"), py);
  result r = sh(x.d.path, "python3 pre.py " + pty::quote("/usr/bin/chromium") + " site/lounge/chat/1.html");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "'\\nafter a blank line\\n'\n");
}

// Numbers far apart, so that a topic has pages beyond what a page bar can
// name, and a comment on a later message.
std::string spread(int pages = 61) {
  std::string s;
  for (int k = 0; k < pages; k++) s += msg("tech/far", 1 + 200 * k, "taro", 0, "page " + std::to_string(k + 1) + "\r\n");
  s += msg("lounge/chat", 30, "hana", 31, "on a later one\r\n");
  s += msg("lounge/chat", 31, "ken", 0, "the later one\r\n");
  return s;
}

// A message's page follows from its number: #1-#200 on 1.html, #201-#400
// on 2.html, whatever else is captured; the page bar is short and at both
// ends; a comment on a later message has a heading of its own; a tree of
// more than one message has a thread page with its texts in the browser's
// order; the topic page links to the mail file beside it.
TEST(ExportHtml, StablePagesShortPageBarsThreadsAndForwardComments) {
  indexed x;
  x.log = "B.LOG";
  x.write(spread());
  ASSERT_EQ(x.exportto("-o site tech/far").status, 0);
  ASSERT_EQ(x.exportto("-f html -o site").status, 0);
  EXPECT_NE(x.file("site/tech/far/1.html").find("<article id=\"m1\">"), std::string::npos);
  EXPECT_NE(x.file("site/tech/far/2.html").find("<article id=\"m201\">"), std::string::npos);
  EXPECT_NE(x.file("site/tech/far/61.html").find("<article id=\"m12001\">"), std::string::npos);
  std::string mid = x.file("site/tech/far/30.html");
  // Both bars: the one before and after, the first, the last, two on each side.
  size_t top = mid.find("<nav class=\"pages\""), bottom = mid.rfind("<nav class=\"pages\"");
  ASSERT_NE(top, std::string::npos);
  ASSERT_GT(bottom, mid.find("<article id=\"m5801\">"));
  std::string bar = mid.substr(bottom, mid.find("</nav>", bottom) - bottom);
  for (const char *page : {"1.html", "28.html", "29.html", "31.html", "32.html", "61.html"})
    EXPECT_NE(bar.find(std::string("href=\"") + page + "\""), std::string::npos) << page << " in " << bar;
  size_t links = 0;
  for (size_t at = 0; (at = bar.find("<a ", at)) != std::string::npos; at++) links++;
  EXPECT_EQ(links, 8u) << bar;
  EXPECT_NE(bar.find("<strong aria-current=\"page\">30</strong>"), std::string::npos) << bar;
  // Written with the mbox file beside it, the topic page links to it; the
  // site's index shows the dates that a topic spans.
  EXPECT_NE(x.file("site/tech/far/index.html").find("<a href=\"../far.mbox\""), std::string::npos);
  EXPECT_EQ(x.file("site/tech/dos/index.html").find(".mbox\""), std::string::npos);
  std::string span = U(u8"61 個のメッセージ (#1–#12001, 2001-01-12 – 2001-01-12)");
  EXPECT_NE(x.file("site/index.html").find(span), std::string::npos) << span;

  std::string tree = x.file("site/lounge/chat/index.html");
  size_t ahead = tree.find(U(u8"<h2>後のメッセージへのコメント</h2>"));
  ASSERT_NE(ahead, std::string::npos) << tree;
  EXPECT_NE(tree.find("<li id=\"e30\">", ahead), std::string::npos) << tree;
  EXPECT_EQ(tree.find(U(u8"ツリーに入りきらなかった")), std::string::npos) << tree;
  EXPECT_NE(tree.find(U(u8"<a href=\"t10.html\">スレッド表示</a>")), std::string::npos) << tree;

  // The thread of #10: 10, 12, 13, 15 as the browser orders them, each text
  // whole, each linking back to its message.
  std::string thread = x.file("site/lounge/chat/t10.html");
  size_t at = 0;
  for (const std::string &part :
       {std::string("<h1>"), std::string("<article id=\"m10\">"), std::string("<a href=\"1.html#m10\">#10</a>"),
        std::string("root text\n"), std::string("<article id=\"m12\" class=\"reply\" style=\"--d:1\">"),
        std::string("&gt;From there\n"), std::string("<article id=\"m13\" class=\"reply\" style=\"--d:2\">"),
        U(u8"これは <a href=\"#m12\">#12</a>"), std::string("<article id=\"m15\" class=\"reply\" style=\"--d:1\">"),
        std::string("&lt;script&gt;")}) {
    size_t next = thread.find(part, at);
    ASSERT_NE(next, std::string::npos) << part << " after " << at << " in\n" << thread;
    at = next;
  }
  EXPECT_NE(x.file("site/lounge/chat/1.html").find(U(u8"<a href=\"t10.html#m13\">スレッド</a>")), std::string::npos);
  // A message page has its level-one heading inside the main landmark.
  std::string page = x.file("site/lounge/chat/1.html");
  EXPECT_LT(page.find("<main>"), page.find("<h1>"));

  // A later capture with messages before those on a page moves none of them.
  x.log = "C.LOG";
  x.write(msg("tech/far", 150, "ken", 0, "early\r\n") + msg("tech/far", 190, "ken", 0, "early\r\n"));
  ASSERT_EQ(x.exportto("-f html -o site").status, 0);
  for (const char *n : {"1", "190", "201", "12001"}) {
    std::string p = std::string(n) == "12001" ? "61" : std::atoi(n) > 200 ? "2" : "1";
    EXPECT_NE(x.file("site/tech/far/" + p + ".html").find("<article id=\"m" + std::string(n) + "\">"),
              std::string::npos) << n;
    EXPECT_NE(x.file("site/tech/far/index.html").find("href=\"" + p + ".html#m" + n + "\""), std::string::npos) << n;
  }
}

// Exporting some topics into a site that holds others keeps them all on
// the site's index; a topic whose folder is gone leaves it.
TEST(ExportHtml, TheIndexListsEveryTopicTheFolderHolds) {
  indexed x;
  ASSERT_EQ(x.exportto("-f html -o site tech").status, 0);
  ASSERT_EQ(x.exportto("-f html -o site lounge/chat").status, 0);
  std::string index = x.file("site/index.html");
  for (const char *want : {"<h2>tech</h2>", "href=\"tech/dos/index.html\"", "<h2>lounge</h2>",
                           "href=\"lounge/chat/index.html\""})
    EXPECT_NE(index.find(want), std::string::npos) << want << "\n" << index;
  EXPECT_EQ(index.find("bulletin.old"), std::string::npos);
  EXPECT_NE(index.find(U(u8"2 個の会議、2 個の分科会、8 個のメッセージ")), std::string::npos) << index;
  // Written again, a topic takes its place; written anew, one goes after
  // the topics of its conference.
  ASSERT_EQ(x.exportto("-f html -o site tech lounge/bulletin").status, 0);
  index = x.file("site/index.html");
  EXPECT_LT(index.find("lounge/chat/"), index.find("lounge/bulletin.old/"));
  EXPECT_LT(index.find("tech/dos/"), index.find("lounge/chat/"));
  fs::remove_all(x.d.file("site/tech/dos"));
  ASSERT_EQ(x.exportto("-f html -o site lounge/chat").status, 0);
  index = x.file("site/index.html");
  EXPECT_EQ(index.find("tech/dos"), std::string::npos) << index;
  EXPECT_NE(index.find("lounge/bulletin.old/"), std::string::npos) << index;
}

// Every page of an export: the W3C validator reports no error, axe-core in
// Chromium no serious or critical finding at the size of a phone or of a
// desktop window.  Screenshots of each kind of page stay in the build
// directory for a person to look at.
TEST(ExportHtml, PagesPassTheValidatorAndAxe) {
  NEED_TOOL("python3", "python3");
  NEED_TOOL("chromium", "chromium");
  NEED_TOOL("java", "default-jre-headless");
  std::string axe = npm("axe-core/axe.min.js"), vnu = npm("vnu-jar/build/dist/vnu.jar");
  NEED_NPM(axe, "axe-core");
  NEED_NPM(vnu, "vnu-jar");
  indexed x;
  x.log = "B.LOG";
  x.write(spread(6) + msg("lounge/chat", 32, "aki", 0, std::string("\x1b[1mbold\x1b[m \x01\r\n")));
  // A topic that lost a log since: its messages show as gaps.
  pty::write_file(x.d.file("C.LOG"), msg("tech/dos", 6, "taro", 5, "gone\r\n"));
  ASSERT_EQ(sh(x.d.path, pty::quote(pty::kvar_bin()) + " -Q -T- -Iidx C.LOG").status, 0);
  fs::remove(x.d.file("C.LOG"));
  ASSERT_EQ(x.exportto("-o site").status, 2);
  ASSERT_EQ(x.exportto("-f html -o site").status, 2);
  std::string shots = bindir() + "/test-output";
  fs::create_directories(shots);
  result c = sh(x.d.path, "python3 " + pty::quote(here() + "/check_pages.py") + " site --chromium /usr/bin/chromium --axe " +
                              pty::quote(axe) + " --vnu " + pty::quote(vnu) + " --shots " + pty::quote(shots) +
                              " export-index=index.html export-topic=lounge/chat/index.html"
                              " export-message=lounge/chat/1.html export-thread=lounge/chat/t10.html");
  EXPECT_EQ(c.status, 0) << c.out << c.err;
  for (const char *kind : {"index", "topic", "message", "thread"})
    for (const char *size : {"390x844", "1280x900"}) {
      std::string png = shots + "/export-" + kind + "-" + size + ".png";
      EXPECT_TRUE(fs::exists(png)) << png;
    }
  std::cout << "screenshots of the pages: " << shots << "/export-*.png\n";
}

// ---------------------------------------------------------------------------

TEST(ExportLogs, AnUnreadableLogIsNamedOnceAndItsMessagesSkipped) {
  indexed x;
  // A second log with three messages of lounge/chat, then gone; a third
  // whose name is a directory now.
  std::string two = msg("lounge/chat", 30, "taro", 0, "a\r\n") + msg("lounge/chat", 31, "taro", 30, "b\r\n") +
                    msg("lounge/chat", 32, "taro", 0, "c\r\n");
  pty::write_file(x.d.file("B.LOG"), two);
  pty::write_file(x.d.file("C.LOG"), msg("tech/dos", 6, "taro", 5, "d\r\n"));
  // A fourth changed since it was scanned: its messages of two topics (which
  // two workers may write) are no longer where the index says.
  std::string four = msg("lounge/chat", 40, "taro", 0, "e\r\n") + msg("tech/dos", 47, "taro", 0, "f\r\n");
  pty::write_file(x.d.file("D.LOG"), four);
  result scanned = sh(x.d.path, pty::quote(pty::kvar_bin()) + " -Q -T- -Iidx B.LOG C.LOG D.LOG");
  ASSERT_EQ(scanned.status, 0) << scanned.err;
  fs::remove(x.d.file("B.LOG"));
  fs::remove(x.d.file("C.LOG"));
  fs::create_directory(x.d.file("C.LOG"));
  for (const char *from : {"chat 40,", "dos 47,"}) four.replace(four.find(from) + strlen(from) - 2, 1, "9");
  pty::write_file(x.d.file("D.LOG"), four);

  for (const char *format : {"mbox", "html"}) {
    result r = x.exportto(std::string("-f ") + format + " -o " + format);
    EXPECT_EQ(r.status, 2) << format;
    for (const char *once : {"B.LOG: No such file or directory\n", "C.LOG: Is a directory\n",
                             "; the log changed since it was scanned\n"}) {
      size_t at = r.err.find(once);
      ASSERT_NE(at, std::string::npos) << once << " in:\n" << r.err;
      EXPECT_EQ(r.err.find(once, at + 1), std::string::npos) << "said twice:\n" << r.err;
    }
    EXPECT_NE(r.err.find("D.LOG: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("9 messages written"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("6 messages skipped: their log could not be read."), std::string::npos) << r.err;
  }
  std::string chat = x.file("mbox/lounge/chat.mbox");
  EXPECT_EQ(chat.find("<30.chat"), std::string::npos) << "no empty message for a skipped one";
  EXPECT_NE(chat.find("<23.chat"), std::string::npos);
  std::string page = x.file("html/lounge/chat/1.html");
  EXPECT_NE(page.find(U(u8"<article id=\"m31\" class=\"gap\">")), std::string::npos) << page;
  if (need::tool("python3", "python3") && need::tool("chromium", "chromium")) {
    result c = sh(x.d.path, "python3 " + pty::quote(here() + "/check_site.py") + " html " + pty::quote("/usr/bin/chromium"));
    EXPECT_EQ(c.status, 0) << c.out << c.err;
  }
}

// The files whose bytes or time differ between two snapshots, or that only
// one of them has (a folder's time changes with any name made in it).
std::vector<std::string> changed(const std::map<std::string, std::string> &a,
                                 const std::map<std::string, std::string> &b) {
  std::vector<std::string> d;
  for (const auto &[path, v] : a)
    if (!fs::is_directory(path) && (!b.count(path) || b.at(path) != v)) d.push_back(path);
  for (const auto &[path, v] : b)
    if (!fs::is_directory(path) && !a.count(path)) d.push_back(path);
  return d;
}

// A re-export into the folder of an earlier one leaves that export as it
// was where it cannot finish: a topic with messages on a log gone since
// keeps its files, and a disk that is full or fills on the way leaves no
// file cut short, none half-replaced and nothing beside them.
TEST(ExportRun, AReExportThatCannotFinishLeavesTheEarlierExport) {
  std::string fault = bindir() + "/libkvarfault.so";
  NEED_TOOL(fault, "(the fault library of this build)");
  indexed x;
  x.log = "B.LOG";
  x.write(msg("lounge/chat", 30, "taro", 0, "a\r\n") + msg("lounge/chat", 31, "hana", 30, "b\r\n"));
  for (const char *format : {"mbox", "html"}) ASSERT_EQ(x.exportto(std::string("-f ") + format + " -o out").status, 0);
  auto first = snapshot(x.d.file("out"));
  ASSERT_GT(first.size(), 10u);

  fs::rename(x.d.file("B.LOG"), x.d.file("B.away"));
  for (const char *format : {"mbox", "html"}) {
    result r = x.exportto(std::string("-f ") + format + " -o out");
    EXPECT_EQ(r.status, 2) << format;
    EXPECT_NE(r.err.find("lounge/chat: kept as the earlier export wrote it: 2 of its 9 messages could not be read.\n"),
              std::string::npos) << r.err;
    EXPECT_NE(r.err.find("2 conferences, 2 topics, 2 messages written"), std::string::npos) << r.err;
  }
  EXPECT_EQ(changed(snapshot(x.d.file("out")), first), std::vector<std::string>{});
  fs::rename(x.d.file("B.away"), x.d.file("B.LOG"));

  // A later capture changes every topic; then the disk is full from the
  // first write on, or from a later one.
  x.log = "C.LOG";
  x.write(msg("lounge/chat", 40, "ken", 0, "c\r\n") + msg("tech/dos", 7, "ken", 0, "d\r\n") +
          "==========\r\nlounge/** 掲示板 ** #4, Ken Ito, 2 bytes, Sun Jun  9 11:54:21 1996\r\n----------\r\ne\r\nR:\r\n");
  for (const char *format : {"mbox", "html"}) {
    auto base = snapshot(x.d.file("out"));
    for (int from : {1, 2, 3}) {
      SCOPED_TRACE(std::string(format) + " full from write " + std::to_string(from));
      // (A build with AddressSanitizer takes a preloaded library after its own.)
      result r = sh(x.d.path, "ASAN_OPTIONS=${ASAN_OPTIONS:-}:verify_asan_link_order=0 KVAR_FAULT=write:" +
                                  std::to_string(from) + "+:ENOSPC:.new LD_PRELOAD=" + pty::quote(fault) + " " + pty::quote(kvarexport()) +
                                  " -Iidx -j1 -f " + format + " -o out");
      // A run after one that put some files in place may have fewer to
      // write than it takes to reach the full disk.
      if (from == 1 || r.status != 0) {
        EXPECT_EQ(r.status, 4) << r.err;
        EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
      }
      auto now = snapshot(x.d.file("out"));
      if (from == 1) {
        EXPECT_EQ(changed(now, base), std::vector<std::string>{});
      }
      // Every file is the earlier one or a whole new one.
      for (const auto &[path, bytes] : now) {
        EXPECT_EQ(path.find(".new"), std::string::npos) << path;
        if (base.count(path) && base[path] == bytes) continue;
        std::string text = bytes.substr(0, bytes.rfind('@'));
        if (path.size() > 5 && path.substr(path.size() - 5) == ".mbox") {
          EXPECT_EQ(text.substr(text.size() - 2), "\n\n") << path;
        } else if (path.size() > 5 && path.substr(path.size() - 5) == ".html") {
          EXPECT_EQ(text.substr(text.size() - 15), "</body></html>\n") << path;
        }
      }
    }
    x.exportto(std::string("-f ") + format + " -o out");
  }
  EXPECT_NE(x.file("out/lounge/chat.mbox").find("<40.chat.lounge@kvar.invalid>"), std::string::npos);
  EXPECT_NE(x.file("out/lounge/chat/1.html").find("<article id=\"m40\">"), std::string::npos);
}

TEST(ExportLogs, ArchivedLogsAreExtractedAsKvarWould) {
  NEED_TOOL("tar", "tar");
  indexed x;
  // Packed with kvar's own archive command into arc/A.TAR, then deleted.
  fs::create_directory(x.d.file("arc"));
  std::string z = pty::quote("-ZTAR;tar_cf_$A_$l;tar_xf_$A_-C_$L_$l") + " -Aarc -L" + pty::quote(dosdir(x.d.path));
  result a = sh(x.d.path, pty::quote(pty::kvar_bin()) + " -T- -Iidx " + z + " archive A.LOG bye", "y");
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_TRUE(fs::exists(x.d.file("arc/A.TAR")));
  fs::remove(x.d.file("A.LOG"));

  // Asked, with no one to answer: declined, named once, skipped.
  result no = x.exportto(z + " -X- -o asked");
  EXPECT_EQ(no.status, 2);
  EXPECT_NE(no.err.find("A.LOG: No such file or directory (packed in A.TAR, not extracted)\n"),
            std::string::npos)
      << no.err;
  EXPECT_NE(no.err.find("0 messages written"), std::string::npos) << no.err;
  // Extracted without asking, and offered for deletion at the end as kvar
  // does; with no one to answer it stays.
  result yes = x.exportto(z + " -X -o auto");
  EXPECT_EQ(yes.status, 0) << yes.err;
  EXPECT_NE(yes.err.find("9 messages written"), std::string::npos) << yes.err;
  EXPECT_TRUE(fs::exists(x.d.file("a.log")));  // as its member spells it
}

// ---------------------------------------------------------------------------

TEST(ExportRun, ChoosesConferencesAndTopicsByName) {
  indexed x;
  result r = x.exportto("-o out tech lounge/ch nowhere lounge/nothing");
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(fs::exists(x.d.file("out/tech/dos.mbox")));
  EXPECT_TRUE(fs::exists(x.d.file("out/lounge/chat.mbox")));
  EXPECT_FALSE(fs::exists(x.d.file("out/lounge/bulletin.old.mbox")));
  EXPECT_NE(r.err.find("nowhere という会議/分科会はありません。\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("lounge/nothing という会議/分科会はありません。\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("2 conferences, 2 topics, 8 messages written"), std::string::npos) << r.err;
}

TEST(ExportRun, HelpVersionAndWrongOptions) {
  pty::tmpdir d;
  result h = sh(d.path, pty::quote(kvarexport()) + " --help");
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.out.rfind("Usage: kvarexport ", 0), 0u) << h.out;
  result v = sh(d.path, pty::quote(kvarexport()) + " --version");
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "kvarexport " KVAR_VERSION "\n" KVAR_NOTICE);
  struct {
    const char *args, *says;
  } wrong[] = {
      {"-Iidx", "-o names no folder"},
      {"-y -o out", "unknown option -y"},
      {"-f maildir -o out", "the format is mbox or html"},
      {"--zone=0900 -o out", "the zone is +HHMM or -HHMM"},
      {"-o", "-o needs a value"},
  };
  for (const auto &w : wrong) {
    result r = sh(d.path, pty::quote(kvarexport()) + " " + w.args);
    EXPECT_EQ(r.status, 1) << w.args;
    EXPECT_NE(r.err.find(w.says), std::string::npos) << w.args << ": " << r.err;
    EXPECT_EQ(r.out.rfind("Usage: kvarexport ", 0), 0u) << w.args;
  }
  result none = sh(d.path, pty::quote(kvarexport()) + " -Iidx -o out");
  EXPECT_EQ(none.status, 3);
  EXPECT_NE(none.err.find("!KVARCNF.DAT: No such file or directory"), std::string::npos) << none.err;
}

// Asked to write into the index directory, or a folder in it, it writes
// nothing at all.
TEST(ExportRun, NeverWritesIntoTheIndexDirectory) {
  indexed x;
  fs::create_directory(x.d.file("IDX/old"));
  auto before = snapshot(x.d.file("IDX"));
  for (const char *out : {"IDX", "IDX/", "IDX/web", "IDX/old", "./IDX/old/new", "../"}) {
    std::string dir = std::string(out) == "../" ? "../" + fs::path(x.d.path).filename().string() + "/IDX/w" : out;
    for (const char *format : {"mbox", "html"}) {
      result r = x.exportto(std::string("-f ") + format + " -o " + pty::quote(dir));
      EXPECT_EQ(r.status, 1) << dir;
      EXPECT_NE(r.err.find("is in the index directory"), std::string::npos) << dir << ": " << r.err;
      EXPECT_EQ(snapshot(x.d.file("IDX")), before) << dir;
    }
  }
  // Beside it, the folders are made as needed.
  EXPECT_EQ(x.exportto("-o IDXOUT/new/out").status, 0);
  EXPECT_TRUE(fs::exists(x.d.file("IDXOUT/new/out/lounge/chat.mbox")));
}

// A kvar that sits in its dialogue holds the index only against a second
// kvar: the export runs beside it, and the index is the same afterwards.
TEST(ExportRun, RunsBesideAnOpenDialogue) {
  indexed x;
  pty::child c;
  ASSERT_TRUE(pty::start(c, {.argv = {pty::kvar_bin(), "-T-", "-Iidx"},
                             .env = pty::clean_env(x.d.path), .dir = x.d.path}));
  ASSERT_TRUE(pty::wait_for(c, ":"));
  auto before = snapshot(x.d.file("IDX"));
  result beside = x.exportto("-o out");
  EXPECT_EQ(beside.status, 0) << beside.err;
  EXPECT_NE(beside.err.find("9 messages written"), std::string::npos) << beside.err;
  EXPECT_EQ(snapshot(x.d.file("IDX")), before);
  pty::type(c, "bye\r");
  EXPECT_EQ(pty::wait_exit(c), 0);
  EXPECT_EQ(x.exportto("-o again").status, 0);
  EXPECT_EQ(x.file("out/lounge/chat.mbox"), x.file("again/lounge/chat.mbox"));
}

TEST(ExportRun, OneOrManyWorkersWriteTheSameBytes) {
  indexed x("-s 4 -n 900 -c 3 -t 3 -B 2 -p 40 -x 10");
  for (const char *format : {"mbox", "html"}) {
    result one = x.exportto(std::string("-j1 -f ") + format + " -o one" + format);
    result many = x.exportto(std::string("-j5 -f ") + format + " -o many" + format);
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(many.status, 0) << many.err;
    std::string said = one.err;
    said.replace(said.find(" to one"), 7, " to many");
    EXPECT_EQ(said, many.err);
    size_t files = 0;
    for (const auto &e : fs::recursive_directory_iterator(x.d.file(std::string("one") + format))) {
      std::string rel = fs::relative(e.path(), x.d.file(std::string("one") + format)).string();
      EXPECT_EQ(pty::read_file(e.path().string()), x.file(std::string("many") + format + "/" + rel)) << rel;
      files++;
    }
    EXPECT_GT(files, 9u);
  }
}

// Each mbox file under dir ends after a whole message; the messages in them.
long whole_messages(const std::string &dir) {
  long n = 0;
  for (const auto &e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::string box = pty::read_file(e.path().string());
    EXPECT_TRUE(box.empty() || (box.size() >= 2 && box.substr(box.size() - 2) == "\n\n")) << e.path();
    for (size_t at = 0; (at = box.find("From ", at)) != std::string::npos; at++)
      if (at == 0 || box[at - 1] == '\n') n++;
  }
  return n;
}

// Every file under dir, by its path below dir, with what it holds.
std::map<std::string, std::string> folder(const std::string &dir) {
  std::map<std::string, std::string> files;
  for (const auto &e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = pty::read_file(e.path().string());
  return files;
}

// What a topic's own files hold: not the site's pages, which list every topic.
bool topicfile(const std::string &rel) {
  return rel != "index.html" && rel != "index.tsv" && rel != "search.html" && rel.rfind("search/", 0) != 0;
}

TEST(ExportRun, SignalsStopAtAMessageAndKeepWhatWasWritten) {
  // Four topics of 15,000 messages (a full topic has a successor), so that
  // the work lasts long enough to be stopped.
  indexed x("-s 6 -n 60000 -c 1 -t 1 -B 0 -p 10");
  struct {
    const char *jobs;
    int sig, status;
    const char *format;
    const char *at;  // the progress line the stop waits for
  } cases[] = {{"-j1", SIGINT, 130, "mbox", "Exporting..   16384 of"},
               {"-j3", SIGINT, 130, "mbox", "Exporting..     512 of"},
               {"-j3", SIGTERM, -SIGTERM, "mbox", "Exporting..     512 of"},
               {"-j1", SIGINT, 130, "html", "Exporting..   16384 of"}};
  auto stopped = [&](const auto &k) {
    pty::child c;
    EXPECT_TRUE(pty::start(c, {.argv = {kvarexport(), "-Iidx", k.jobs, "-f", k.format, "-o", "out"},
                               .env = pty::clean_env(x.d.path), .dir = x.d.path}));
    EXPECT_TRUE(pty::wait_for(c, k.at));
    pty::send_signal(c, k.sig);
    EXPECT_EQ(pty::wait_exit(c), k.status);
    std::string said = pty::output(c);
    EXPECT_NE(said.find("Stopped before the end"), std::string::npos) << said;
    return said;
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(std::string(k.jobs) + " " + k.format + " " + std::to_string(k.sig));
    fs::remove_all(x.d.file("whole"));
    ASSERT_EQ(x.exportto(std::string("-f ") + k.format + " -o whole").status, 0);
    auto whole = folder(x.d.file("whole"));

    // Into a new folder: the topics there are whole, those stopped are not.
    fs::remove_all(x.d.file("out"));
    std::string said = stopped(k);
    int topics = 0;
    for (const auto &e : fs::recursive_directory_iterator(x.d.file("out")))
      if (e.path().extension() == ".mbox" || (e.is_directory() && fs::exists(e.path() / "index.html"))) topics++;
    for (const auto &[rel, bytes] : folder(x.d.file("out"))) {
      EXPECT_EQ(rel.find(".new"), std::string::npos) << rel;
      if (topicfile(rel)) {
        EXPECT_TRUE(whole.count(rel) && whole[rel] == bytes) << rel;
      }
    }
    // The topics said and listed are the topics written.
    if (std::string(k.jobs) == "-j1") {
      EXPECT_GT(topics, 0);
    }
    EXPECT_NE(said.find(", " + std::to_string(topics) + " topics, "), std::string::npos) << said;
    if (std::string(k.format) == "html") {
      std::string site = x.file("out/index.html");
      for (size_t at = 0; (at = site.find("href=\"", at)) != std::string::npos; at++) {
        std::string href = site.substr(at + 6, site.find('"', at + 6) - at - 6);
        EXPECT_TRUE(fs::exists(x.d.file("out/" + href))) << href;
      }
    } else {
      long n = whole_messages(x.d.file("out"));
      // A signal that comes after the last message of the last topic still
      // stops the run as a stop, with everything written.
      EXPECT_LE(n, 60000);
      EXPECT_NE(said.find(std::to_string(n) + " messages written"), std::string::npos) << said;
    }

    // Into the folder of a whole export: a stopped topic keeps its files.
    fs::remove_all(x.d.file("out"));
    fs::copy(x.d.file("whole"), x.d.file("out"), fs::copy_options::recursive);
    stopped(k);
    EXPECT_TRUE(folder(x.d.file("out")) == whole);
  }
}

TEST(ExportRun, ProgressLineOnATerminalOnly) {
  indexed x("-s 2 -n 1200 -c 1 -t 1 -B 0");
  pty::child c;
  ASSERT_TRUE(pty::start(c, {.argv = {kvarexport(), "-Iidx", "-o", "out"},
                             .env = pty::clean_env(x.d.path), .dir = x.d.path}));
  EXPECT_EQ(pty::wait_exit(c), 0);
  EXPECT_NE(pty::output(c).find("Exporting..    1024 of    1200 messages  85%\r"), std::string::npos)
      << pty::output(c);
  // The last one is wiped before the summary.
  EXPECT_NE(pty::output(c).find(std::string(60, ' ') + "\r"), std::string::npos);
  result r = x.exportto("-o again");
  EXPECT_EQ(r.err.find("Exporting"), std::string::npos) << r.err;

  // In a narrow window a line that wrapped would leave a row at each return.
  for (int cols : {40, 20}) {
    pty::child n;
    ASSERT_TRUE(pty::start(n, {.argv = {kvarexport(), "-Iidx", "-o", "narrow" + std::to_string(cols), "-j1"},
                               .env = pty::clean_env(x.d.path), .dir = x.d.path, .cols = cols}));
    EXPECT_EQ(pty::wait_exit(n), 0);
    std::string out = pty::lf(pty::output(n));
    EXPECT_NE(out.find("1024"), std::string::npos) << out;
    for (size_t at = 0, cr; (cr = out.find('\r', at)) != std::string::npos; at = cr + 1) {
      size_t from = out.find_last_of("\r\n", cr - 1);
      from = from == std::string::npos ? 0 : from + 1;
      EXPECT_LT(static_cast<int>(cr - from), cols) << cols << ": " << out.substr(from, cr - from);
    }
    for (const std::string &row : pty::screen(n, false)) {
      EXPECT_EQ(row.find("Exporting"), std::string::npos) << cols << ": " << row;
      EXPECT_EQ(row.find('%'), std::string::npos) << cols << ": " << row;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------

// The search page, typed into in Chromium, lists for a word exactly the
// messages that kvarsearch -l lists, where the page's rules and kvarsearch's
// agree: Japanese pieces and whole words.
TEST(ExportSearch, PageListsWhatKvarsearchLists) {
  NEED_TOOL("python3", "python3");
  NEED_TOOL("chromium", "chromium");
  std::string kvarsearch = bindir() + "/kvarsearch";
  if (!fs::exists(kvarsearch)) {
    if (need::ci()) FAIL() << "kvarsearch is not built: make build builds it";
    GTEST_SKIP() << "kvarsearch is not built (make build builds it)";
  }
  indexed x("-s 9 -n 300 -c 2 -t 2 -B 1 -p 40 -x 20");
  // Characters the PC had twice, each in a code that typing does not give
  // for one of them: NEC row 13 beside JIS, the NEC selection beside IBM's;
  // and the full-width tilde, which other systems type as the wave dash.
  x.log = "B.LOG";
  x.write(msg("misc/codes", 1, "taro", 0, "approx \x87\x90値 here, quuxfrob\r\n") +
          msg("misc/codes", 2, "hana", 1, "\xED\x40の字\r\n") + msg("misc/codes", 3, "jiro", 0, "\xFA\x5C字\r\n") +
          msg("misc/codes", 4, "aki", 0, "from 10\x81\x60" "20\r\n"));
  result r = x.exportto("-f html -o site");
  ASSERT_EQ(r.status, 0) << r.err;

  std::string cases;
  int n = 0;
  // More than a page of results, too.
  for (const char8_t *word : {u8"こんにちは", u8"rs-232c", u8"≒値", u8"纊の", u8"纊字", u8"Patch", u8"yamachan",
                              u8"ました", u8"quux", u8"10〜20", u8"zzzqqq"}) {
    std::string w = U(word);
    result k = sh(x.d.path, "KVAR_CHARSET=UTF-8 " + pty::quote(kvarsearch) + " -Iidx -l " + pty::quote(w));
    EXPECT_EQ(k.status, w == "zzzqqq" ? 1 : 0) << w << "\n" << k.err;
    std::string file = "case" + std::to_string(++n);
    pty::write_file(x.d.file(file), w + "\n" + k.out);
    cases += " " + file;
  }
  // Where the rules differ: kvarsearch finds a part of a word, the page only
  // its beginning.
  result k = sh(x.d.path, "KVAR_CHARSET=UTF-8 " + pty::quote(kvarsearch) + " -Iidx -l frob");
  EXPECT_EQ(k.out, "misc/codes #1\n") << k.err;
  pty::write_file(x.d.file("inside"), "frob\n");
  cases += " inside";
  std::string shots = bindir() + "/test-output";
  fs::create_directories(shots);
  std::string png = shots + "/search-phone.png";
  fs::remove(png);
  // The results as axe-core sees them, where it is installed.
  std::string axe = npm("axe-core/axe.min.js");
  if (axe.empty() && need::ci()) ADD_FAILURE() << "axe-core is missing: .ci/run installs it from npm";
  result c = sh(x.d.path, "python3 " + pty::quote(here() + "/check_search.py") + " site " + pty::quote("/usr/bin/chromium") + cases +
                              " --screenshot " + pty::quote(png) + (axe.empty() ? "" : " --axe " + pty::quote(axe)));
  EXPECT_EQ(c.status, 0) << c.out << c.err;
  EXPECT_GT(number_after(c.out, "more pages "), 0) << c.out;
  EXPECT_TRUE(fs::exists(png));
  std::cout << "screenshot of the search page: " << png << "\n";
}
