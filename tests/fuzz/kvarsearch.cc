// The search program over the index of the bundled capture: the input's
// first line holds its options ("-l --from=taro"), the second the pattern
// as typed in CP932, and each further line a conference or topic to search.
#include <algorithm>

#include "fuzz.h"
#include "search.h"

namespace {

std::vector<std::string> lines(const std::string &input) {
  std::vector<std::string> out;
  for (size_t at = 0; at <= input.size() && out.size() < 16;) {
    size_t nl = input.find('\n', at);
    if (nl == std::string::npos) nl = input.size();
    std::string l = input.substr(at, nl - at);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    l.erase(std::remove(l.begin(), l.end(), '\0'), l.end());
    out.push_back(l);
    at = nl + 1;
  }
  return out;
}

void split(const std::string &input, fuzz::runinput &r) {
  std::vector<std::string> l = lines(input);
  r.args = {"-IIDX", "-j1"};
  const std::string &opts = l[0];
  for (size_t at = 0; r.args.size() < 18;) {
    at = opts.find_first_not_of(" \t", at);
    if (at == std::string::npos) break;
    size_t end = opts.find_first_of(" \t", at);
    r.args.push_back(opts.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end;
  }
  r.args.push_back("--");
  for (size_t i = 1; i < l.size(); i++)
    if (i == 1 || !l[i].empty()) r.args.push_back(l[i]);
}

}  // namespace

int main(int argc, char **argv) {
  return fuzz::run(argc, argv,
                   {.setup = true, .script = "\n", .split = split, .entry = search_main, .name = "KVARSEARCH"});
}
