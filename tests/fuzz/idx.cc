// A conference's message index STEM.IDX: reading forward, backward, by
// number and by reference, the comment tree, search and the index check.
#include "fuzz.h"

int main(int argc, char **argv) {
  return fuzz::run(argc, argv,
                   {.target = "IDX/HOBBY.IDX",
                    .setup = true,
                    .script = "show all\njoin hobby/photo\n\n\n-\n1\n1 to 30000\nall\nref\n\n"
                              "tree\n  r o n b\rq\nsearch 'a'\ncheck\nnext\n\nnext\n\nquit\n"
                              "makeindex\njoin hobby/fishing\n\nquit\nbye\n",
                    .args = {"-T-", "-IIDX", "-W80*22"}});
}
