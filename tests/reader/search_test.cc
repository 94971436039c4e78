// The text search: character codes with case and width folding, the
// Boyer-Moore-Horspool match, and the search over a scanned topic.
#include "reader/search.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "logfile/logfile.h"
#include "platform/file.h"
#include "platform/host.h"
#include "reader/match.h"
#include "reader/prefilter.h"
#include "scandrv/scandrv.h"
#include "state/bylines.h"
#include "state/curpos.h"
#include "state/settings.h"
#include "store/conf.h"
#include "store/confctx.h"
#include "store/index.h"
#include "store/room.h"
#include "term/console.h"
#include "unit.h"

namespace {

// Raw CP932 on standard output and error, so texts compare byte for byte.
const int rawcharset = setenv("KVAR_CHARSET", "CP932", 1);

std::vector<uint16_t> codes(const char *text, int fold) {
  uint16_t c[MAXCODES];
  int n = ustrcode(c, text, fold);
  EXPECT_EQ(c[0], n);
  EXPECT_EQ(c[n + 1], 0) << text;
  return std::vector<uint16_t>(c + 1, c + 1 + n);
}

// The CP932 code of one double-byte character as the build encoded it.
uint16_t dbcs(const char *s) {
  EXPECT_EQ(strlen(s), 2u) << s;
  return static_cast<uint16_t>(static_cast<unsigned char>(s[0]) << 8 | static_cast<unsigned char>(s[1]));
}

// Whether text holds srch, as the search tells a line: the look at the
// line's bytes first, then the comparison.  The comparison alone must say
// the same, and the look may never turn away a line that holds it.
bool match(const char *text, const char *srch) {
  srchpat pat;
  srchprepare(&pat, srch);
  srchlooks looks;
  looksprepare(&looks, &pat);
  bool whole = ustrstr(text, &pat) != 0;
  bool r = linemay(&looks, text) && whole;
  EXPECT_TRUE(linemay(&looks, text) || !whole) << text << " / " << srch;
  srchrelease(&pat);
  return r;
}

TEST(Ustrcode, EveryPrintableAsciiFoldsToItsFullWidthForm) {
  // Each pair is written out by itself, apart from the program's table.
  const char *const pairs[][2] = {
      {" ", "　"}, {"!", "！"}, {"\"", "”"}, {"#", "＃"}, {"$", "＄"}, {"%", "％"},
      {"&", "＆"}, {"'", "’"},  {"(", "（"}, {")", "）"}, {"*", "＊"}, {"+", "＋"},
      {",", "，"}, {"-", "－"}, {".", "．"}, {"/", "／"}, {"0", "０"}, {"1", "１"},
      {"2", "２"}, {"3", "３"}, {"4", "４"}, {"5", "５"}, {"6", "６"}, {"7", "７"},
      {"8", "８"}, {"9", "９"}, {":", "："}, {";", "；"}, {"<", "＜"}, {"=", "＝"},
      {">", "＞"}, {"?", "？"}, {"@", "＠"}, {"A", "ａ"}, {"B", "ｂ"}, {"C", "ｃ"},
      {"D", "ｄ"}, {"E", "ｅ"}, {"F", "ｆ"}, {"G", "ｇ"}, {"H", "ｈ"}, {"I", "ｉ"},
      {"J", "ｊ"}, {"K", "ｋ"}, {"L", "ｌ"}, {"M", "ｍ"}, {"N", "ｎ"}, {"O", "ｏ"},
      {"P", "ｐ"}, {"Q", "ｑ"}, {"R", "ｒ"}, {"S", "ｓ"}, {"T", "ｔ"}, {"U", "ｕ"},
      {"V", "ｖ"}, {"W", "ｗ"}, {"X", "ｘ"}, {"Y", "ｙ"}, {"Z", "ｚ"}, {"[", "［"},
      {"\\", "￥"}, {"]", "］"}, {"^", "＾"}, {"_", "＿"}, {"`", "‘"},  {"a", "ａ"},
      {"b", "ｂ"}, {"c", "ｃ"}, {"d", "ｄ"}, {"e", "ｅ"}, {"f", "ｆ"}, {"g", "ｇ"},
      {"h", "ｈ"}, {"i", "ｉ"}, {"j", "ｊ"}, {"k", "ｋ"}, {"l", "ｌ"}, {"m", "ｍ"},
      {"n", "ｎ"}, {"o", "ｏ"}, {"p", "ｐ"}, {"q", "ｑ"}, {"r", "ｒ"}, {"s", "ｓ"},
      {"t", "ｔ"}, {"u", "ｕ"}, {"v", "ｖ"}, {"w", "ｗ"}, {"x", "ｘ"}, {"y", "ｙ"},
      {"z", "ｚ"}, {"{", "｛"}, {"|", "｜"}, {"}", "｝"}, {"~", "￣"},
  };
  ASSERT_EQ(sizeof pairs / sizeof pairs[0], 95u);
  for (int i = 0; i < 95; i++) {
    ASSERT_EQ(pairs[i][0][0], 0x20 + i);
    uint16_t want = dbcs(pairs[i][1]);
    EXPECT_EQ(codes(pairs[i][0], 1), std::vector<uint16_t>{want}) << pairs[i][0];
    EXPECT_EQ(codes(pairs[i][1], 1), std::vector<uint16_t>{want}) << pairs[i][1];
  }
  // The blank and the five symbols without a full-width twin, as JIS X 0208
  // codes, so a different conversion of the sources would show.
  EXPECT_EQ(codes(" \"'`\\~", 1), (std::vector<uint16_t>{0x8140, 0x8168, 0x8166, 0x8165, 0x818F, 0x8150}));
  EXPECT_EQ(codes("Ａｚ０－｜", 1), (std::vector<uint16_t>{0x8281, 0x829A, 0x824F, 0x817C, 0x8162}));
}

TEST(Ustrcode, Folding) {
  const std::vector<uint16_t> abc = {0x8281, 0x8282, 0x8283};
  struct {
    const char *text;
    int fold;
    std::vector<uint16_t> want;
  } cases[] = {
      {"abc", 1, abc},
      {"ABC", 1, abc},
      {"Ａｂｃ", 1, abc},
      {"ａｂｃ", 1, abc},
      {"abc", 0, {0x61, 0x62, 0x63}},
      {"ABC", 0, {0x41, 0x42, 0x43}},
      {"Ａｂ", 0, {0x82, 0x60, 0x82, 0x82}},  // exact: one code per byte
      {"a b", 1, {0x8281, 0x8140, 0x8282}},
      {"a　b", 1, {0x8281, 0x8140, 0x8282}},
      {"ｱｲ", 1, {0xB1, 0xB2}},               // half-width katakana stay as they are
      {"ア", 1, {dbcs("ア")}},
      {"あＡ", 1, {dbcs("あ"), 0x8281}},
      {"表\\", 1, {0x955C, 0x818F}},         // a trail byte 0x5C is no backslash
      {"\t\x7f\x80\xa0\xdf\xfd\xfe\xff", 1, {0x09, 0x7F, 0x80, 0xA0, 0xDF, 0xFD, 0xFE, 0xFF}},
      {"\x81\x0a", 1, {0x810A}},             // a lead byte takes whatever follows
      {"a\x81", 1, {0x8281, 0x81}},          // ... but never the end of the text
      {"", 1, {}},
  };
  for (const auto &c : cases) EXPECT_EQ(codes(c.text, c.fold), c.want) << c.text << " fold " << c.fold;

  // A text longer than the array holds is cut at 255 codes.
  std::string longtext(400, 'x');
  EXPECT_EQ(codes(longtext.c_str(), 0).size(), 255u);
  EXPECT_EQ(codes(longtext.c_str(), 1).size(), 255u);
}

// The codes of one character are one code in both modes, whichever code the
// text holds; the pattern's literals are the codes the build gives.
TEST(Ustrcode, TwoCodesOfOneCharacterAreOne) {
  const char *const twins[][3] = {
      {"髙", "\xEE\xE0", "\xFB\xFC"},          // NEC selection and IBM extension
      {"﨑", "\xED\x95", "\xFA\xB1"},
      {"ⅰ", "\xEE\xEF", "\xFA\x40"},
      {"≒", "\x81\xE0", "\x87\x90"},          // JIS row 2 and NEC row 13
      {"∵", "\x87\x9A", "\xFA\x5B"},          // and its JIS row 2 code below
      {"￢", "\xEE\xF9", "\xFA\x54"},
  };
  for (const auto &t : twins)
    for (int fold : {0, 1}) {
      std::vector<uint16_t> want = codes(t[0], fold);
      EXPECT_EQ(codes(t[1], fold), want) << t[0] << " fold " << fold;
      EXPECT_EQ(codes(t[2], fold), want) << t[0] << " fold " << fold;
    }
  EXPECT_EQ(codes("\x81\xE6", 1), codes("\xFA\x5B", 1));
  EXPECT_EQ(codes("\x81\xCA", 0), codes("\xFA\x54", 0));
  // Neighbours stay apart, and so do codes that are no character.
  EXPECT_NE(codes("\xFB\xFB", 1), codes("\xFB\xFC", 1));
  EXPECT_NE(codes("\x85\x40", 1), codes("\x85\x41", 1));
  EXPECT_EQ(codes("\x85\x40", 0), (std::vector<uint16_t>{0x85, 0x40}));

  struct {
    const char *text, *srch;
  } found[] = {
      {"\xEE\xE0橋さん", " 髙橋"},
      {"\xEE\xE0橋さん", "'髙橋"},
      {"山\xED\x95です", " 﨑で"},
      {"\xFA\x40\xFA\x41", "'ⅰⅱ"},
      {"x\x87\x90y", " ≒Y"},
      {"x\x87\x90y", "'≒y"},
      {"a\xFA\x5B" "b", "'a∵b"},
      {"\xFA\x54", " ￢"},
  };
  for (const auto &f : found) EXPECT_TRUE(match(f.text, f.srch)) << f.text << " / " << f.srch;
}

TEST(Ustrstr, Matches) {
  struct {
    const char *text, *srch;
    bool want;
  } cases[] = {
      {"xyz", " y", true},  // one code: a plain scan
      {"xyz", " q", false},
      {"xyZ", " z", true},
      {"ab", " abc", false},  // the pattern is longer than the line
      {"abc", " abc", true},
      {"abcxx", " abc", true},  // at the very start
      {"xxabc", " abc", true},  // at the very end
      {"xxab", " abc", false},
      {"ABC", " abc", true},
      {"Ａｂｃ", " abc", true},
      {"ａｂｃ", " ABC", true},
      {"ABC", "'abc", false},
      {"Ａｂｃ", "'abc", false},
      {"xabcx", "'abc", true},
      {"red　fox", " red fox", true},
      {"red fox", " red　fox", true},
      {"red　fox", "'red fox", false},
      {"ｱｲ", " アイ", false},
      {"アイ", " ｱｲ", false},
      {"ｱｲ", " ｱｲ", true},
      {"表示", " \\", false},
      {"C:\\>dir", " ￥>", true},
      // Horspool shifts: partial matches and repeated codes in the pattern.
      {"abcabdabcabcabe", " abcabe", true},
      {"abcabdabcabcabf", " abcabe", false},
      {"aaaaaaab", " aaab", true},
      {"aaaaaaaa", " aaab", false},
      {"xあいxあいう", " あいう", true},
      {"abab", " ", false},  // an empty pattern matches nothing
      {"a b", "  ", true},
      {"", " a", false},
  };
  for (const auto &c : cases) EXPECT_EQ(match(c.text, c.srch), c.want) << c.text << " / " << c.srch;
}

// The whole match against a plain comparison of the codes, over many short
// texts of a small alphabet where partial matches are frequent.  A lone lead
// byte pairs with whatever follows it ("\x82" "a" is Ｂ), and several
// characters have trail bytes that are ASCII letters or the backslash.
TEST(Ustrstr, AgreesWithPlainSearch) {
  const char *const alphabet[] = {"a", "b", "A", "ａ", "Ｂ", "あ", "ｱ", " ", "w", "x", "Ｘ", "ｘ", "表", "\\", "\x82",
                                  "\xEE\xE0", "\xFB\xFC", "\x87\x90", "\xFA\x5B"};
  constexpr size_t nalpha = sizeof alphabet / sizeof alphabet[0];
  std::mt19937 rng(7);
  auto word = [&](int len) {
    std::string s;
    for (int i = 0; i < len; i++) s += alphabet[rng() % nalpha];
    return s;
  };
  for (int round = 0; round < 5000; round++) {
    std::string text = word(static_cast<int>(rng() % 40));
    std::string pat = word(1 + static_cast<int>(rng() % 5));
    for (const char *kind : {" ", "'"}) {
      std::string srch = kind + pat;
      int fold = kind[0] == ' ';
      std::vector<uint16_t> t = codes(text.c_str(), fold), p = codes(pat.c_str(), fold);
      bool want = std::search(t.begin(), t.end(), p.begin(), p.end()) != t.end();
      ASSERT_EQ(match(text.c_str(), srch.c_str()), want) << text << " / " << srch;
    }
  }
}

TEST(Ustrstr, MatchingWithoutPreparedTableStillEnds) {
  srchpat pat;
  srchprepare(&pat, " abc");
  srchrelease(&pat);
  EXPECT_TRUE(ustrstr("xxabc", &pat));
  EXPECT_FALSE(ustrstr("xxabd", &pat));
}

// ---------------------------------------------------------------------------
// Searching a scanned topic.

std::string crlf(const std::vector<std::string> &lines) {
  std::string s;
  for (const std::string &l : lines) s += l + "\r\n";
  return s;
}

std::string header(int no, const char *author, const char *room = "lounge/chat") {
  char b[128];
  snprintf(b, sizeof b, "%s %d, %s x 30 bytes Sun Jan 14 12:34:56 1996", room, no, author);
  return b;
}

const std::string sep(10, '=');

// 118 bytes: the reader's first piece ends on the lead byte of the 50th 亜
// (88 9F), so the second begins with a trail byte that is a lead byte too.
const std::string cutline = [] {
  std::string s = "x";
  for (int i = 0; i < 55; i++) s += "亜";
  return s + "end";
}();

// Topic lounge/chat: 1, 2, 3 (a comment on 7, which was never captured), 4
// with a long line in block 0, nothing in block 1, 2050 and 2051 in block 2.  2051 ends with the
// log.
const std::vector<std::string> capture_lines = {
    "connected",
    sep, header(1, "taro"), "-", "Hello ABC world", "nothing here", "R:",
    sep, header(2, "abcman"), "-", "plain", "R:",
    sep, header(3, "hana"), "comment to #7", "-", "ａｂｃ full width", "second abc line", "R:",
    sep, header(4, "taro"), "-", cutline, "R:",
    sep, header(5, "taro", "lounge/news"), "-", "abc in another topic", "R:",
    sep, header(2050, "hana"), "--- abc ---", "no hit in the text", "R:",
    sep, header(2051, "jiro"), "-", "last Abc",
};

class Search : public unit::scratch {
 protected:

  void SetUp() override {
    unit::scratch::SetUp();
    settings.width = 80;
    std::ofstream("T.LOG", std::ios::binary) << crlf(capture_lines);
    ASSERT_EQ(captured([] { return scanfile("T.LOG"); }).hit, 0);
    ASSERT_EQ(captured([] { return joinconf("lounge/chat"); }).hit, 2);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(ctx->room->first, 1);
    ASSERT_EQ(ctx->room->last, 2051);
  }

  struct result {
    int hit;
    std::string out, err;
  };
  // Runs fn with standard output and standard error captured.
  template <class F>
  static result captured(F fn) {
    hf_flush(hf_out);
    hf_flush(hf_err);
    char po[] = "/tmp/kvfoXXXXXX", pe[] = "/tmp/kvfeXXXXXX";
    int fo = mkstemp(po), fe = mkstemp(pe);
    int so = dup(1), se = dup(2);
    dup2(fo, 1);
    dup2(fe, 2);
    result r;
    r.hit = fn();
    hf_flush(hf_out);
    hf_flush(hf_err);
    dup2(so, 1);
    dup2(se, 2);
    close(so);
    close(se);
    r.out = slurp(fo);
    r.err = slurp(fe);
    unlink(po);
    unlink(pe);
    return r;
  }
  // msgsearch from cur in the direction dir, with what it writes.
  result run(int cur, int dir, const char *srch) {
    ctx->cur = static_cast<uint16_t>(cur);
    curpos.dir = static_cast<int16_t>(dir);
    return captured([&] { return msgsearch(ctx, srch); });
  }
  static std::string slurp(int fd) {
    std::string s;
    lseek(fd, 0, SEEK_SET);
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
    close(fd);
    return s;
  }
  // The search with and without the look gives the same listing, progress
  // lines, first hit and marks.
  void sameasbylines(int cur, int dir, const char *srch) {
    SCOPED_TRACE(srch);
    searchbylines = true;
    result want = run(cur, dir, srch);
    std::vector<int> wmarks = marked();
    searchbylines = false;
    result got = run(cur, dir, srch);
    EXPECT_EQ(got.out, want.out);
    EXPECT_EQ(got.err, want.err);
    EXPECT_EQ(got.hit, want.hit);
    EXPECT_EQ(marked(), wmarks);
  }
  std::vector<int> marked() {
    std::vector<int> v;
    for (int n = 1; n <= MAXMSGNO; n++) {
      idxent *e = ipos(ctx, n, 0);
      if (e && e->mark) v.push_back(n);
    }
    return v;
  }
};

const std::string erase = std::string(60, ' ') + "\r";

std::string progress(int k) {
  char b[32];
  snprintf(b, sizeof b, "#%-4d.. 'abc'\r", k);
  return b;
}

TEST_F(Search, FoldedForwardListsEveryHitAndMarksIt) {
  result r = run(0, 2, " abc");
  EXPECT_EQ(r.hit, 1);
  EXPECT_EQ(r.out, "#1    Hello ABC world\n"
                   "#2    " + header(2, "abcman") + "\n"
                   "#3    ａｂｃ full width\n"
                   "#3    second abc line\n"
                   "#2050 --- abc ---\n"
                   "#2051 last Abc\n");
  EXPECT_EQ(marked(), (std::vector<int>{1, 2, 3, 2050, 2051}));

  // A progress line for every number of a present block, the absent block 1
  // skipped, and the last one erased.
  std::string want;
  for (int k = 1; k <= 1023; k++) want += progress(k);
  for (int k = 2048; k <= 2051; k++) want += progress(k);
  EXPECT_EQ(r.err.substr(0, 28), "#1   .. 'abc'\r#2   .. 'abc'\r");
  EXPECT_EQ(r.err, want + erase);
}

TEST_F(Search, ExactSearchAndMarksOfTheLastSearchCleared) {
  ipos(ctx, 1, 0)->mark = 1;
  ipos(ctx, 2051, 0)->mark = 1;
  result r = run(0, 2, "'abc");
  EXPECT_EQ(r.hit, 2);
  EXPECT_EQ(r.out, "#2    " + header(2, "abcman") + "\n"
                   "#3    second abc line\n"
                   "#2050 --- abc ---\n");
  EXPECT_EQ(marked(), (std::vector<int>{2, 3, 2050}));
}

TEST_F(Search, WrapsAroundAndRunsBackward) {
  // Forward from the last message: round to the first one, and every
  // message once.
  const std::string all = "#1    Hello ABC world\n"
                          "#2    " + header(2, "abcman") + "\n"
                          "#3    ａｂｃ full width\n"
                          "#3    second abc line\n"
                          "#2050 --- abc ---\n"
                          "#2051 last Abc\n";
  result r = run(2051, 2, " abc");
  EXPECT_EQ(r.hit, 1);
  EXPECT_EQ(r.out, all);
  EXPECT_EQ(r.err.substr(0, 14), "#1   .. 'abc'\r");
  EXPECT_EQ(marked(), (std::vector<int>{1, 2, 3, 2050, 2051}));
  // Beyond the last message too.
  EXPECT_EQ(run(3000, 1, " abc").out, all);

  // Backward from the first message: round to the last one, and the first
  // hit is the first in that direction.
  r = run(1, -2, " abc");
  EXPECT_EQ(r.hit, 2051);
  EXPECT_EQ(r.out, "#2051 last Abc\n"
                   "#2050 --- abc ---\n"
                   "#3    ａｂｃ full width\n"
                   "#3    second abc line\n"
                   "#2    " + header(2, "abcman") + "\n"
                   "#1    Hello ABC world\n");
  EXPECT_EQ(r.err.substr(0, 14), "#2051.. 'abc'\r");
  EXPECT_EQ(r.err.find("#2047"), std::string::npos);
  EXPECT_NE(r.err.find("#2048.. 'abc'\r#1023.. 'abc'\r"), std::string::npos);
  EXPECT_EQ(marked(), (std::vector<int>{1, 2, 3, 2050, 2051}));

  // In the middle: only the messages after the current one.
  r = run(3, 2, " abc");
  EXPECT_EQ(r.hit, 2050);
  EXPECT_EQ(r.out, "#2050 --- abc ---\n#2051 last Abc\n");
}

TEST_F(Search, NoHitAndLongLinesCut) {
  result r = run(0, 1, " nowhere");
  EXPECT_EQ(r.hit, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(marked(), std::vector<int>{});

  // The line is cut to the window width less 8, never inside a character.
  struct {
    int width;
    const char *want;
  } cases[] = {
      {30, "#3    ａｂｃ full width\n"},
      {25, "#3    ａｂｃ full width\n"},  // exactly 17 bytes
      {19, "#3    ａｂｃ full\n"},
      {13, "#3    ａｂ\n"},  // 5 bytes would split ｃ
      {8, "#3    \n"},
  };
  for (const auto &c : cases) {
    settings.width = static_cast<int16_t>(c.width);
    r = run(0, 1, " ｆull");
    EXPECT_EQ(r.out, c.want) << c.width;
  }
}

// A hit in the second piece of a long line is found and listed from the
// character after the one the pieces cut.
TEST_F(Search, PieceOfALongLineBeginsOnACharacter) {
  std::string rest;
  for (int i = 0; i < 5; i++) rest += "亜";
  rest += "end";
  for (const char *srch : {" 亜end", "'亜end"}) {
    result r = run(3, 1, srch);
    EXPECT_EQ(r.hit, 4) << srch;
    EXPECT_EQ(r.out, "#4    " + rest + "\n") << srch;
  }
  // The first piece is listed as it always was, cut to the width.
  settings.width = 30;
  result r = run(3, 1, " x亜");
  std::string head = "x";
  for (int i = 0; i < 10; i++) head += "亜";
  EXPECT_EQ(r.out, "#4    " + head + "\n");
}

TEST_F(Search, LongSearchText) {
  std::string text(100, 'q');
  result r = run(2050, 1, (" " + text).c_str());
  EXPECT_EQ(r.hit, 0);
  EXPECT_EQ(r.err, "#2051.. '" + text + "'\r" + erase);
  text = std::string(300, 'r');
  r = run(2050, 1, (" " + text).c_str());
  EXPECT_EQ(r.err, "#2051.. '" + text + "'\r" + erase);
}

TEST_F(Search, WaitingKeyStopsTheSearch) {
  ASSERT_EQ(unget_key('x'), 0);
  result r = run(0, 2, " abc");
  EXPECT_EQ(r.hit, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, erase);  // nothing examined, the line cleared
  EXPECT_EQ(marked(), std::vector<int>{});
  // The key was read and dropped.
  EXPECT_EQ(unget_key('y'), 0);
  EXPECT_EQ(get_key_byte(), 'y');
}

TEST_F(Search, NoTopic) {
  rclose(ctx);
  EXPECT_EQ(msgsearch(ctx, " abc"), 0);
  EXPECT_EQ(msgsearch(nullptr, " abc"), 0);
}

// Messages that hold the pattern in every form and place the look at a
// whole message must not pass over, among messages that do not.
class Whole : public Search {
 protected:
  void SetUp() override {
    unit::scratch::SetUp();
    settings.width = 80;
    std::string big(70000, 'y');  // a text longer than the log file's buffer
    std::vector<std::string> l = {"connected"};
    auto msg = [&](int no, const char *author, std::vector<std::string> text) {
      l.push_back(sep);
      l.push_back(header(no, author));
      for (std::string &t : text) l.push_back(t);
      l.push_back("R:");
    };
    msg(1, "taro", {"-", "no hit"});
    msg(2, "xylophone99", {"-", "the author"});
    msg(3, "taro", {"-", "ｘｙｌｏphone in full width and half"});
    msg(4, "taro", {"-", "ＸＹＬＯＰＨＯＮＥ", "XyLoPhOnE"});
    msg(5, "taro", {"-- xylophone --", "the - line"});
    msg(6, "taro", {sep, "-", "a separator as the third header line", "xylophone"});
    msg(7, "taro", {"-", big, "xylophone after a long text"});
    msg(8, "taro", {"-", "髙橋 and \xFB\xFC橋 and \xEE\xE0橋"});
    msg(9, "taro", {"-", "R:", "xylophone after the text"});
    msg(10, "taro", {"-", std::string(95, 'a') + "xylophone across pieces"});
    msg(11, "taro", {"-", "ends with a lead byte \x82", "xylo\x82phone"});
    msg(12, "taro", {"-", "only the other code: \xFB\xFC橋"});
    for (int n = 13; n < 40; n++) msg(n, "hana", {"-", "xylo", "phone", "nothing whole"});
    std::string bytes = crlf(l) + sep + "\r\n" + header(40, "jiro") + "\r\n-\r\nlast xylophone";
    std::ofstream("T.LOG", std::ios::binary) << bytes;
    ASSERT_EQ(captured([] { return scanfile("T.LOG"); }).hit, 0);
    ASSERT_EQ(captured([] { return joinconf("lounge/chat"); }).hit, 2);
    ASSERT_NE(ctx, nullptr);
  }
  void TearDown() override {
    searchbylines = false;
    Search::TearDown();
  }
};

TEST_F(Whole, LookingAtAWholeMessageMissesNoHit) {
  for (const char *srch : {" xylophone", " 髙橋", " xylo", " phone", " ＰＨＯＮＥ", " a", "'xylophone", "'髙橋",
                           "'\xFB\xFC", "'one"})
    sameasbylines(0, 1, srch);
  // The cases above do hit.
  searchbylines = false;
  result r = run(0, 1, " xylophone");
  for (const char *no : {"#2 ", "#3 ", "#4 ", "#5 ", "#6 ", "#7 ", "#40 "})
    EXPECT_NE(r.out.find(no), std::string::npos) << no << r.out;
}

// Many short messages, over several of the log file's buffers: the look
// over the buffer as a whole passes most of them over, hits lie across the
// buffer's ends wherever the messages fall, messages of another topic lie
// between, numbers are missing, and some messages span two buffers.
class Bulk : public Search {
 protected:
  void SetUp() override { unit::scratch::SetUp(); }
  void TearDown() override {
    searchbylines = false;
    Search::TearDown();
  }
};

TEST_F(Bulk, LookingAtTheBufferAsAWholeMissesNoHit) {
  settings.width = 80;
  std::vector<std::string> l = {"connected"};
  unsigned seed = 7;
  auto rnd = [&](unsigned n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  int no = 0, other = 0;
  for (int i = 0; i < 1500; i++) {
    bool elsewhere = rnd(9) == 0;
    l.push_back(sep);
    l.push_back(header(elsewhere ? ++other : (no += 1 + (rnd(4) == 0)), rnd(40) ? "taro" : "xylophone", elsewhere ? "lounge/other" : "lounge/chat"));
    l.push_back("-");
    std::string text(rnd(300), 'q');
    unsigned at = static_cast<unsigned>(text.size()) ? rnd(static_cast<unsigned>(text.size())) : 0;
    switch (rnd(8)) {
      case 0: text.insert(at, "xylophone"); break;
      case 1: text.insert(at, "ＸＹＬＯphone"); break;
      case 2: text += "xylo"; break;  // and "phone" on the next line
      default: break;
    }
    l.push_back(text);
    l.push_back("phone");
    if (rnd(50) == 0) l.push_back(std::string(40000, 'z'));  // spans buffers
    l.push_back("R:");
  }
  std::ofstream("T.LOG", std::ios::binary) << crlf(l) + sep + "\r\n" + header(++no, "jiro") + "\r\n-\r\nxylophone";
  ASSERT_EQ(captured([] { return scanfile("T.LOG"); }).hit, 0);
  ASSERT_EQ(captured([] { return joinconf("lounge/chat"); }).hit, 2);
  ASSERT_NE(ctx, nullptr);
  for (const char *srch : {" xylophone", " ｘｙｌｏｐｈｏｎｅ", " xylo", " ophone", "'xylophone"}) {
    sameasbylines(0, 1, srch);
    sameasbylines(no / 2, -1, srch);
  }
  searchbylines = false;
  std::string out = run(0, 1, " xylophone").out;
  EXPECT_GT(std::count(out.begin(), out.end(), '\n'), 100);
}

}  // namespace
