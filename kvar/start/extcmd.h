// Running other programs through the command processor, and the output
// redirection of one command line.
#pragma once

// Starts the redirection of a line for its last word w, which begins with
// "|" (pipe into a command), ">>" (append to a file) or ">" (write a file).
void redir_start(const char *w);
// Ends the redirection of the previous line: closes the file and runs a
// pending pipe command.
void redir_end();
void run_pipe();

// Runs command through the command processor, in directory when it is not
// empty (a normalised directory, upper case, ending in "\").  All log files
// are closed first, and an index without unsaved changes is released and
// loaded again afterwards.
int run_in_dir(const char *command, const char *directory);
