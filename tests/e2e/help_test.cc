// What the two programs answer when a user asks them what they are.
#include <gtest/gtest.h>

#include <string>

#include "pty.h"

namespace {

// Runs a shell line in a terminal, with the child's standard error and
// standard output told apart: "out" is what reached standard output.
struct shrun {
  pty::tmpdir d;
  pty::child c;
  int rc = 0;
  std::string out, err;
  explicit shrun(const std::string &args, const std::string &bin) {
    std::string line = "'" + bin + "' " + args + " >out 2>err";
    if (!pty::start(c, {.argv = {"/bin/sh", "-c", line}, .env = pty::clean_env(d.path),
                        .dir = d.path})) {
      rc = -1;
      return;
    }
    rc = pty::wait_exit(c);
    out = pty::read_file(d.file("out"));
    err = pty::read_file(d.file("err"));
  }
};

TEST(Help, HelpAndVersionGoToStandardOutputWithStatusZero) {
  const std::string kvar_usage = "Zel Simulator ver 2.25\n\nUsage: kvar [-Idir ..options] [logfile..]\n\n";
  const std::string key_usage = "Usage: kvarkey\n\n";
  struct {
    std::string bin, args;
    int rc;
    std::string out_starts, err_starts;
  } cases[] = {
      // Asked first, it wins over everything else on the line, even an
      // option that would otherwise end the run with the usage text.
      {pty::kvar_bin(), "--help", 0, kvar_usage, ""},
      {pty::kvar_bin(), "-T- -Y --help", 0, kvar_usage, ""},
      {pty::kvar_bin(), "--version", 0, "kvar 2.25\n", ""},
      {pty::kvar_bin(), "-Q -T- --version --help", 0, "kvar 2.25\n", ""},
      {pty::kvar_bin(), "-T- --verbose", 1, kvar_usage, ""},
      {pty::kvarkey_bin(), "--help", 0, key_usage, ""},
      {pty::kvarkey_bin(), "--version", 0, "kvarkey 2.25\n", ""},
      {pty::kvarkey_bin(), "-h", 1, "", key_usage},
  };
  for (const auto &t : cases) {
    shrun r(t.args, t.bin);
    std::string what = t.bin + " " + t.args;
    EXPECT_EQ(r.rc, t.rc) << what;
    EXPECT_EQ(r.out.rfind(t.out_starts, 0), 0u) << what << "\n" << r.out;
    EXPECT_EQ(r.err.rfind(t.err_starts, 0), 0u) << what << "\n" << r.err;
    if (t.out_starts.empty()) {
      EXPECT_EQ(r.out, "") << what;
    }
    if (t.err_starts.empty()) {
      EXPECT_EQ(r.err, "") << what;
    }
    // Nothing of a run: no index directory, no key file.
    EXPECT_FALSE(pty::file_exists(r.d.file("!IDX"))) << what;
    EXPECT_FALSE(pty::file_exists(r.d.file("kvar.key"))) << what;
  }
}

}  // namespace
