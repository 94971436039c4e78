// DOS names inside, host paths at the boundary.  Drive C: is the host root
// unless KVAR_DRIVE_C says otherwise; any drive X can be mapped with
// KVAR_DRIVE_X.  "\" and "/" both separate components (a 0x5C trail byte of
// a double-byte character does not), each component is found without regard
// to the case of ASCII letters, and a trailing "." is no part of a name.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// Names are found without asking the system at every lookup: what this
// process saw of a directory is believed for one step of work, and compared
// with the directory again in the next (names.cc says why that is sound).
// Whoever makes, renames or removes a file in the host layer tells it with
// the host path and whether the file is there now (names_there), which asks
// the system nothing; after another program ran, names_forget.
void names_there(const std::string &hostpath, bool there);
void names_forget();
// Ends a step: each directory is compared with what was seen of it at its
// next lookup.  The console calls it at each question, the locks when
// taken, a batch of replacements when it begins, a forked copy at its
// start; a program that asks nothing for long (a reader of the scan) calls
// it before it looks again for a file it found missing.
void names_recheck();
// Whether the host path's directory, as this step knows it, holds no entry
// of that name (false when the directory is not known or cannot be read).
bool names_absent(const std::string &hostpath);
// The host names of the entries of a host directory but "." and "..", in
// no particular order, as this step knows them; none when it cannot be
// read.
std::vector<std::string> names_in(const std::string &hostdir);

// The host path of a DOS name, in the host's charset; empty for a name on an
// unmapped drive (which behaves like a missing file).
std::string host_path(const char *dosname);

// A DOS name made fit for a command line: its host path, in CP932 like the
// rest of the line, single-quoted unless it is made of safe characters only.
std::string host_arg(const char *dosname);
// A text (a host path in CP932) quoted the same way, as one shell word.
std::string shell_word(const std::string &s);

struct dos_stat {
  bool isdir;
  bool isprog;  // extension .EXE, .COM or .BAT
  bool isfile;  // a file of its own bytes, not a FIFO or a device
  time_t mtime;
  long size;
};
// 0 and st filled, or -1 with errno set.
int dos_stat_of(const char *dosname, dos_stat *st);
bool dos_exists(const char *dosname);
int dos_remove(const char *dosname);
// Replaces "to" if it exists; the directory is flushed to the disk after,
// so that a power loss cannot take the rename back.
int dos_rename(const char *from, const char *to);
// Flushes to the disk the directory that holds the host path file: a
// rename or a new name lasts only once its directory does.  0 or -1.
int host_syncdir(const std::string &file);
// Many files replaced at once need their directory synced once: between
// these two, host_syncdir only notes the directory, and the end syncs each
// noted directory, 0 or -1 with errno set.  The renames are on the disk
// only after the end.  Meanwhile a replacement is not flushed nor renamed
// when its file is closed (dos_rename, an "R" file's close, hf_sync only
// write out): the end flushes the file system once for all of them, then
// renames them in the order they were closed, then syncs the directories.
// A failed flush puts none in place, a failed rename none after it.
void host_syncdirs_begin();
int host_syncdirs_end();
// Whether replacements wait for host_syncdirs_end, and how the host layer
// hands one to it.
bool host_deferring();
void host_defer_rename(const std::string &from, const std::string &to);
// A file that is read again before the batch ends must be in place when it
// is closed: host_defer(false) until then, host_defer(true) after (only
// within a batch); returns whether replacements waited before.
bool host_defer(bool on);
int dos_mkdir(const char *dosname);
// Makes one directory of a host path (host charset); 0 also when a
// directory of that name is there already, else -1 with errno set.
int host_mkdir(const std::string &path);
// Whether a host path is the directory dosdir or lies below it; a path not
// made yet is taken where its nearest existing directory is.
bool host_within(const std::string &path, const char *dosdir);

// The names of the entries of a directory, in CP932; none when it cannot be
// read.
std::vector<std::string> dos_names(const char *dosdir);

// The current directory as DOS sees it: "C:\" and the host working
// directory with "/" turned into "\" and ASCII letters in upper case.
std::string dos_getcwd();
// A name made independent of the current directory: a relative name gets
// the current directory in front, one rooted at "\" the current drive; a
// name with a drive stays as it is.
std::string dos_fullname(const char *dosname);
// A full name (drive, colon, "\") with its "." and ".." components taken
// out, as the system would resolve them; ".." at the root stays there.  One
// file has one name so, and its length is that of the name the file has.
// Any other name is returned as it is.
std::string dos_dotless(const std::string &dosname);
// Changes drive and directory; 0 or -1.
int dos_chdir(const char *dosname);

// The program's own path in DOS form (from /proc/self/exe, else argv0).
std::string dos_progpath(const char *argv0);
