// The conference table "!KVARCNF.DAT": every conference a scan has met, with
// the file stem of its topic file and index file, and its sorting.
#pragma once
#include <cstdint>

#include "store/confinf.h"
#include "state/tabstate.h"
#include "platform/sjis.h"

struct hfile;

// Entries 0 to confcount - 1 are in use.  The array is allocated once for
// MAXCONF entries and the search sentinel, so pointers to entries (the open
// conference holds one) stay valid for the whole run.
extern confinf *conftab;
extern int confcount;
extern tabstate confstate;
// Set by the programs that say only trouble on standard error: loading the
// table then tells nothing of how many it holds.
extern bool confquiet;

int loadallconf();       // the number loaded; 0 when the file cannot be opened
int saveallconf();       // TW_...; TW_WRITTEN without a table, which has nothing to write
// The entry of a conference, or the sentinel (state -1) when there is none.
// Mode "r" also accepts an abbreviation: the first entry that begins with name.
confinf *findconf(const char *name, const char *mode);
confinf *addconf(const char *name);  // a full table ends the program (status 1)
// Called by addconf on a full table, before the program ends, by the part
// that was filing into the table, so that what it filed is kept.
extern void (*conffull)();
void sortconf();                     // by name; moves the open conference's entry with it

constexpr int STEMMAX = 8;
// The file stem of a conference name (stem: 13 bytes).
void mkstem(const char *name, char *stem);

// Name handling shared by the conference and topic tables.  Texts are
// Shift-JIS: a double-byte character is never cut, and its trail byte (which
// may look like an ASCII letter) is never case-folded.
// Copies src up to stop (or its end) into dst of size bytes, cut whole
// characters, ASCII letters in lower case.
void namecopy(char *dst, int size, const char *src, char stop);
// Reads one line of a table file into buf (size bytes, without its line
// feed); the rest of a longer line is dropped.  False at the end.
bool tabline(hfile *f, char *buf, int size);
