// Work shared out to copies of the program.  Each copy starts as the program
// is at the moment it is made, does its part, tells the program what it did
// through a pipe and ends; for work that wants no dialogue and writes files
// of its own, on a host with more than one processor.
#pragma once
#include <cstddef>
#include <string>

struct worker {
  int pid = -1;
  int fd = -1;  // the reading end of its pipe; -1 once all it wrote was read
};

// The processors the host has online (at least 1).
int worker_cpus();
// Starts a copy that runs fn(arg, fd), fd being the writing end of its pipe,
// and ends with fn's result as its exit status.  Output buffered so far is
// written first, so that no copy writes it again.  False, with errno set,
// when no copy can be made.
bool worker_start(worker &w, int (*fn)(void *arg, int fd), void *arg);
// Waits until one of the n workers has written or ended: its index i, with
// what it wrote appended to heard[i] (nothing once it has ended, when its fd
// becomes -1).  -1 when none of them has anything left to say; -2 when a
// signal came first.
int worker_next(worker *w, int n, std::string *heard);
// Asks w to stop its work as Ctrl-C asks the program (SIGINT).
void worker_stop(worker &w);
// Waits for w to end: its exit status, or 128 + the signal that ended it.
int worker_wait(worker &w);
// Writes all of p to fd (a worker's pipe); false when the reader is gone.
bool worker_say(int fd, const char *p, size_t n);
