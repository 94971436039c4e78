// One input surface of kvar as a plain program that takes one input file,
// for AFL++ and for the replay of the regression corpus alike.
//
// Each run happens in a fresh directory kvfzXXXXXX, removed afterwards, in
// FUZZ_TMPDIR, else /dev/shm where it can be written, else /tmp,
// holding the bundled capture S1.LOG, the index directory IDX and TMP.  kvar
// runs in a child process, confined to that directory where the host lets
// it (chroot, as root or in a user namespace), with drive C: mapped to it
// and no command processor to start; its output goes nowhere unless
// FUZZ_VERBOSE is set.  A child ended by a signal (a crash, a sanitizer's
// abort) ends the driver with the same signal; any exit status of kvar's
// own is a normal end.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace fuzz {

struct surface {
  // Where the input goes in the run's directory ("IDX/HOBBY.IDX"), or empty
  // for none.  With setup, IDX holds the index of the capture first (made
  // by a run of its own once per build of the driver, and kept beside it),
  // and the input then replaces that file.
  std::string target;
  bool setup = false;
  // Standard input of kvar: this text, or the input itself when empty.
  std::string script;
  // kvar's arguments after its name; empty with body.
  std::vector<std::string> args;
  // Instead of kvar's entry: code of kvar's library run in the child.
  std::function<void(const std::string &input)> body;
};

int run(int argc, char **argv, const surface &s);

}  // namespace fuzz
