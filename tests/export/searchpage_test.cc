// The search page's folding table against the folded search itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "platform/charset.h"
#include "platform/sjis.h"
#include "reader/match.h"
#include "searchpage.h"

namespace {

// The one character of a UTF-8 text, or 0 when it holds another number.
uint32_t onechar(const std::string &u) {
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(u[i])); };
  if (u.size() == 1 && b(0) < 0x80) return b(0);
  if (u.size() == 2 && (b(0) & 0xE0) == 0xC0) return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
  if (u.size() == 3 && (b(0) & 0xF0) == 0xE0) return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
  return 0;
}

// Two characters of the pages fold alike exactly when the codes they come
// from fold alike in the folded search, over every code of CP932.
TEST(ExportSearch, PageFoldsAsTheFoldedSearch) {
  std::map<uint16_t, uint32_t> bycode;  // folded code -> folded character
  std::map<uint32_t, uint16_t> bychar;
  int codes = 0;
  auto check = [&](std::string bytes) {
    std::string u;
    long geta = 0;
    cs_stream st;
    cs_utf8(st, bytes.data(), bytes.size(), u, geta);
    cs_utf8_end(st, u, geta);
    uint32_t ch = onechar(u);
    if (geta || !ch) return;
    uint16_t c[MAXCODES];
    ASSERT_EQ(ustrcode(c, bytes.c_str(), 1), 1);
    uint32_t f = searchfold(ch);
    auto a = bycode.emplace(c[1], f);
    auto b = bychar.emplace(f, c[1]);
    EXPECT_EQ(a.first->second, f) << "code " << std::hex << c[1] << " folds to two characters";
    EXPECT_EQ(b.first->second, c[1]) << "character " << std::hex << f << " stands for two codes";
    codes++;
  };
  for (unsigned b = 0x20; b < 0x100; b++)
    if (b != 0x7F && !sjlead(static_cast<unsigned char>(b))) check(std::string(1, static_cast<char>(b)));
  for (unsigned lead = 0x81; lead < 0x100; lead++)
    for (unsigned t = 0x40; t < 0x100 && sjlead(static_cast<unsigned char>(lead)); t++)
      if (sjtrail(static_cast<unsigned char>(t))) check({static_cast<char>(lead), static_cast<char>(t)});
  EXPECT_GT(codes, 7000);

  struct {
    uint32_t ch, want;
  } cases[] = {
      {'A', 'a'}, {0xFF21, 'a'}, {0xFF41, 'a'},  // Ａ ａ
      {0x3000, ' '},                             // the full-width blank
      {0x201D, '"'}, {0xFFE5, '\\'},             // ” and ￥ stand where JIS X 0201 has " and the yen
      {0x2170, 0x2170},                          // ⅰ, which the PC had twice, stays itself
      {0xFF76, 0xFF76},                          // half-width kana are not full-width kana
      // Typed forms that no page shows fold as the code they convert to.
      {0x301C, 0xFF5E}, {0x2212, '-'}, {0x00A5, '\\'},  // 〜 − ¥
  };
  for (const auto &k : cases) EXPECT_EQ(searchfold(k.ch), k.want) << std::hex << k.ch;
}

}  // namespace
