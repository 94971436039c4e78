// The key utility: the input is the bytes typed at it, on a UTF-8 terminal,
// or on a Shift-JIS one when the input starts with a NUL (which is not
// typed).  Its code is taken in whole, so that what it has read can be
// forgotten between runs and the fuzzer's runs need no process of their own.
#include <cstdlib>

#include "fuzz.h"

#define main kvarkey_main
#include "../../kvarkey/kvarkey.cc"
#undef main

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
       .name = "KVARKEY",
       .inprocess =
           [](const std::vector<std::string> &) {
             // New queues, not emptied ones, so that each run grows them alike.
             std::deque<unsigned char>().swap(in);
             std::deque<unsigned char>().swap(keys);
             in_end = false;
             have_tty = false;
             convert_on = false;
             char name[] = "KVARKEY";
             char *argv[] = {name, nullptr};
             return kvarkey_main(1, argv);
           }});
}
