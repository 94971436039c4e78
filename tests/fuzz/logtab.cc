// The log table !KVARLOG.DAT as the next run reads it: a rescan of the
// capture that it lists, reading messages from it, and the table written
// back.
#include "fuzz.h"

int main(int argc, char **argv) {
  return fuzz::run(argc, argv,
                   {.target = "IDX/!KVARLOG.DAT",
                    .setup = true,
                    .script = "join hobby/photo\n\n\n1\nquit\nmakeindex\nbye\n",
                    .args = {"-T-", "-IIDX", "S1.LOG"}});
}
