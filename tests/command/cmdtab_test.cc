/*
 * Checks how a command line becomes words, a command and a range of numbers. split_line cuts a
 * line into a caller's buffer and a null-terminated list of words, findcmd and isabbr match a word
 * against names and their abbreviations, and getrange reads a start and an optional end from the
 * front of such a list. The range tests pass split_line's list straight on to getrange. They also
 * depend on the globals ctx and curpos, so their fixture sets both before each test and resets
 * them afterwards.
 */
#include "command/cmdtab.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "state/curpos.h"
#include "store/confctx.h"

namespace {

// Copies the words into strings, since buf and list end with this call. Each call also checks the
// null after the last word; at the limit of 63 words that is list[63], so WORDLIST has to be
// larger than MAXWORDS.
std::vector<std::string> split(const std::string &line) {
  std::vector<char> buf(line.size() + 1);
  char *list[WORDLIST];
  int n = split_line(line.c_str(), buf.data(), list);
  std::vector<std::string> words;
  for (int i = 0; i < n; ++i) words.emplace_back(list[i]);
  EXPECT_EQ(list[n], nullptr) << line;
  return words;
}

TEST(SplitLine, Words) {
  // A word that opens with a quote or "/" keeps that character and loses the closing one: "/c d/"
  // gives "/c d". One that opens with "|" or "!" takes the rest of the line, spaces and quotes
  // included.
  struct {
    const char *line;
    std::vector<std::string> want;
  } cases[] = {
      {"search 'red fox' 12", {"search", "'red fox", "12"}},
      {"all | find \"x\"", {"all", "| find \"x\""}},
      {"1 !dir /w", {"1", "!dir /w"}},
      {"'abc", {"'abc"}},
      {"'a b' c", {"'a b", "c"}},
      {"   \t  ", {}},
      {"", {}},
      {"\tjoin\r\nlounge\v\f12 ", {"join", "lounge", "12"}},
      {"s \"a 'b\" /c d/ e", {"s", "\"a 'b", "/c d", "e"}},
      {"'a'b", {"'a", "b"}},           // the closing quote ends the word
      {"'a\"b' x", {"'a\"b", "x"}},    // only the same character closes
      {"a|b c", {"a|b", "c"}},         // "|" inside a plain word is plain
      {"x ||", {"x", "||"}},
      {"検索 'あい うえ'", {"検索", "'あい うえ"}},
  };
  for (const auto &c : cases) EXPECT_EQ(split(c.line), c.want) << c.line;
}

TEST(SplitLine, AtMostMaxWords) {
  std::string line;
  // Of w0 to w69 the 63rd is w62: the surplus words are dropped, not joined to the last one.
  for (int i = 0; i < 70; ++i) line += "w" + std::to_string(i) + " ";
  auto words = split(line);
  ASSERT_EQ(words.size(), static_cast<size_t>(MAXWORDS));
  EXPECT_EQ(words.back(), "w62");
}

// The buffer never needs more than the line and its terminator.
TEST(SplitLine, BufferOfLineLengthSuffices) {
  const char *lines[] = {"'a'b'c'd'", "a b c", "x\"", "/a/b/c/", "'", "! ", "a 'b", " a  b  "};
  for (const char *line : lines) {
    size_t n = strlen(line) + 1;
    // Eight guard bytes follow the allowed size. The tight case is words that meet without a
    // space: "'a'b" has 4 characters, and its two words with their terminators fill exactly 5
    // bytes, one terminator replacing the closing quote.
    std::vector<char> buf(n + 8, '\x55');
    char *list[WORDLIST];
    split_line(line, buf.data(), list);
    for (size_t i = n; i < buf.size(); ++i) EXPECT_EQ(buf[i], '\x55') << line;
  }
}

TEST(FindCmd, Abbreviations) {
  // The shortest accepted form is set per command, not by uniqueness: "s" is show although say and
  // search share the letter. "mak" finds nothing, as mark does not begin with it and makeindex
  // needs "make".
  struct {
    const char *word;
    const char *name;  // nullptr: no command
    int code;
  } cases[] = {
      {"s", "show", C_SHOW},       {"sa", "say", C_SAY},
      {"se", "search", C_SEARCH},  {"sea", "search", C_SEARCH},
      {"see", "seek", C_SEEK},     {"so", nullptr, C_END},
      {"sor", nullptr, C_END},     {"sort", "sort", C_SORT},
      {"c", "comment", C_COMMENT}, {"cl", "clear", C_CLEAR},
      {"cls", "cls", C_CLS},       {"ch", nullptr, C_END},
      {"chec", nullptr, C_END},    {"check", "check", C_CHECK},
      {"t", "topic", C_TOPIC},     {"to", "topic", C_TOPIC},
      {"ti", "time", C_TIME},      {"tr", "tree", C_TREE},
      {"f", "forward", C_FORWARD}, {"fi", "first", C_FIRST},
      {"b", "backward", C_BACKWARD}, {"by", "bye", C_BYE},
      {"br", "browse", C_BROWSE},  {"e", nullptr, C_END},
      {"ed", "edit", C_EDIT},      {"m", "mark", C_MARK},
      {"ma", "mark", C_MARK},      {"mak", nullptr, C_END},
      {"mai", nullptr, C_END},     {"make", "makeindex", C_MAKEINDEX},
      {"mail", "mail", C_MAIL},    {"a", nullptr, C_END},
      {"al", nullptr, C_END},      {"ar", "archive", C_ARCHIVE},
      {"all", "all", C_ALL},       {"o", "original", C_ORIGINAL},
      {"or", "original", C_ORIGINAL}, {"op", "option", C_OPTION},
      {"ord", "order", C_ORDER},   {"r", "reference", C_REFERENCE},
      {"re", "reference", C_REFERENCE}, {"ro", "root", C_ROOT},
      {"i", nullptr, C_END},       {"is", "ish", C_ISH},
      {"h", "help", C_HELP},       {"?", "?", C_HELP},
      {"HELP", "help", C_HELP},    {"Help", "help", C_HELP},
      {"helpme", nullptr, C_END},  {"^", "^", C_FIRST},
      {".", ".", C_DOT},           {"-", "-", C_MINUS},
      {"..", nullptr, C_END},      {"'q", nullptr, C_END},
      {"5abc", "", C_NUMBER},      {"0", "", C_NUMBER},
      {"makeindexx", nullptr, C_END},
  };
  for (const auto &c : cases) {
    // findcmd writes to its argument, so the literal is copied first.
    std::string w = c.word;
    const cmdent *e = findcmd(w.data());
    // An unknown word yields an entry with code C_END, not a null pointer, so the code can be read
    // unchecked.
    EXPECT_EQ(e->code, c.code) << c.word;
    if (c.name != nullptr) {
      EXPECT_STREQ(e->name, c.name) << c.word;
    }
  }
}

TEST(FindCmd, LowersInPlace) {
  char w[] = "JoIn";
  findcmd(w);
  EXPECT_STREQ(w, "join");
  // The second byte of a double-byte character is no letter (ア is 83 41),
  // as in the conference names a bare word is compared with.
  char k[] = "Xア/Chat";
  // 0x41 alone is ASCII "A"; lowering it to 0x61 would turn the character into another one.
  findcmd(k);
  EXPECT_STREQ(k, "xア/chat");
  EXPECT_EQ(findcmd(nullptr)->code, C_END);
}

TEST(IsAbbr, Cases) {
  // min is the least length of word; an empty word passes only when it is 0. Case counts, so "TO"
  // does not match "to".
  struct {
    int min;
    const char *word, *keyword;
    int want;
  } cases[] = {
      {1, "t", "to", 1},   {1, "to", "to", 1}, {1, "tox", "to", 0}, {1, "", "to", 0},
      {0, "", "to", 1},    {1, "T", "to", 0},  {1, "TO", "to", 0},  {3, "al", "all", 0},
      {3, "all", "all", 1}, {1, "a", "bll", 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(isabbr(c.min, c.word, c.keyword), c.want) << c.word << " " << c.keyword;
}

class GetRange : public ::testing::Test {
 protected:
  void SetUp() override {
    memset(&conf_, 0, sizeof conf_);
    conf_.cur = 15;
    conf_.rooms[0].first = 3;
    conf_.rooms[0].last = 40;
    // Points into conf_ itself, and must follow the memset, which would clear it.
    conf_.room = &conf_.rooms[0];
    saved_ = ctx;
    ctx = &conf_;
    curpos.dir = 1;
  }
  void TearDown() override {
    ctx = saved_;
    curpos.dir = 1;
  }

  // The index of the returned word, -1 for none.
  static int run(const char *line, int &from, int &to) {
    static char buf[256];
    static char *list[WORDLIST];
    split_line(line, buf, list);
    // getrange returns the last word it used, or null when "to" lacks a valid end.
    char **r = getrange(list, from, to);
    return r == nullptr ? -1 : static_cast<int>(r - list);
  }

  confctx conf_;
  confctx *saved_ = nullptr;
};

TEST_F(GetRange, Cases) {
  // Without a valid start, from is -1 and the result stays at word 0. "all" runs from the current
  // 15 to 40 or, with dir -1, to 3. A reversed range is not swapped, and 32767 is the largest
  // number taken.
  struct {
    const char *line;
    int dir, from, to, result;
  } cases[] = {
      {"12", 1, 12, -1, 0},
      {"12 to 20", 1, 12, 20, 2},
      {". t last", 1, 15, 40, 2},
      {"first to .", 1, 3, 15, 2},
      {"^ to 7 x", 1, 3, 7, 2},
      {"20 to 12", 1, 20, 12, 2},
      {"12 to", 1, 12, -1, -1},
      {"12 to x", 1, 12, -1, -1},
      {"12 to all", 1, 12, -1, -1},
      {"12 TO 20", 1, 12, -1, 0},
      {"12 tox 20", 1, 12, -1, 0},
      {"all", 1, 15, 40, 0},
      {"all", -1, 15, 3, 0},
      {"all to 20", 1, 15, 40, 0},
      {"5abc to 7q", 1, 5, 7, 2},
      {"LAST", 1, 40, -1, 0},
      {"x to 5", 1, -1, -1, 0},
      {"", 1, -1, -1, 0},
      {"32767", 1, 32767, -1, 0},
      {"32768", 1, -1, -1, 0},
      {"12 to 99999", 1, 12, -1, -1},
      {"99999999999999999999 to 0", 1, -1, -1, 0},
  };
  for (const auto &c : cases) {
    curpos.dir = static_cast<int16_t>(c.dir);
    // 99 is no expected value, so an output left unset shows, even where getrange fails.
    int from = 99, to = 99;
    int r = run(c.line, from, to);
    EXPECT_EQ(from, c.from) << c.line;
    EXPECT_EQ(to, c.to) << c.line;
    EXPECT_EQ(r, c.result) << c.line;
  }
}

TEST_F(GetRange, NoConferenceOrTopicCountsAsZero) {
  int from, to;
  // Without a room only its bounds become 0; the current number still comes from ctx, until that
  // is null too.
  conf_.room = nullptr;
  EXPECT_EQ(run(". to last", from, to), 2);
  EXPECT_EQ(from, 15);
  EXPECT_EQ(to, 0);
  ctx = nullptr;
  EXPECT_EQ(run("all", from, to), 0);
  EXPECT_EQ(from, 0);
  EXPECT_EQ(to, 0);
  EXPECT_EQ(run("first to 9", from, to), 2);
  EXPECT_EQ(from, 0);
  EXPECT_EQ(to, 9);
}

}  // namespace
