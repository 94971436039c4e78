// The conference table !KVARCNF.DAT: listing, joining, sorting, and a scan
// that adds to it.
#include "fuzz.h"

int main(int argc, char **argv) {
  return fuzz::run(argc, argv,
                   {.target = "IDX/!KVARCNF.DAT",
                    .setup = true,
                    .script = "show\nshow all\njoin hobby/photo\n\nquit\njoin lo\nquit\nsort\nshow\n"
                              "makeindex\nbye\n",
                    .args = {"-T-", "-IIDX", "-R2", "S1.LOG"}});
}
