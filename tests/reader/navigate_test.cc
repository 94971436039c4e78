// Choosing the next message: unread and search-hit reading in both
// directions across absent index blocks, the comment chain, ranges and the
// history of current messages.
#include "reader/display.h"
#include "reader/navigate.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "logfile/logfile.h"
#include "platform/file.h"
#include "platform/host.h"
#include "scandrv/scandrv.h"
#include "state/curpos.h"
#include "state/level.h"
#include "state/msginf.h"
#include "state/redir.h"
#include "state/settings.h"
#include "store/conf.h"
#include "store/confctx.h"
#include "store/index.h"
#include "store/msgaccess.h"
#include "store/room.h"
#include "unit.h"

namespace {

using unit::errcap;
using unit::readfile;

const int rawcharset = setenv("KVAR_CHARSET", "CP932", 1);

const char FWD_END[] = "この分科会では読んでいないメッセージはありません。\n";
const char BWD_END[] = "BACKWARD の方向で読んでいないメッセージはありません。\n";
const char FWD_HITS[] = "これ以降に検索されたメッセージはありません。\n";
const char BWD_HITS[] = "BACKWARD の方向に検索されたメッセージはありません。\n";
const char NO_MORE_COMMENTS[] = "他にコメントはありません。\x07\n";

// lounge/chat: 1 to 50 in block 0 but 7 (known only from its comment 9) and
// 20 (unknown); 5, 8 and 12 comment on 3; block 1 absent; 2100 to 2120 in
// block 2.  The hits of a search are 10 and 40.
class Navigate : public unit::scratch {
 protected:

  void SetUp() override {
    unit::scratch::SetUp();
    std::string log = "connected\r\n";
    auto add = [&](int n, int orig) {
      char b[160];
      snprintf(b, sizeof b,
               "==========\r\nlounge/chat %d, taro  Size: 10 bytes, Fri Jan 12 09:05:00 2001\r\n", n);
      log += b;
      if (orig) log += std::to_string(orig) + " へのコメント。\r\n";
      log += "----------\r\ntext of " + std::to_string(n) + "\r\nR:\r\n";
    };
    for (int n = 1; n <= 50; n++) {
      if (n == 7 || n == 20) continue;
      add(n, n == 5 || n == 8 || n == 12 ? 3 : n == 9 ? 7 : 0);
    }
    for (int n = 2100; n <= 2120; n++) add(n, 0);
    std::ofstream("N.LOG", std::ios::binary) << log;
    {
      errcap quiet;
      ASSERT_EQ(scanfile("N.LOG"), 0);
      ASSERT_EQ(joinconf("lounge/chat"), 2);
      quiet.text();
    }
    ASSERT_EQ(ctx->room->first, 1);
    ASSERT_EQ(ctx->room->last, 2120);
    ipos(ctx, 10, 0)->mark = 1;
    ipos(ctx, 40, 0)->mark = 1;
    level = LV_READ;
    redir = hf_open("shown.txt", "wb");
  }
  // The numbers of the messages shown so far, in order.
  std::vector<int> shown() {
    hf_close(redir);
    redir = nullptr;
    std::vector<int> v;
    std::string s = readfile("shown.txt");
    for (size_t p = 0; (p = s.find("lounge/chat ", p)) != std::string::npos; p += 12)
      v.push_back(atoi(s.c_str() + p + 12));
    redir = hf_open("shown.txt", "wb");
    return v;
  }
};

TEST_F(Navigate, NextAndPreviousInEveryDirection) {
  struct {
    int dir, lv, n;
    int next;
    const char *notice;
    int prev;
  } cases[] = {
      {1, LV_READ, 0, 1, "", 1},
      {1, LV_READ, 6, 8, "", 5},        // 7 was never captured
      {1, LV_READ, 19, 21, "", 18},     // 20 is unknown
      {1, LV_READ, 50, 2100, "", 49},   // across the absent block
      {1, LV_READ, 2120, 2120, FWD_END, 2119},
      {1, LV_TREEEND, 2120, 2120, "", 2119},  // the browser reads on quietly
      {-1, LV_READ, 2100, 50, "", 2101},
      {-1, LV_READ, 1, 1, BWD_END, 2},
      {-1, LV_READ, 2120, 2119, "", 2120},
      {2, LV_READ, 0, 10, "", 1},
      {2, LV_READ, 10, 40, "", 1},
      {2, LV_READ, 40, 2120, FWD_HITS, 10},  // the topic's end, not the last hit
      {-2, LV_READ, 2120, 40, "", 2120},
      {-2, LV_READ, 10, 1, BWD_HITS, 40},
      {-2, LV_TREE, 10, 1, "", 40},
  };
  for (const auto &k : cases) {
    curpos.dir = static_cast<int16_t>(k.dir);
    level = static_cast<int16_t>(k.lv);
    errcap err;
    int next = next_msg(k.n);
    EXPECT_EQ(err.text(), k.notice) << "dir " << k.dir << " from " << k.n;
    EXPECT_EQ(next, k.next) << "dir " << k.dir << " from " << k.n;
    errcap quiet;
    EXPECT_EQ(prev_msg(k.n), k.prev) << "dir " << k.dir << " from " << k.n;
    EXPECT_EQ(quiet.text(), "");
  }
}

TEST_F(Navigate, CommentsAndReferenceReading) {
  struct {
    int parent, after, want;
  } cases[] = {
      {3, 3, 5}, {3, 5, 8}, {3, 8, 12}, {3, 12, 5}, {3, 40, 5},  // round to the first
      {7, 7, 9}, {9, 9, 9}, {0, 4, 4}, {2110, 2110, 2110},
  };
  for (const auto &k : cases)
    EXPECT_EQ(next_comment(ctx, k.parent, k.after), k.want) << k.parent << " after " << k.after;

  // Reference reading started at 5: round the comments on 3, and a bell
  // when the start comes round again.
  curpos.ref = 1;
  ctx->refstart = 5;
  int n = 5;
  std::vector<int> got;
  std::string notices;
  for (int i = 0; i < 4; i++) {
    ASSERT_EQ(rgeti(ctx, &curmsg, n), RG_ENTRY);  // the message shown last
    errcap err;
    n = next_msg(n);
    notices += err.text();
    got.push_back(n);
  }
  EXPECT_EQ(got, (std::vector<int>{8, 12, 5, 8}));
  EXPECT_EQ(notices, NO_MORE_COMMENTS);
}

TEST_F(Navigate, RangesLeaveTheLastMessageShownCurrent) {
  struct {
    int dir, from, to;
    std::vector<int> shown;
    int cur;
  } cases[] = {
      {1, 12, 15, {12, 13, 14, 15}, 15},
      {1, 15, 20, {15, 16, 17, 18, 19}, 19},  // 20 is no message
      {1, 48, 2101, {48, 49, 50, 2100, 2101}, 2101},
      {1, 2119, 2120, {2119, 2120}, 2120},
      {1, 20, 10, {19, 18, 17, 16, 15, 14, 13, 12, 11, 10}, 10},  // backward, from no message
      {-1, 3, 5, {3, 4, 5}, 5},
      {2, 1, 50, {1, 10, 40}, 40},  // search reading stays search reading
      // Past the last hit the topic's boundary is the next message.
      {-2, 50, 1, {50, 40, 10, 1}, 1},
  };
  for (const auto &k : cases) {
    curpos.dir = static_cast<int16_t>(k.dir);
    errcap err;
    EXPECT_EQ(read_msgs(k.from, k.to, 1), k.cur) << k.from << " to " << k.to;
    err.text();
    EXPECT_EQ(shown(), k.shown) << k.from << " to " << k.to;
    EXPECT_EQ(ctx->cur, k.cur);
    EXPECT_EQ(curpos.hist[0], k.cur);
    EXPECT_EQ(curpos.dir, k.dir) << "the direction is restored";
  }
  // The shared record holds the message shown last, not the one after it.
  curpos.dir = 1;
  errcap err;
  read_msgs(11, 12, 1);
  err.text();
  EXPECT_EQ(curmsg.msgno, 12);
  EXPECT_EQ(curmsg.orig, 3);
}

TEST_F(Navigate, OneMessageAndItsNotices) {
  struct {
    int dir, n;
    const char *notice;
  } cases[] = {
      {1, 12, ""},
      {1, 2120, FWD_END},
      {2, 2120, FWD_END},
      {-1, 1, BWD_END},
      {-1, 2120, ""},
      {1, 7, "7 番というメッセージはありません。\n"},
      {1, 1500, "1500 番というメッセージはありません。\n"},
  };
  for (const auto &k : cases) {
    curpos.dir = static_cast<int16_t>(k.dir);
    errcap err;
    EXPECT_EQ(read_msgs(k.n, -1, 1), k.n);
    EXPECT_EQ(err.text(), k.notice) << k.n;
    EXPECT_EQ(ctx->cur, k.n) << "a missing number becomes current too";
  }
}

TEST_F(Navigate, HistoryKeepsTheLastEightDistinctInARow) {
  for (int n : {3, 7, 7, 9}) set_current(n);
  EXPECT_EQ(std::vector<int>(curpos.hist, curpos.hist + NHIST), (std::vector<int>{9, 7, 3, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ctx->cur, 9);
  for (int n = 11; n <= 17; n++) set_current(n);
  EXPECT_EQ(std::vector<int>(curpos.hist, curpos.hist + NHIST),
            (std::vector<int>{17, 16, 15, 14, 13, 12, 11, 9}));
  set_current(3);
  EXPECT_EQ(curpos.hist[7], 11);
  EXPECT_EQ(ctx->cur, 3);
}

}  // namespace
