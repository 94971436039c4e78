// External commands in another directory, output redirection of a line,
// and the clearing of the upload file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "options/options.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/names.h"
#include "reader/compose.h"
#include "shell/extcmd.h"
#include "state/redir.h"
#include "state/settings.h"
#include "state/tmppath.h"
#include "unit.h"

namespace {

// The terminal's charset is CP932: files reach the programs unconverted.
const int rawcharset = setenv("KVAR_CHARSET", "CP932", 1);

using unit::capture;
using unit::readfile;

class ExtCmd : public ::testing::Test {
 protected:
  void SetUp() override {
    term_init();
    char t[] = "/tmp/kveXXXXXX";
    dir = mkdtemp(t);
    char buf[4096];
    old = getcwd(buf, sizeof buf);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    names_forget();  // relative names mean the new directory
    snprintf(tmpfile2, sizeof tmpfile2, "~KVAR2.TMP");
  }
  void TearDown() override {
    ASSERT_EQ(chdir(old.c_str()), 0);
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    unsetenv("KVAR_DRIVE_D");
  }
  std::string dir, old;
};

TEST_F(ExtCmd, RunsInAnotherDriveAndDirectoryAndComesBack) {
  mkdir("down", 0777);
  setenv("KVAR_DRIVE_D", dir.c_str(), 1);
  std::string before = dos_getcwd();
  run_in_dir("pwd > here.txt", "D:\\DOWN\\");
  EXPECT_EQ(readfile(dir + "/down/here.txt"), dir + "/down\n");
  EXPECT_EQ(dos_getcwd(), before);
  char buf[4096];
  EXPECT_EQ(std::string(getcwd(buf, sizeof buf)), dir);
}

TEST_F(ExtCmd, RedirectionWritesAppendsAndPipes) {
  redir_start(">OUT.TXT");
  ASSERT_NE(redir, nullptr);
  hf_puts("one\n", redir);
  redir_end();
  EXPECT_EQ(redir, nullptr);
  redir_start(">>OUT.TXT");
  hf_puts("two\n", redir);
  redir_end();
  EXPECT_EQ(readfile("OUT.TXT"), "one\r\ntwo\r\n");

  // The pipe command reads the line's output and the temporary file goes.
  redir_start("| tr a-z A-Z > PIPED.TXT");
  hf_puts("three\n", redir);
  redir_end();
  EXPECT_EQ(readfile("PIPED.TXT"), "THREE\r\n");
  EXPECT_FALSE(dos_exists("~KVAR2.TMP"));
  // A bare "|" runs nothing.
  redir_start("|");
  redir_end();
  EXPECT_EQ(redir, nullptr);
}

TEST_F(ExtCmd, UnwritableTargetsLeaveTheOutputOnTheScreen) {
  EXPECT_EQ(capture(2, [] { redir_start(">NODIR\\X.TXT"); }), "");  // missing: no report
  EXPECT_EQ(redir, nullptr);
  std::ofstream("FILE.TXT") << "x";
  unit::changed_outside();
  EXPECT_EQ(capture(2, [] { redir_start(">FILE.TXT\\X"); }), "FILE.TXT\\X: Not a directory\n");
  EXPECT_EQ(redir, nullptr);
  // An option file that is there but cannot be read is reported and skipped.
  mkdir("OPTS", 0777);
  unit::changed_outside();
  EXPECT_EQ(capture(2, [] { setopt("-@OPTS"); }), "OPTS: Is a directory\n");
}

TEST_F(ExtCmd, ClearKeepsNumberedBackupsOrOneBackup) {
  snprintf(settings.upload, sizeof settings.upload, "zelupld.");
  std::ofstream("zelupld") << "a";
  std::ofstream("zelupld.1") << "old";
  unit::changed_outside();
  std::string err = capture(2, [] { cmd_clear(); });
  EXPECT_EQ(err, "Scratchpad backup zelupld. -> zelupld.2\n");
  EXPECT_EQ(readfile("zelupld.2"), "a");
  EXPECT_EQ(readfile("zelupld.1"), "old");
  EXPECT_FALSE(dos_exists("zelupld"));

  // With every backup name taken the upload file stays as it is.
  for (int k = 3; k <= 999; k++) std::ofstream("zelupld." + std::to_string(k)) << k;
  std::ofstream("zelupld") << "b";
  unit::changed_outside();
  EXPECT_EQ(capture(2, [] { cmd_clear(); }), "");
  EXPECT_EQ(readfile("zelupld"), "b");
  EXPECT_EQ(readfile("zelupld.999"), "999");

  // One name: the previous file becomes NAME.bak, replacing the one before.
  snprintf(settings.upload, sizeof settings.upload, "upload");
  std::ofstream("upload") << "c";
  std::ofstream("upload.bak") << "older";
  unit::changed_outside();
  EXPECT_EQ(capture(2, [] { cmd_clear(); }), "Scratchpad backup upload -> upload.bak\n");
  EXPECT_FALSE(dos_exists("upload"));
  EXPECT_EQ(readfile("upload.bak"), "c");
  EXPECT_EQ(capture(2, [] { cmd_clear(); }), "");  // nothing to keep
  EXPECT_EQ(readfile("upload.bak"), "c");
  snprintf(settings.upload, sizeof settings.upload, "zelupld");
}

}  // namespace
