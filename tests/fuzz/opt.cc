// An option file and the variable KVAR: the first line of the input is the
// value of KVAR, the rest the option file beside the program; then the
// settings are shown and the option words applied once more at the prompt.
#include <cstdlib>
#include <string>

#include "fuzz.h"
#include "options/options.h"
#include "platform/console.h"
#include "platform/file.h"
#include "state/level.h"

int main(int argc, char **argv) {
  return fuzz::run(argc, argv, {.body = [](const std::string &input) {
    term_init();
    size_t nl = input.find('\n');
    hfile *f = hf_open("KVAR.CFG", "wb");
    if (f) {
      if (nl != std::string::npos) hf_write(input.data() + nl + 1, input.size() - nl - 1, f);
      hf_close(f);
    }
    readcfg("KVAR");
    show_option();
    // As the option command at the prompt does, where an unknown letter
    // no longer ends the run.
    level = LV_MAIN;
    setopt("-@KVAR.CFG");
    show_option();
    host_exit(0);
  },
  .before = [](const std::string &input) {
    std::string env = input.substr(0, input.find('\n'));
    if (env.find('\0') == std::string::npos) setenv("KVAR", env.c_str(), 1);
  }});
}
