// The key utility: the input is the bytes typed at it, on a UTF-8 terminal,
// or on a Shift-JIS one when the input starts with a NUL (which is not
// typed).
#include <cstdlib>

#include "fuzz.h"

int kvarkey_main(int argc, char **argv);

int main(int argc, char **argv) {
  return fuzz::run(
      argc, argv,
      {.split = [](const std::string &input,
                   fuzz::runinput &r) { r.in = !input.empty() && input[0] == '\0' ? input.substr(1) : input; },
       .before =
           [](const std::string &input) {
             setenv("KVAR_CHARSET", !input.empty() && input[0] == '\0' ? "CP932" : "UTF-8", 1);
           },
       .entry = kvarkey_main,
       .name = "KVARKEY"});
}
