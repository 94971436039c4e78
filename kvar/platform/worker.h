// Work shared out to copies of the program.  Each copy starts as the program
// is at the moment it is made, does its part, tells the program what it did
// through a pipe and ends; for work that wants no dialogue and writes files
// of its own, on a host with more than one processor.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

struct worker {
  int pid = -1;
  int fd = -1;  // the reading end of its pipe; -1 once all it wrote was read
  int to = -1;  // a served copy's job pipe, writing end; -1 once closed
};

// The processors the host has online (at least 1).
int worker_cpus();
// Starts a copy that runs fn(arg, fd), fd being the writing end of its pipe,
// and ends with fn's result as its exit status.  Output buffered so far is
// written first, so that no copy writes it again.  False, with errno set,
// when no copy can be made.
bool worker_start(worker &w, int (*fn)(void *arg, int fd), void *arg);
// Starts a copy that serves jobs: fn(arg, in, out) reads them from in (the
// reading end of w.to) until the program closes w.to, and answers through
// out.  The copy ends with the program, killed if need be, and holds none
// of the pipes of the other copies, so that each sees the end of its jobs
// when the program closes them.
bool worker_serve(worker &w, int (*fn)(void *arg, int in, int out), void *arg);
// Reads into p up to n bytes that w wrote: how many, 0 once it has ended
// (its fd becomes -1), -1 when a signal came first.
long worker_read(worker &w, char *p, size_t n);
// Waits up to ms milliseconds (-1: for as long as it takes) until one of
// the n workers with want[i] set has something to read or has ended: its
// index; -1 when none is left to wait for, -2 when a signal came first, -3
// when the time ran out.
int worker_poll(const worker *w, int n, const bool *want, int ms = -1);
// Closes w's job pipe: a served copy ends when it has done the jobs given.
void worker_done(worker &w);
// Waits until one of the n workers has written or ended: its index i, with
// what it wrote appended to heard[i] (nothing once it has ended, when its fd
// becomes -1).  -1 when none of them has anything left to say; -2 when a
// signal came first.
int worker_next(worker *w, int n, std::string *heard);
// Asks w to stop its work as Ctrl-C asks the program (SIGINT).
void worker_stop(worker &w);
// Waits for w to end: its exit status, or 128 + the signal that ended it.
int worker_wait(worker &w);
// Reads n bytes into p from fd (a served copy's jobs); false at the end of
// its jobs, or when a stop came.
bool worker_get(int fd, void *p, size_t n);
// Writes all of p to fd (a worker's pipe); false when the reader is gone.
bool worker_say(int fd, const char *p, size_t n);

// The parts of k workers: the largest jobs first, each to the worker with
// the least so far; each part in the jobs' own order.
std::vector<std::vector<int>> worker_shares(const std::vector<long> &sizes, int k);
// Listens to the n workers until none has anything left to say: each line
// one of them writes (without its newline, two bytes or more) goes to
// line(arg, i, text) as it comes, and after each read to after(arg), when
// given.  A stop asked of the program goes on to every worker.
void worker_listen(worker *w, int n, void (*line)(void *arg, int i, const std::string &text),
                   void (*after)(void *arg), void *arg);
