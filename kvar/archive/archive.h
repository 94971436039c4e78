// Packing logs into archives and taking them out again on demand.
#pragma once
#include <string>

struct loginf;

// Brings a packed log back from its archive.  Sets arcstate to ARC_DONE when
// the file is there now, ARC_REFUSED when extraction was declined,
// impossible or failed.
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
// for the archive path arcpath, the log's member name in the archive and
// the directory the member name is relative to.  "$A" and "$a" become the
// archive path and "$L" the directory, as host paths (the directory with a
// trailing "/"), "$l" the member name with "/" between its components, "$"
// with any other character nothing, "\" with a character that character;
// each quoted for the shell.  0, or -1 (reported) when the line would be
// longer than ARCCMDMAX.
int arcexpand(int which, std::string &out, const char *arcpath, const char *member,
              const char *dir);
