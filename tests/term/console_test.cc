// Cutting texts to a screen width and the summary form of a message text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "term/console.h"

namespace {

TEST(CutWidth, NeverLeavesHalfADoubleByteCharacter) {
  struct {
    const char *text;
    int width;
    const char *want;
  } cases[] = {
      {"ab漢字", 3, "ab"},
      {"ab漢字", 4, "ab漢"},
      {"ab漢字", 5, "ab漢"},
      {"ab漢字", 6, "ab漢字"},
      {"ab漢字", 80, "ab漢字"},
      {"abc", 0, ""},
      {"", 5, ""},
      {"abc", -1, ""},
      {"ｱｲｳ", 2, "ｱｲ"},               // half-width katakana are single bytes
      {"a\x81\x20z", 3, "a"},          // a lead byte before an illegal trail byte goes too
      {"a\x81", 2, "a"},               // a lead byte left alone at the end
  };
  for (auto &c : cases) {
    char buf[64];
    snprintf(buf, sizeof buf, "%s", c.text);
    cut_width(buf, c.width);
    EXPECT_STREQ(buf, c.want) << c.text << " to " << c.width;
  }
}

TEST(StripPreview, LineFeedsBecomeBlanksOtherControlsAndBlanksGo) {
  char out[64] = "12 [taro] ";
  strip_preview(out, sizeof out, "Hello,\n  world\t!\x7f漢");
  EXPECT_STREQ(out, "12 [taro] Hello, world!\x7f漢");
  char small[8] = "";
  strip_preview(small, sizeof small, "abcdefghij");
  EXPECT_STREQ(small, "abcdefg");
  char b[16] = "";
  strip_preview(b, sizeof b, "a b\nc");
  EXPECT_STREQ(b, "ab c");
}

TEST(Keys, PushedBackByteComesFirstAndOnlyOneFits) {
  EXPECT_EQ(unget_key('x'), 0);
  EXPECT_EQ(unget_key('y'), -1);
  EXPECT_TRUE(key_waiting());
  EXPECT_EQ(get_key_byte(), 'x');
}

}  // namespace
