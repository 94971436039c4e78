// Typed lines: the input is the dialogue after a scan of the bundled
// capture, fed as a script on standard input.
#include "fuzz.h"

int main(int argc, char **argv) {
  return fuzz::run(argc, argv, {.args = {"-T-", "-IIDX", "S1.LOG"}});
}
