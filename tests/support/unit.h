// Small helpers of the unit tests: whole files, and what the code under
// test writes to a file descriptor.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

namespace unit {

std::string readfile(const std::string &path);  // "" for a missing file
// Written as another program would write it, between two steps of the code
// under test.
void writefile(const std::string &path, std::string_view bytes);
// The test changed files itself (mkdir, rename, unlink), as another program
// would between two steps of the code under test: it looks again, as after
// a question to its user.
void changed_outside();

// What fn writes to descriptor fd (1 or 2), the host layer's buffers
// flushed before and after.
std::string capture(int fd, const std::function<void()> &fn);

// Standard error from construction until text().
struct errcap {
  int saved = -1;
  std::string path;
  errcap();
  ~errcap();
  std::string text();
};

// The log and conference tables as a run starts with them: none loaded.
void forget_tables();

// A fresh directory /tmp/kvuXXXXXX as the current directory, with the index
// directory IDX\ and a TMP directory, for code that keeps its tables on
// disk.  Afterwards the open conference is closed, the tables and the
// reading state are put back as a run starts them, and the settings
// restored.
class scratch : public testing::Test {
 protected:
  char dir[32] = "/tmp/kvuXXXXXX";
  std::string oldcwd;
  void SetUp() override;
  void TearDown() override;

 private:
  struct saved;
  saved *keep = nullptr;
};

}  // namespace unit
