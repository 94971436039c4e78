// The read-level prompt built from the reading state.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "start/prompt.h"
#include "state/curpos.h"
#include "state/settings.h"
#include "store/confctx.h"
#include "store/confinf.h"

namespace {

TEST(Prompt, ModeLettersFollowDirectionReferenceAndHeaderMode) {
  // A dir of 2 or -2 stands for searching and a negative sign adds the backward letter or word, so
  // {0, -2, 0} gives "RSB". Header mode 1 spells the words out, while mode 2 falls back to the
  // short letters.
  struct {
    int hdrmode, dir, ref;
    const char *want;
  } cases[] = {
      {0, 1, 0, "R(15):"},           {0, -1, 0, "RB(15):"},
      {0, 2, 0, "RS(15):"},          {0, -2, 0, "RSB(15):"},
      {0, 1, 1, "Rf(15):"},          {1, 1, 0, "Read(15):"},
      {1, -1, 0, "Read Bckwd(15):"}, {1, 2, 0, "Read Srch(15):"},
      {1, -2, 0, "Read SrchBckwd(15):"}, {1, 1, 1, "Read Ref(15):"},
      {1, 2, 1, "Read SrchRef(15):"}, {2, -1, 0, "RB(15):"},
  };
  confinf conf = {"lounge", "LOUNGE", CONF_CLEAN, false};
  static confctx c;
  memset(&c, 0, sizeof c);
  c.conf = &conf;
  c.cur = 15;
  confctx *keep = ctx;
  ctx = &c;
  for (auto &k : cases) {
    settings.hdrmode = (int16_t)k.hdrmode;
    curpos.dir = (int16_t)k.dir;
    curpos.ref = (int16_t)k.ref;
    char out[PROMPTMAX + 1];
    expand_prompt("$B($n):", out, sizeof out);
    EXPECT_STREQ(out, k.want) << k.hdrmode << " " << k.dir << " " << k.ref;
  }
  snprintf(c.rooms[0].name, sizeof c.rooms[0].name, "chat");
  // The room is set only now because $c prints conference and topic together, which the loop above
  // never asked for.
  c.room = &c.rooms[0];
  settings.hdrmode = 0;
  curpos.dir = -1;
  curpos.ref = 0;
  // A lone $ at the end is dropped, $$ gives one $, and an unknown letter stands for itself; $C is
  // unknown because macros are case-sensitive.
  struct {
    const char *tmpl, *want;
  } macros[] = {
      {"$c $b>", "lounge/chat B>"}, {"", ""}, {"x$", "x"}, {"$$ $C $z", "$ C z"},
  };
  for (auto &m : macros) {
    char out[PROMPTMAX + 1];
    expand_prompt(m.tmpl, out, sizeof out);
    EXPECT_STREQ(out, m.want) << m.tmpl;
  }
  // However long the template, the prompt stays within its 63 characters.
  char out[PROMPTMAX + 1];
  expand_prompt("$c$c$c$c$c$c", out, sizeof out);
  // Five names of 11 characters make 55, so 8 characters of the sixth still fit into 63.
  EXPECT_EQ(std::string(out), "lounge/chatlounge/chatlounge/chatlounge/chatlounge/chatlounge/c");
  // EXPECT failures do not leave the function, so the shared state is put back even after a
  // mismatch.
  ctx = keep;
  curpos.dir = 1;
}

}  // namespace
