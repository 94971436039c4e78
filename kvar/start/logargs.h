// The words of the command line that were meant as logs.
#pragma once

// For the word that ended the list of logs on the command line (the first
// that is no readable log): when it names no conference either and looks
// like a file name (a backslash, a drive, or the extension of a log), says
// on standard error why it is no log and returns true; the words from it on
// are then no command line to run.  False, and nothing said, otherwise.
bool tell_notlog(const char *word);
