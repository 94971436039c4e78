// One input surface of kvar's programs as a plain program, for AFL++ and for
// the replay of the regression corpus alike.
//
//   DRIVER [-t SECONDS] INPUT...   runs each input file once, each within
//                                  SECONDS when given, and names the ones
//                                  that crashed or did not end
//   DRIVER -c INPUT...             runs each input in a child and in the
//                                  driver's own process (below), and names
//                                  the ones whose output, status or files
//                                  differ (FUZZ_VERBOSE: shows both)
//   DRIVER                         under afl-fuzz: inputs come from its
//                                  shared memory (else standard input), many
//                                  in one process
//
// All runs of a driver share one directory kvfzPID.XXXXXX in FUZZ_TMPDIR,
// else /dev/shm, else /tmp.  It must be in memory (tmpfs) unless FUZZ_DISK
// is set, since kvar flushes each index file it replaces to the disk.  It
// holds the bundled capture S1.LOG, the index directory IDX (with setup, the
// capture's index, made once at start) and TMP; before each run every file
// is put back as set-up left it and anything else is removed.  Directories
// of drivers that are gone (killed by the fuzzer, say) are removed at start.
//
// Each run is one child process, confined to that directory where the host
// lets it (chroot, as root or in a user namespace), with drive C: mapped to
// it and no command processor to start; its output goes nowhere unless
// FUZZ_VERBOSE is set.  In a fuzzing build without sanitizers the fuzzer's
// runs have no process (unless FUZZ_FORK is set): the driver confines
// itself, and the programs' memory is put back as they start before each
// run (image.h).  A child ended by a signal (a crash, a sanitizer's
// abort) ends a driver that runs one input, or the fuzzer's loop, with the
// same signal; any exit status of the program's own is a normal end.  A
// sanitizer's report is written to standard error with its frames named.
#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace fuzz {

// What one input makes of a run.
struct runinput {
  // Files written into the run's directory: a path in it ("IDX/HOBBY.IDX")
  // and the contents.
  std::vector<std::pair<std::string, std::string>> files;
  // The files carry the fixed time of the capture, as logs that an index
  // lists with their time.
  bool sampletime = false;
  std::string in;                 // standard input
  std::vector<std::string> args;  // the program's arguments after its name
};

struct surface {
  // Where the input goes in the run's directory ("IDX/HOBBY.IDX"), or empty
  // for none.  With setup, IDX holds the index of the capture first, and the
  // input then replaces that file.
  std::string target;
  bool setup = false;
  // Standard input of the program: this text, or the input itself when empty.
  std::string script;
  // The program's arguments after its name.
  std::vector<std::string> args;
  // Instead of the program's entry: code run in the child.
  std::function<void(const std::string &input)> body;
  // Makes the run's files, standard input and arguments where the fields
  // above are not enough; they have filled r already.
  std::function<void(const std::string &input, runinput &r)> split;
  // Run in the child just before the program's entry.
  std::function<void(const std::string &input)> before;
  // The program's entry and name; kvar's when null.
  int (*entry)(int argc, char **argv) = nullptr;
  const char *name = "KVAR";
  // For a program whose state can be put back: puts it back and runs the
  // program once in the driver's own process, with standard input and the
  // working directory set and before done; its exit status.  The fuzzer's
  // loop then makes no child at all; every other run still has one.
  std::function<int(const std::vector<std::string> &args)> inprocess;
};

int run(int argc, char **argv, const surface &s);

}  // namespace fuzz
