// The command processor: $COMSPEC when set, else /bin/sh, run as
// "processor -c LINE"; an empty line starts it interactively.
#pragma once

// Runs a CP932 command line synchronously with the terminal in cooked mode;
// returns the processor's exit status (128 + the signal's number for one
// that a signal ended), or -1 if it could not be started.
int host_run(const char *cmdline);

// Descriptor-level standard input handling for pipe commands.
int fd_dup(int fd);
int fd_dup2(int from, int to);
int fd_open_read(const char *dosname);
void fd_close(int fd);
