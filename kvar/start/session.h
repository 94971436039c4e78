// The program entry and the command loop.
#pragma once

int kvar_main(int argc, char **argv);
// Runs the dialogue until the level drops to 0, starting with the words at
// pos (the initial command line).
void cmdloop(char **pos);
// Writes back what the run changed: closes the open conference (its topic
// file keeps the reading positions; one open for writing merges its index)
// and saves the conference table and the log table if they changed.  It is
// the exit hook of host_exit, so every way out of the program but a crash
// writes back.
void writeback();
