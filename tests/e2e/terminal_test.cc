// At home on a modern terminal: the charset a locale names, the width of
// characters a UTF-8 terminal draws narrow, as a user at a terminal meets
// them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pty.h"

namespace {

// The start-up logo's rows as a CP932 screen shows them.
const std::vector<std::string> logo = {
    "      ■■■■  ■■■■  ■",
    "            ■  ■        ■",
    "          ■    ■■■    ■",
    "        ■      ■        ■",
    "Ｓim  ■■■■  ■■■■  ■■■■",
};

struct term {
  pty::tmpdir dir;
  pty::child c;
  std::vector<std::string> env;
  explicit term(const char *lang) { env = pty::clean_env(dir.path, lang); }
  bool start(std::vector<std::string> args, bool ambiwide = false) {
    args.insert(args.begin(), pty::kvar_bin());
    return pty::start(c, {.argv = args, .env = env, .dir = dir.path, .ambiwide = ambiwide});
  }
  // The rows of the screen from the one that holds text.
  std::vector<std::string> rows_from(const std::string &text, size_t n, bool cp932) {
    std::vector<std::string> s = pty::screen(c, cp932);
    for (size_t i = 0; i < s.size(); i++)
      if (s[i].find(text) != std::string::npos)
        return std::vector<std::string>(s.begin() + i, s.begin() + std::min(s.size(), i + n));
    ADD_FAILURE() << "no " << text << " on the screen:\n" << pty::join(s);
    return {};
  }
  int bye() {
    pty::type(c, "bye\r");
    return pty::wait_exit(c);
  }
};

// A locale that is named but not installed, as ja_JP.UTF-8 often is: its
// name decides.
TEST(Locale, AMissingLocaleIsTakenByItsName) {
  struct {
    const char *lang;
    bool utf8;
  } cases[] = {{"ja_JP.UTF-8", true}, {"de_DE.utf8", true}, {"ja_JP.eucJP", false}};
  for (auto &k : cases) {
    term t(k.lang);
    ASSERT_TRUE(t.start({"-Nguest"}));
    ASSERT_TRUE(pty::wait_for(t.c, "\r\n:")) << k.lang;
    std::string out = pty::output(t.c);
    bool as_utf8 = out.find(pty::to_utf8("Ｓim")) != std::string::npos;
    bool as_cp932 = out.find("Ｓim") != std::string::npos;
    EXPECT_EQ(as_utf8, k.utf8) << k.lang;
    EXPECT_EQ(as_cp932, !k.utf8) << k.lang;
    EXPECT_EQ(t.bye(), 0);
  }
}

// On a UTF-8 terminal that draws ■ one column wide, the logo keeps the
// columns the PC gave it; a terminal set to draw such characters wide is
// told so with KVAR_AMBIWIDTH=2, and a file gets the text unpadded.
TEST(Width, AmbiguousCharactersKeepTheirTwoColumns) {
  term narrow("C.UTF-8");
  ASSERT_TRUE(narrow.start({"-Nguest"}));
  ASSERT_TRUE(pty::wait_for(narrow.c, "\r\n:"));
  std::vector<std::string> want;
  for (const std::string &row : logo) want.push_back(pty::to_utf8(row));
  std::vector<std::string> padded = {
      "      ■ ■ ■ ■   ■ ■ ■ ■   ■",
      "            ■   ■         ■",
      "          ■     ■ ■ ■     ■",
      "        ■       ■         ■",
      "Ｓim  ■ ■ ■ ■   ■ ■ ■ ■   ■ ■ ■ ■",
  };
  for (std::string &row : padded) row = pty::to_utf8(row);
  // Drawn narrow, each ■ and its blank take the two columns of a ■ drawn
  // wide: the rows line up as on the PC.
  EXPECT_EQ(narrow.rows_from(pty::to_utf8("      ■ ■"), 5, false), padded);
  EXPECT_EQ(narrow.bye(), 0);

  term wide("C.UTF-8");
  pty::set_env(wide.env, "KVAR_AMBIWIDTH=2");
  ASSERT_TRUE(wide.start({"-Nguest"}, true));
  ASSERT_TRUE(pty::wait_for(wide.c, "\r\n:"));
  EXPECT_EQ(wide.rows_from(pty::to_utf8("      ■■"), 5, false), want);
  EXPECT_EQ(wide.bye(), 0);

  term file("C.UTF-8");
  std::string cmd = "'" + pty::kvar_bin() + "' -Nguest 2>err.txt </dev/null";
  ASSERT_TRUE(pty::start(file.c, {.argv = {"/bin/sh", "-c", cmd}, .env = file.env, .dir = file.dir.path}));
  EXPECT_EQ(pty::wait_exit(file.c), 0);
  std::string err = pty::read_file(file.dir.file("err.txt"));
  EXPECT_NE(err.find(pty::to_utf8(logo[4] + "\n")), std::string::npos) << err;
}

}  // namespace
