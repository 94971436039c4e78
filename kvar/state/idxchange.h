// Index files are rewritten only while the index directory is held for it,
// so that the readers that run beside a dialogue wait for a change and
// never see half of it.  The parts that rewrite index files open a scope
// around each change; scopes nest, and the outermost one holds the
// directory.  The entry installs the holding.
#pragma once

extern void (*idxhold)(bool on);
extern int idxdepth;  // scopes open

struct idxchange {
  idxchange() {
    if (idxdepth++ == 0 && idxhold) idxhold(true);
  }
  ~idxchange() {
    if (--idxdepth == 0 && idxhold) idxhold(false);
  }
  idxchange(const idxchange &) = delete;
  idxchange &operator=(const idxchange &) = delete;
};
