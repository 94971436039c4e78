// Small helpers of the unit tests: whole files, and what the code under
// test writes to a file descriptor.
#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace unit {

std::string readfile(const std::string &path);  // "" for a missing file
void writefile(const std::string &path, std::string_view bytes);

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

}  // namespace unit
