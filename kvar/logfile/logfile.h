// The log table, its file "!KVARLOG.DAT", and every access to a log: the
// cache of open log files and the shared log line buffer.
#pragma once
#include <cstdint>

#include "logfile/loginf.h"
#include "state/tabstate.h"

struct hfile;

// The table: entries 1 to logcount exist (entry 0 is never used); none
// before the first getloginf.
extern loginf *logtab;
extern int logcount;
extern tabstate logstate;

int getloginf();                // 1 read, 0 the file cannot be opened
int putloginf();                // TW_..., TW_FAILED also without a table
constexpr int LOGPATHBUF = 160;  // room for the log directory and a name
loginf *scanlog(char *name);    // name: a buffer of LOGPATHBUF bytes, rewritten in place
// The table forgotten, its logs closed: the next use reads it again, from
// the index directory of that time.
void logforget();
// Tells the table that the name of its entry e was set or cleared by hand
// (the free entry that scanlog gave last is looked at by its next call).
void lognamed(const loginf *e);
loginf *logentry(int logno);    // the entry of a number, or none
bool isabsname(const char *name);  // drive letter, ":" and "\"

// The line that loggets read last: at most 100 bytes with its line feed.
constexpr int LOGLINEMAX = 100;
extern char logline[LOGLINEMAX + 1];
// Whether a line read by loggets ends its line: it ends with its line feed,
// or it is shorter than a full piece (the last line of a log without its
// line feed, or a line cut short by a NUL byte).  A full piece without a
// line feed is continued by the next read.
bool logline_ends(const char *line);

hfile *logopen(loginf *log);
// How logclose closes.
enum : int {
  CL_LEAST = -1,   // the open log reused least
  CL_ALL = 0,      // every open log
  CL_REOFFER = 1,  // every open log, and extractions declined are offered again
  CL_RESET = 2,    // the whole table emptied, as a run starts it
};
void logclose(int mode);        // LC_...
void logfclose(loginf *log);
// What loggets read.
enum : int {
  LG_LINE = 0,   // a line, into logline
  LG_END = -1,   // the end of the log (its scanst is then SCAN_END)
};
int loggets(loginf *log);       // LG_...

// Called by logopen for a registered log that is missing but was packed
// into an archive, to bring it back; it sets arcstate to ARC_DONE when the
// file is there now, ARC_REFUSED when not.  The archive stands above the log table, so
// the entry installs its extraction here at start-up; with none installed
// such a log stays missing.
extern void (*logmissing)(loginf *log);

// A table of the index directory that could not be read whole (the failure
// has been said) ends the run at once and writes nothing back: the part read
// would be written back as the whole table, and what a scan filed would be
// recorded against it.  The run ends with unreadstatus.
[[noreturn]] void tableunread();
extern int unreadstatus;

// Opens a file; when too many files are open, closes the least reused log
// and tries once more.  Reports every failure but a missing file.
hfile *xfopen(const char *name, const char *mode);
