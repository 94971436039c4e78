// The programs' memory put back between runs, so that a driver runs one
// input after another in its own process, each from the state the programs
// start in, with no process of its own.
//
// The programs' code is a shared object of its own (kvarimage).  What it
// holds in memory is its writable data and what it allocated; the drivers
// own the allocator (an arena of their own, used from the start of the
// process to its first call here and during every run), so that both are
// known and can be copied.  image_take copies them; image_run puts the copy
// back, runs one input, and undoes what the run left in the process: the
// descriptors it opened, its working directory, its children, its signal
// mask, its file size limit.  An exit inside a run (every way out of the
// programs) returns to image_run with its status; a fork handler that a run
// registers is registered once, for every run.
//
// What the programs must not do inside a run, since the copy does not hold
// it: change the environment, the locale, the time zone or the buffers of
// the C library's streams, or load code.  The drivers settle all that
// before image_take.  Threads are fine once joined, but the C library
// must not keep the stacks of ended ones (whose thread-local blocks a run
// allocated): image_begin makes sure of that.
#pragma once
#include <functional>

namespace fuzz {

// Where the programs' code lies, from image_take on (0 and 0 before): the
// fuzzer's edges are named by their place in it.
extern unsigned long image_code, image_codesize;

// First in main: starts the driver again with the C library told to keep
// no stacks of ended threads, unless it has been told already.
void image_begin(char **argv);
// Runs fn with the programs' allocator, before image_take: what fn sets up
// (the converters, say) is part of the state every run starts from.
void image_warm(const std::function<void()> &fn);
// The programs' state as it is now is the start of every run.
void image_take();
// Puts the state back: a child made now starts as the programs do.
void image_put();
// Puts the state back and runs fn; its result, or the status of an exit
// inside it.
int image_run(const std::function<int()> &fn);

}  // namespace fuzz
