#include "unit.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "platform/file.h"

namespace unit {

std::string readfile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writefile(const std::string &path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string capture(int fd, const std::function<void()> &fn) {
  hf_flush_all();
  char name[] = "/tmp/kvcapXXXXXX";
  int tmp = mkstemp(name);
  int saved = dup(fd);
  dup2(tmp, fd);
  close(tmp);
  fn();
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

}  // namespace unit
