// Stages: directories of the program's own for the files it hands an
// archiver.  An archiver keeps the names it is given inside the archive and
// matches them with its own rules, and some leave what they unpack in other
// places than asked; working in a stage, the program chooses the names the
// archiver sees, finds what it unpacked, and leaves nothing behind.
#pragma once
#include <string>

// Makes a fresh, empty stage inside the directory dosdir (a DOS name ending
// in "\"; made first if missing), after removing there the stages that
// programs which ended without removing theirs left behind.  Returns the stage's DOS name, ending in
// "\", or "" when it cannot be made.
std::string stage_make(const char *dosdir);
// Puts the file dosfile into the stage under member, a name relative to the
// stage whose components "\" or "/" separate (its directories are made): a
// hard link, or a copy where the stage lies on another file system.  0 or -1.
int stage_put(const std::string &stage, const char *member, const char *dosfile);
// Moves the file that an archiver unpacked for member out of the stage to
// dosfile (when no such file is there, under the spelling of the unpacked
// file's name, which matches the DOS name's last component but for case):
// member itself, found without regard to the case of its letters, else the
// one file anywhere in the stage whose last component matches member's that
// way.  0, or -1 when the stage holds no such file or it cannot be moved.
int stage_take(const std::string &stage, const char *member, const char *dosfile);
// Whether the stage holds the file that stage_take would take for member,
// with exactly the bytes of dosfile: the proof that an archive gives a log
// back whole.
bool stage_holds(const std::string &stage, const char *member, const char *dosfile);
// Removes the stage with everything in it; what cannot be removed is said,
// and the run fails.
void stage_remove(const std::string &stage);
// Removes in the directory dosdir ("" the current one) the stages that
// programs which ended without removing theirs left behind.
void stage_sweep(const char *dosdir);
