/*
 * Gives tests file access, captured descriptor output and a scratch directory around global state.
 * Output is captured by pointing the descriptor at a temporary file with dup2, so writes that
 * bypass the host layer's buffers are caught too. The fixture saves the global settings in SetUp,
 * and TearDown puts them back after closing what the test left open.
 */
#include "archive/archive.h"
#include "shell/extcmd.h"
#include "unit.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include <filesystem>
#include <sys/stat.h>

#include "logfile/logfile.h"
#include "platform/file.h"
#include "platform/host.h"
#include "platform/names.h"
#include "state/curpos.h"
#include "state/level.h"
#include "state/redir.h"
#include "state/settings.h"
#include "store/conf.h"
#include "store/confctx.h"
#include "store/room.h"

namespace {

// The code under test is wired as the entry wires it at start-up.
const bool wired = (logmissing = logextract, prerun = rrelease, postrun = rreload, true);

}  // namespace

namespace unit {

std::string readfile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writefile(const std::string &path, std::string_view bytes) {
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // the recheck.
  std::ofstream(path, std::ios::binary) << bytes;
  changed_outside();
}

void changed_outside() { names_recheck(); }

std::string capture(int fd, const std::function<void()> &fn) {
  hf_flush_all();
  char name[] = "/tmp/kvcapXXXXXX";
  int tmp = mkstemp(name);
  int saved = dup(fd);
  dup2(tmp, fd);
  close(tmp);
  fn();
  // Must come before the descriptor is restored, or text still buffered would miss the file.
  hf_flush_all();
  dup2(saved, fd);
  close(saved);
  std::string out = readfile(name);
  unlink(name);
  return out;
}

errcap::errcap() {
  hf_flush_all();
  char name[] = "/tmp/kverrXXXXXX";
  int tmp = mkstemp(name);
  path = name;
  saved = dup(2);
  dup2(tmp, 2);
  close(tmp);
}

std::string errcap::text() {
  // saved turns -1 once stderr is restored, so later calls, the destructor's included, only reread
  // the file.
  if (saved >= 0) {
    hf_flush_all();
    dup2(saved, 2);
    close(saved);
    saved = -1;
  }
  return readfile(path);
}

errcap::~errcap() {
  text();
  unlink(path.c_str());
}

void forget_tables() {
  logforget();
  logstate = TAB_UNLOADED;
  confcount = 0;
  confstate = TAB_UNLOADED;
}

struct scratch::saved {
  settings_t settings;
};

void scratch::SetUp() {
  setenv("KVAR_CHARSET", "CP932", 1);
  ASSERT_NE(mkdtemp(dir), nullptr);
  oldcwd = std::filesystem::current_path();
  ASSERT_EQ(chdir(dir), 0);
  names_forget();  // relative names mean the new directory
  mkdir("IDX", 0755);
  mkdir("TMP", 0755);
  // Copied before idxdir changes, so TearDown restores the old value.
  keep = new saved{settings};
  snprintf(settings.idxdir, sizeof settings.idxdir, "IDX\\");
}

void scratch::TearDown() {
  if (redir) hf_close(redir);
  redir = nullptr;
  if (ctx) {
    rclose(ctx);
    cclose(ctx);
  }
  forget_tables();
  curpos = {1, 0, {}, {}};
  level = LV_OFF;
  // keep is still null if an assertion ended SetUp early; gtest runs TearDown even then.
  if (keep) settings = keep->settings;
  delete keep;
  keep = nullptr;
  EXPECT_EQ(chdir(oldcwd.c_str()), 0);
  std::filesystem::remove_all(dir);
}

}  // namespace unit
