// Packing logs into archives and taking them out again on demand.
#pragma once
#include <string>

struct loginf;

// Brings a packed log back from its archive.  Sets arcstate to 1 when the
// file is there now, -1 when extraction was declined, impossible or failed.
void logextract(loginf *log);

// Packs one log (a name relative to the log directory, or absolute) into
// its archive, asking for the archive's name first.
void logarchive(const char *name);
// At the end of the run: offers to delete the logs packed or extracted
// during it.
void logcleanup();

// The longest command line the command processor takes.
constexpr int ARCCMDMAX = 255;
// Expands the unpack command (which non-zero) or the pack command into out,
// for the archive path arcpath and the log name logname (relative to the log
// directory, or a full path).  "$A" and "$a" become the archive path, "$L"
// the log directory, "$l" the log name, "$" with any other character
// nothing, "\" with a character that character.  File names come out as
// host paths quoted for the shell.  0, or -1 (reported) when the line would
// be longer than ARCCMDMAX.
int arcexpand(int which, std::string &out, const char *arcpath, const char *logname);
