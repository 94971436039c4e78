// The rows of the browser over a scanned capture: the summaries read from
// the log and the composed lines of glyphs and summary.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "brtree/brtree.h"
#include "logfile/logfile.h"
#include "platform/file.h"
#include "platform/host.h"
#include "scandrv/scandrv.h"
#include "state/curpos.h"
#include "state/settings.h"
#include "store/conf.h"
#include "store/confctx.h"
#include "store/room.h"
#include "unit.h"

namespace {

const int rawcharset = setenv("KVAR_CHARSET", "CP932", 1);

const char KANA[] = "あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもやゆよらりるれろわをん";

// lounge/chat: 12 and 15 comment on 10, which was never captured; 13
// comments on 12; 16 says hello over two lines; 17 has a long author and a
// text of double-byte characters.
class Rows : public unit::scratch {
 protected:
  void SetUp() override {
    unit::scratch::SetUp();
    settings.width = 80;
    settings.height = 22;
    std::string log = "connected\r\n";
    auto add = [&](int n, int orig, const std::string &author, const std::string &text) {
      log += "==========\r\nlounge/chat " + std::to_string(n) + ", " + author + "  Size: " +
             std::to_string(text.size()) + " bytes, Fri Jan 12 09:05:00 2001\r\n";
      if (orig) log += std::to_string(orig) + " へのコメント。\r\n";
      log += "----------\r\n";
      for (size_t p = 0, q; p < text.size(); p = q + 1) {
        q = text.find('\n', p);
        if (q == std::string::npos) q = text.size();
        log += text.substr(p, q - p) + "\r\n";
      }
      log += "R:\r\n";
    };
    add(12, 10, "taro", "text of 12");
    add(13, 12, "hanako", "text of 13");
    add(15, 10, "taro", "text of 15");
    add(16, 0, "taro", "Hello,\n  world");
    add(17, 0, "abcdefghijklmnopqrstuvwxyz0123", KANA);
    std::ofstream("R.LOG", std::ios::binary) << log;
    int scanned = 0, joined = 0;
    unit::capture(2, [&] {
      scanned = scanfile("R.LOG");
      joined = joinconf("lounge/chat");
    });
    ASSERT_EQ(scanned, 0);
    ASSERT_EQ(joined, 2);
    int h = settings.height;
    scr_buf = static_cast<scrrow *>(far_alloc((h + 1) * sizeof(scrrow), "test"));
    scr_lvl = static_cast<lvlrow *>(far_alloc((h + 1) * sizeof(lvlrow), "test"));
  }
  void TearDown() override {
    far_free(scr_buf);
    far_free(scr_lvl);
    scr_buf = nullptr;
    scr_lvl = nullptr;
    if (ctx) {
      far_free(ctx->tree);
      ctx->tree = nullptr;
    }
    unit::scratch::TearDown();
  }
  // The composed lines of the window on start's tree.
  std::vector<std::string> window(int start) {
    hf_flush_all();
    int saved = dup(2);
    int fd = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    close(fd);
    tree_place(refsort(start));
    hf_flush_all();
    dup2(saved, 2);
    close(saved);
    int left = tree_layout(tr_top, tr_cursor, true);
    tree_texts();
    std::vector<std::string> v;
    char out[LINEBUF];
    for (int r = 0; r < settings.height && scr_buf[r].entry; r++) {
      row_line(r, left, out);
      v.push_back(out);
    }
    return v;
  }
};

TEST_F(Rows, SummariesBesideTheGlyphs) {
  EXPECT_EQ(window(13), (std::vector<std::string>{
                            "10 []",  // known from its comments only
                            "+-12 [taro] textof12",
                            "| +-13 [hanako] textof13",
                            "+-15 [taro] textof15",
                        }));
  EXPECT_EQ(tr_cursor, 2);
  EXPECT_EQ(window(16), (std::vector<std::string>{"16 [taro] Hello, world"}));
}

TEST_F(Rows, SummariesAreCutToTheWindow) {
  std::string head = "17 [abcdefghijklmnopqrstuvwxyz0123] ";  // 36 bytes
  struct {
    int width;
    size_t text, line;  // bytes of the summary and of the composed line
  } cases[] = {
      {41, 40, 38},    // never half of a double-byte character
      {80, 80, 78},
      {150, 98, 98},   // a row keeps 99 bytes at most: 98 of whole characters
      {31, 31, 29},
      {2, 2, 0},
  };
  for (const auto &k : cases) {
    settings.width = static_cast<int16_t>(k.width);
    std::vector<std::string> w = window(17);
    ASSERT_EQ(w.size(), 1u);
    std::string text = scr_buf[0].text;
    EXPECT_EQ(text.size(), k.text) << k.width;
    EXPECT_EQ(text, (head + KANA).substr(0, k.text)) << k.width;
    EXPECT_EQ(w[0].size(), k.line) << k.width;
  }
}

TEST_F(Rows, SummariesAreBuiltOnlyWhereMissing) {
  window(13);
  snprintf(scr_buf[1].text, ROWTEXT, "kept");
  scr_buf[3].text[0] = 0;
  tree_texts();
  EXPECT_STREQ(scr_buf[1].text, "kept");
  EXPECT_STREQ(scr_buf[3].text, "15 [taro] textof15");
}

}  // namespace
