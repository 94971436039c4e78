// The export: an index directory and its logs, written as mbox files or as
// a web site.  The input's first line is the export's options ("-f html
// hobby/photo"); then come files, each after a line "%% NAME" that names it
// in the run's directory ("%% IDX/HOBBY.IDX", "%% S2.LOG").  The files of
// the bundled capture's index are there unless the input replaces them.
// Each file the export writes may hold 64 KB: one that would grow past that
// is refused as a full disk refuses it.
#include <signal.h>
#include <sys/resource.h>

#include <cstring>

#include "export.h"
#include "fuzz.h"

namespace {

// A name of one or two parts of DOS-like letters: nothing outside the run's
// directory, nothing hidden.
bool plain(const std::string &name) {
  if (name.empty() || name.size() > 64 || name[0] == '/') return false;
  size_t slash = name.find('/');
  if (slash != std::string::npos && (slash == 0 || name.find('/', slash + 1) != std::string::npos))
    return false;
  for (size_t i = 0; i < name.size(); i++) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if ((i == 0 || name[i - 1] == '/') && c == '.') return false;
    if (c != '/' && !isalnum(c) && !strchr("!~$_.-", c)) return false;
  }
  return name.back() != '/';
}

void split(const std::string &input, fuzz::runinput &r) {
  r.files.clear();
  r.sampletime = true;
  size_t nl = input.find('\n');
  std::string line = input.substr(0, nl);
  r.args = {"-IIDX", "-j1"};
  size_t at = 0;
  while (r.args.size() < 18) {
    at = line.find_first_not_of(" \t\r", at);
    if (at == std::string::npos) break;
    size_t end = line.find_first_of(" \t\r", at);
    std::string w = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (w.find('\0') == std::string::npos) r.args.push_back(w);
    at = end;
  }
  r.args.push_back("-o");
  r.args.push_back("OUT");
  // "\n%% NAME\n" starts a file; the line end before the mark is not the file's.
  if (nl == std::string::npos) return;
  static const std::string mark = "\n%% ";
  std::string rest = input.substr(nl);
  for (size_t p = rest.find(mark); p != std::string::npos;) {
    size_t name0 = p + mark.size();
    size_t eol = rest.find('\n', name0);
    if (eol == std::string::npos) break;
    std::string name = rest.substr(name0, eol - name0);
    if (!name.empty() && name.back() == '\r') name.pop_back();
    size_t next = rest.find(mark, eol);
    std::string data = rest.substr(eol + 1, next == std::string::npos ? std::string::npos : next - eol - 1);
    if (plain(name)) r.files.push_back({name, data});
    p = next;
  }
}

void budget(const std::string &) {
  struct rlimit l = {64 << 10, 64 << 10};
  setrlimit(RLIMIT_FSIZE, &l);
  signal(SIGXFSZ, SIG_IGN);
}

}  // namespace

int main(int argc, char **argv) {
  return fuzz::run(argc, argv,
                   {.setup = true,
                    .script = "\n",
                    .split = split,
                    .before = budget,
                    .entry = export_main,
                    .name = "KVAREXPORT"});
}
