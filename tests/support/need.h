// Tests that drive a real tool.  Where the tool is missing a test says it
// is skipped and why; under CI (the variable CI set) it fails instead,
// naming the Debian package that brings the tool, so that a failed install
// can never let CI pass by leaving tests out.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

namespace need {

inline bool ci() {
  const char *v = std::getenv("CI");
  return v && *v;
}

// A command on PATH, or a file when the name has a slash.
inline bool have(const std::string &tool) {
  if (tool.find('/') != std::string::npos) return access(tool.c_str(), F_OK) == 0;
  return std::system(("command -v '" + tool + "' >/dev/null 2>&1").c_str()) == 0;
}

// For a part of a test that needs the tool: whether to run it.  Under CI a
// missing tool is a failure of the test as well.
inline bool tool(const std::string &tool, const std::string &package) {
  if (have(tool)) return true;
  if (ci()) ADD_FAILURE() << tool << " is missing: install the Debian package " << package;
  else std::cout << "[  NOTE    ] " << tool << " is not installed (Debian package " << package
                 << "): a part of the test is left out\n";
  return false;
}

}  // namespace need

// A test, or the SetUp of a fixture, that needs the tool throughout: it is
// skipped without it, or fails under CI.
#define NEED_TOOL(tool, package)                                                          \
  do {                                                                                   \
    if (!need::have(tool)) {                                                             \
      if (need::ci()) FAIL() << (tool) << " is missing: install the Debian package " << (package); \
      GTEST_SKIP() << (tool) << " is not installed (Debian package " << (package) << ")"; \
    }                                                                                    \
  } while (0)
