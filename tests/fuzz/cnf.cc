// A conference's topic file STEM.CNF: listing its topics, joining and
// reading them, the reading positions written back, and a scan into it.
#include "fuzz.h"

int main(int argc, char **argv) {
  return fuzz::run(argc, argv,
                   {.target = "IDX/HOBBY.CNF",
                    .setup = true,
                    .script = "show all\njoin hobby\n\n\nnext\n\nnext\n\nquit\njoin hobby/garden\n"
                              "\nquit\nmakeindex\nshow all\nbye\n",
                    .args = {"-T-", "-IIDX"}});
}
