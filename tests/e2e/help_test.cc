// What the programs tell a user about themselves: --help, --version, the
// manual pages, and "make install" putting them in place.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include <set>
#include <string>

#include <kvarversion.h>

#include "need.h"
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
  const std::string kvar_usage = "Zel Simulator ver " KVAR_VERSION "\n\nUsage: kvar [-Idir ..options] [logfile..]\n\n";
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
      {pty::kvar_bin(), "--version", 0, "kvar " KVAR_VERSION "\n" KVAR_NOTICE, ""},
      {pty::kvar_bin(), "-Q -T- --version --help", 0, "kvar " KVAR_VERSION "\n" KVAR_NOTICE, ""},
      {pty::kvar_bin(), "-T- --verbose", 1, kvar_usage, ""},
      {pty::kvarkey_bin(), "--help", 0, key_usage, ""},
      {pty::kvarkey_bin(), "--version", 0, "kvarkey " KVAR_VERSION "\n" KVAR_NOTICE, ""},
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

// A shell line in a terminal; its status and everything it wrote.
int sh(const std::string &line, const std::string &dir, std::string &out) {
  pty::child c;
  if (!pty::start(c, {.argv = {"/bin/sh", "-c", line}, .env = pty::clean_env(dir), .dir = dir}))
    return -1;
  int rc = pty::wait_exit(c, 60000);
  out = pty::output(c);
  return rc;
}

// The source tree holds the samples; the programs are in the build tree.
std::string source_dir() { return pty::samples_dir() + "/.."; }
std::string build_dir() {
  std::string b = pty::kvar_bin();
  return b.substr(0, b.rfind('/'));
}

void list_files(const std::string &root, const std::string &rel, std::set<std::string> &out) {
  DIR *d = opendir((root + rel).c_str());
  if (!d) return;
  while (dirent *e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    struct stat st;
    if (stat((root + rel + "/" + n).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) list_files(root, rel + "/" + n, out);
    else out.insert(rel + "/" + n);
  }
  closedir(d);
}

// The pages as the build makes them from man/*.1.in, with the version.
TEST(Manual, PagesRenderWithoutWarnings) {
  pty::tmpdir d;
  NEED_TOOL("groff", "groff");
  NEED_TOOL("man", "man-db");
  for (const char *page : {"kvar.1", "kvarkey.1", "kvarexport.1", "kvarsearch.1"}) {
    std::string path = build_dir() + "/man/" + page, out;
    EXPECT_NE(pty::read_file(path).find("\"kvar " KVAR_VERSION "\""), std::string::npos) << page;
    // Both checks write only warnings: a clean page leaves the files empty.
    EXPECT_EQ(sh("groff -man -ww -z '" + path + "' 2>&1", d.path, out), 0) << page;
    EXPECT_EQ(out, "") << page;
    for (const char *width : {"60", "80"}) {
      EXPECT_EQ(sh(std::string("MANWIDTH=") + width + " man --warnings -l '" + path +
                       "' 2>warn >page; cat warn",
                   d.path, out),
                0)
          << page;
      EXPECT_EQ(out, "") << page << " at " << width << " columns";
      EXPECT_NE(pty::read_file(d.file("page")).find("SYNOPSIS"), std::string::npos) << page;
    }
  }
}

TEST(Install, PutsProgramsAndManualPagesUnderDestdirAndPrefix) {
  pty::tmpdir d;
  std::string out;
  std::string line = "make -s -C '" + source_dir() + "' install BUILD='" + build_dir() +
                     "' JOBS=2 PREFIX=/opt/kv DESTDIR='" + d.file("root") + "'";
  ASSERT_EQ(sh(line, d.path, out), 0) << out;
  std::set<std::string> files;
  list_files(d.file("root"), "", files);
  EXPECT_EQ(files, (std::set<std::string>{"/opt/kv/bin/kvar", "/opt/kv/bin/kvarkey",
                                          "/opt/kv/bin/kvarexport", "/opt/kv/bin/kvarsearch",
                                          "/opt/kv/share/man/man1/kvar.1",
                                          "/opt/kv/share/man/man1/kvarkey.1",
                                          "/opt/kv/share/man/man1/kvarexport.1",
                                          "/opt/kv/share/man/man1/kvarsearch.1"}));
  for (const char *page : {"kvar.1", "kvarkey.1", "kvarexport.1", "kvarsearch.1"})
    EXPECT_EQ(pty::read_file(d.file("root") + "/opt/kv/share/man/man1/" + page),
              pty::read_file(build_dir() + "/man/" + page))
        << page;
  // The installed programs run from where they were put.
  for (const char *prog : {"kvar", "kvarkey", "kvarexport", "kvarsearch"}) {
    ASSERT_EQ(sh("'" + d.file("root") + "/opt/kv/bin/" + prog + "' --version | head -1", d.path, out), 0);
    EXPECT_EQ(out, std::string(prog) + " " KVAR_VERSION "\r\n");
  }
}

// The Debian package as "make deb" builds it, unpacked as dpkg would unpack
// it: every program in it runs from where it lands and says its version and
// licence, every program has its page, the documentation is there, and the
// package depends on the libraries the programs link.
TEST(Package, UnpackedProgramsRunAndShowTheirPages) {
  NEED_TOOL("dpkg-deb", "dpkg");
  NEED_TOOL("dpkg-shlibdeps", "dpkg-dev");
  NEED_TOOL("man", "man-db");
  pty::tmpdir d;
  std::string out;
  ASSERT_EQ(sh("'" + source_dir() + "/tools/mkdeb' '" + build_dir() + "' '" + d.file("out") + "' >log 2>&1",
               d.path, out),
            0)
      << pty::read_file(d.file("log"));
  std::set<std::string> built;
  list_files(d.file("out"), "", built);
  ASSERT_EQ(built.size(), 1u);
  std::string deb = d.file("out") + *built.begin();
  ASSERT_EQ(sh("dpkg-deb -x '" + deb + "' root && dpkg-deb -f '" + deb + "' Depends >depends", d.path, out), 0)
      << out;
  std::set<std::string> files, progs;
  list_files(d.file("root"), "", files);
  for (const std::string &f : files)
    if (f.rfind("/usr/bin/", 0) == 0) progs.insert(f.substr(9));
  for (const char *prog : {"kvar", "kvarkey", "kvarexport", "kvarsearch"}) EXPECT_EQ(progs.count(prog), 1u) << prog;
  for (const char *doc : {"copyright", "README.md.gz", "changelog.gz"})
    EXPECT_EQ(files.count(std::string("/usr/share/doc/kvar/") + doc), 1u) << doc;
  EXPECT_NE(pty::read_file(d.file("root/usr/share/doc/kvar/copyright")).find("License: GPL-3+\n"),
            std::string::npos);
  for (const char *lib : {"libc6", "libreadline8"})
    EXPECT_NE(pty::read_file(d.file("depends")).find(lib), std::string::npos) << lib;
  for (const std::string &prog : progs) {
    ASSERT_EQ(sh("root/usr/bin/" + prog + " --version", d.path, out), 0) << prog;
    EXPECT_EQ(out.rfind(prog + " " KVAR_VERSION "\r\n", 0), 0u) << out;
    EXPECT_NE(out.find("License GPL-3.0-or-later"), std::string::npos) << out;
    std::string page = "root/usr/share/man/man1/" + prog + ".1.gz";
    EXPECT_EQ(files.count(page.substr(4)), 1u) << page;
    EXPECT_EQ(sh("MANWIDTH=80 man --warnings -l " + page + " 2>warn >page; cat warn", d.path, out), 0) << prog;
    EXPECT_EQ(out, "") << prog;
    EXPECT_NE(pty::read_file(d.file("page")).find("SYNOPSIS"), std::string::npos) << prog;
  }
}

}  // namespace
