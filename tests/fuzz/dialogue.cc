// Typed lines: the input is the dialogue over the index of the bundled
// capture, fed as a script on standard input.
#include "fuzz.h"

int main(int argc, char **argv) {
  return fuzz::run(argc, argv, {.setup = true, .args = {"-T-", "-IIDX"}});
}
