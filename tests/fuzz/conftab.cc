// The conference table !KVARCNF.DAT: a scan that adds to it, listing,
// joining and sorting.
#include "fuzz.h"

int main(int argc, char **argv) {
  return fuzz::run(argc, argv,
                   {.target = "IDX/!KVARCNF.DAT",
                    .setup = true,
                    .script = "show\nshow all\njoin hobby/photo\n\nquit\njoin lo\nquit\nsort\nshow\nbye\n",
                    .args = {"-T-", "-IIDX", "-R2", "S1.LOG"}});
}
