// A capture to scan, then the listing of what was filed and a look at the
// first messages of every conference.
#include "fuzz.h"

int main(int argc, char **argv) {
  return fuzz::run(argc, argv,
                   {.target = "IN.LOG",
                    .script = "show all\nnext\n\n\n-\nnext\n\n\ncheck\nquit\nbye\n",
                    .args = {"-T-", "-IIDX", "IN.LOG", "IN.LOG"}});
}
