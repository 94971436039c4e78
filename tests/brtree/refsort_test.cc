// Sorting a comment chain into a tree, placing the window on it, and the
// glyphs of the rows, over an index built in memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "brtree/brtree.h"
#include "platform/file.h"
#include "platform/host.h"
#include "state/curpos.h"
#include "state/level.h"
#include "state/settings.h"
#include "store/confctx.h"
#include "store/idxent.h"
#include "store/index.h"
#include "store/room.h"
#include "unit.h"

namespace {

const int rawcharset = setenv("KVAR_CHARSET", "CP932", 1);

using unit::errcap;

struct ent {
  int msgno, depth, next;
  bool operator==(const ent &) const = default;
};
std::ostream &operator<<(std::ostream &o, const ent &e) {
  return o << "{" << e.msgno << "," << e.depth << "," << e.next << "}";
}

class Tree : public testing::Test {
 protected:
  confctx *c = nullptr;
  settings_t keep = settings;

  void SetUp() override {
    (void)rawcharset;
    c = static_cast<confctx *>(far_alloc(sizeof(confctx), "test"));
    c->room = &c->rooms[0];
    c->room->first = 1;
    ctx = c;
    settings.width = 80;
    settings.height = 22;
  }
  void TearDown() override {
    far_free(c->tree);
    far_free(scr_buf);
    far_free(scr_lvl);
    scr_buf = nullptr;
    scr_lvl = nullptr;
    ifree(c->room);
    far_free(c);
    ctx = nullptr;
    settings = keep;
  }
  void msg(int n) {
    ipos(c, n, 1)->logno = 1;
    if (n > c->room->last) c->room->last = static_cast<uint16_t>(n);
  }
  // Files n as a comment on orig, counted on orig as the scan counts it.
  void comment(int n, int orig) {
    msg(n);
    ipos(c, n, 0)->orig = static_cast<int16_t>(orig);
    idxent *o = ipos(c, orig, 1);
    if (o->ncomment < 127) o->ncomment++;
  }
  // refsort quietly.
  int sort(int start) {
    errcap quiet;
    int p = refsort(start);
    quiet.text();
    return p;
  }
  std::vector<ent> tree() {
    std::vector<ent> v;
    for (int i = 1; i <= c->ntree; i++) v.push_back({c->tree[i].msgno, c->tree[i].depth, c->tree[i].next});
    EXPECT_EQ(c->tree[c->ntree + 1].msgno, 0) << "the entry after the last";
    return v;
  }
  // The window rows, laid out and with their summaries built.
  void rows(int top, int cursor, int left_want) {
    int h = settings.height;
    far_free(scr_buf);
    far_free(scr_lvl);
    scr_buf = static_cast<scrrow *>(far_alloc((h + 1) * sizeof(scrrow), "test"));
    scr_lvl = static_cast<lvlrow *>(far_alloc((h + 1) * sizeof(lvlrow), "test"));
    EXPECT_EQ(tree_layout(top, cursor, true), left_want);
    tree_texts();
  }
  std::string line(int row, int left) {
    char out[LINEBUF];
    row_line(row, left, out);
    return out;
  }
};

TEST_F(Tree, CommentsFollowTheirMessageInNumberOrder) {
  msg(10);
  comment(12, 10);
  comment(13, 12);
  comment(15, 10);
  msg(11);
  msg(14);
  msg(16);
  errcap err;
  EXPECT_EQ(refsort(13), 3);
  EXPECT_EQ(err.text(),
            "Scanning..    1 #00010.\rScanning..    2 #00012.\r"
            "Scanning..    3 #00013.\rScanning..    4 #00015.\r");
  std::vector<ent> want = {{10, 0, 0}, {12, 1, 4}, {13, 2, 0}, {15, 1, 0}};
  EXPECT_EQ(tree(), want);
  EXPECT_EQ(c->ntree, 4);
  // Every message of the chain finds the same tree and its own place.
  for (auto [start, pos] : {std::pair{10, 1}, {12, 2}, {15, 4}}) {
    EXPECT_EQ(sort(start), pos) << start;
    EXPECT_EQ(tree(), want) << start;
  }
}

TEST_F(Tree, RootsAndLimits) {
  // 20 stands alone; 5100 comments on 4000, whose block is absent; 30
  // counts one comment although 31 and 32 comment on it (a count the scan
  // could not raise further).
  msg(20);
  msg(5100);
  ipos(c, 5100, 0)->orig = 4000;
  msg(30);
  comment(31, 30);
  msg(32);
  ipos(c, 32, 0)->orig = 30;
  struct {
    int start, pos;
    std::vector<ent> tree;
  } cases[] = {
      {20, 1, {{20, 0, 0}}},
      {5100, 1, {{4000, 0, 0}}},  // the root counts as having no comments
      {32, 1, {{30, 0, 0}, {31, 1, 0}}},
  };
  for (const auto &k : cases) {
    EXPECT_EQ(sort(k.start), k.pos) << k.start;
    EXPECT_EQ(tree(), k.tree) << k.start;
  }

  // refsort(0) keeps the tree there is.
  refent *had = c->tree;
  EXPECT_EQ(sort(0), 0);
  EXPECT_EQ(c->tree, had);
  EXPECT_EQ(c->ntree, 2);
}

TEST_F(Tree, DeepAndWideTreesEndAtTheTableLimits) {
  // A chain of 300: depths 0 to 254 are listed.
  msg(1);
  for (int n = 2; n <= 300; n++) comment(n, n - 1);
  EXPECT_EQ(sort(300), 1);  // not listed
  EXPECT_EQ(c->ntree, 255);
  EXPECT_EQ(c->tree[255].msgno, 255);
  EXPECT_EQ(c->tree[255].depth, 254);
  EXPECT_EQ(c->tree[256].msgno, 0);

  // 3000 with 127 comments, each with eight of its own: 1144 messages, of
  // which 1022 are listed.
  msg(3000);
  int n = 3001;
  std::vector<int> first;
  for (int i = 0; i < 127; i++) {
    first.push_back(n);
    comment(n++, 3000);
  }
  for (int f : first)
    for (int j = 0; j < 8; j++) comment(n++, f);
  EXPECT_EQ(sort(3000), 1);
  EXPECT_EQ(c->ntree, TREEMAX);
  EXPECT_EQ(c->tree[TREEMAX + 1].msgno, 0);
  EXPECT_EQ(c->tree[2].msgno, 3001);
  EXPECT_EQ(c->tree[2].next, 11);  // its eight comments lie between
  EXPECT_EQ(c->tree[11].msgno, 3002);
}

TEST_F(Tree, ARingOfCommentsDoesNotHang) {
  msg(10);
  msg(12);
  ipos(c, 10, 0)->orig = 12;
  ipos(c, 12, 0)->orig = 10;
  ipos(c, 10, 0)->ncomment = 1;
  ipos(c, 12, 0)->ncomment = 1;
  int p = sort(12);
  EXPECT_GE(p, 1);
  EXPECT_LE(c->ntree, 2);
}

TEST_F(Tree, AnEmptyTopicHasNoTreeToShow) {
  c->room->first = NOFIRST;
  c->room->last = 0;
  curpos.dir = -1;
  level = LV_TREE;
  command_tree();
  EXPECT_EQ(level, LV_TREEEND);
  EXPECT_EQ(c->tree, nullptr);
  EXPECT_EQ(scr_buf, nullptr);
  EXPECT_EQ(curpos.dir, -1) << "nothing changes";
  curpos.dir = 1;
  level = LV_OFF;
}

TEST_F(Tree, WindowPlacement) {
  struct {
    int ntree, p, top, cursor;
  } cases[] = {
      {50, 30, 19, 11}, {50, 11, 1, 10}, {50, 12, 1, 11}, {50, 50, 39, 11}, {10, 9, 1, 8}, {1, 1, 1, 0},
  };
  for (const auto &k : cases) {
    c->ntree = static_cast<uint16_t>(k.ntree);
    tree_place(k.p);
    EXPECT_EQ(tr_top, k.top) << k.p << " of " << k.ntree;
    EXPECT_EQ(tr_cursor, k.cursor) << k.p << " of " << k.ntree;
  }
}

TEST_F(Tree, GlyphsJoinSiblingsAcrossTheWindowTop) {
  // 1; 2 on 1; 3 on 2; 4 on 3; 5 on 2; 6 on 1.  With 4 on the top row the
  // line from 3 down to 5 still runs through 4's row.
  msg(1);
  comment(2, 1);
  comment(3, 2);
  comment(4, 3);
  comment(5, 2);
  comment(6, 1);
  sort(1);
  rows(4, 0, 1);
  EXPECT_EQ(line(0, 1), "| +-4 []");
  EXPECT_EQ(line(1, 1), "+-5 []");
  EXPECT_EQ(line(2, 1), "6 []");
  EXPECT_EQ(scr_buf[3].entry, 0) << "rows after the tree are empty";
  EXPECT_EQ(scr_buf[3].text[0], 0);

  // Bar positions left unset draw blanks, not the end of the line.
  memset(settings.bar, 0, sizeof settings.bar);
  memcpy(settings.bar, "|:", 2);
  rows(4, 0, 1);
  EXPECT_EQ(line(0, 1), "|:  4 []");
  EXPECT_EQ(line(1, 1), "  5 []");

  // The whole tree, with bar characters of two-byte line glyphs.
  snprintf(settings.bar, sizeof settings.bar, "┃┣┗");
  rows(1, 0, 0);
  std::vector<std::string> want = {"1 []", "┣2 []", "┃┣3 []", "┃┃┗4 []", "┃┗5 []", "┗6 []"};
  for (int r = 0; r < 6; r++) EXPECT_EQ(line(r, 0), want[r]) << r;
}

TEST_F(Tree, DeepTreesShowTheirRightPartNearTheCursor) {
  // A chain 1 to 31: depths 0 to 30 in a window of 40 rows.
  settings.height = 40;
  msg(1);
  for (int n = 2; n <= 31; n++) comment(n, n - 1);
  sort(1);
  rows(1, 25, 10);  // the cursor nearer the deepest row
  EXPECT_EQ(line(25, 10), std::string(28, ' ') + "+-26 []");
  EXPECT_EQ(line(10, 10), "11 []");
  rows(1, 5, 0);
  std::string deep = line(30, 0);
  EXPECT_EQ(deep.substr(58), "+-31 []");
  EXPECT_EQ(deep.size(), 65u);
  // Deeper than the window is wide: cut to the width less two.
  settings.width = 40;
  EXPECT_EQ(line(30, 0).size(), 38u);
  EXPECT_EQ(line(1, 0), "+-2 []");

  // The cursor nearer the deepest row of a wide spread, but more than 20
  // depths left of it: the left edge moves right only as far as the
  // cursor's own depth, so that its row stays on the screen.
  for (int n = 32; n <= 100; n++) comment(n, n - 1);
  comment(101, 60);
  comment(102, 1);
  settings.width = 80;
  settings.height = 22;
  sort(1);
  // Rows: 95 to 100 (depths 94 to 99), 101 (depth 60, the cursor), 102
  // (depth 1).
  rows(95, 6, 60);
  EXPECT_EQ(line(6, 60), "101 []");

  // However wide the window, a composed line stays in its buffer.
  settings.width = 300;
  rows(95, 7, 1);
  EXPECT_EQ(line(5, 1).size(), size_t(LINEBUF - 1));
}

TEST_F(Tree, ScrollingKeepsTheSummariesBuilt) {
  settings.height = 3;
  msg(1);
  for (int n = 2; n <= 6; n++) comment(n, 1);
  sort(1);
  rows(2, 2, 1);
  for (int r = 0; r < 3; r++) snprintf(scr_buf[r].text, ROWTEXT, "row %d", r);
  tr_top = 2;
  tr_cursor = 2;
  EXPECT_EQ(tree_scroll_down(), 1);
  EXPECT_EQ(tr_top, 3);
  EXPECT_STREQ(scr_buf[0].text, "row 1");
  EXPECT_STREQ(scr_buf[1].text, "row 2");
  EXPECT_STREQ(scr_buf[2].text, "5 []");
  EXPECT_EQ(scr_buf[2].entry, 5);
  tr_cursor = 0;
  EXPECT_EQ(tree_scroll_up(), 1);
  EXPECT_EQ(tree_scroll_up(), 1);
  EXPECT_EQ(tr_top, 1);
  EXPECT_STREQ(scr_buf[0].text, "1 []");
  EXPECT_STREQ(scr_buf[1].text, "2 []");
  EXPECT_STREQ(scr_buf[2].text, "row 1");
  EXPECT_EQ(tree_scroll_up(), 0) << "the top of the tree";
  EXPECT_EQ(tr_top, 1);
  // Down to the end: the last row empties, and then nothing moves.
  tr_top = 4;
  rows(4, 0, 1);
  EXPECT_EQ(tree_scroll_down(), 1);
  EXPECT_EQ(scr_buf[2].entry, 0);
  EXPECT_EQ(tree_scroll_down(), 0);
  EXPECT_EQ(tr_top, 5);
}

}  // namespace
