// The open conference: the topic table of its topic file STEM.CNF, and the
// selection of one topic at a time; joining a conference, and listing the
// topics of every conference.
#pragma once

#include "store/confctx.h"

// The conference path buffers given to copen in mode "r": an abbreviated
// conference name is rewritten to the full one.  In mode "w" the text never
// grows.
constexpr int CPATHBUF = 80;

// name: conference or conference/topic, rewritten to the stored conference
// name followed by the given text from its first "/".  mode "r" or "w"; only
// "w" creates conferences and topics.  None when "r" finds no conference
// (errno ENOENT), or when its topic file could not be read whole (errno
// says why; the failure has been said).
confctx *copen(char *name, const char *mode);
// Writes the topic file and frees c; the caller leaves the topic first.  When
// c is the program's open conference ctx, ctx becomes none.  1, or 0 for none,
// or -1 when nothing was written because a file of it could not be read
// whole (c->unread).  A conference opened for reading that cannot save its
// reading positions goes on; posunsaved says so.
int cclose(confctx *c);
// Says, once, that reading positions could not be saved since it was last
// asked; true when that is a failure of the run (not merely an index
// directory that cannot be written).
bool posunsaved();
// Frees c without writing its topic file, for readers that must leave the
// index directory as they found it; ctx becomes none when it is c.  1, or 0
// for none.
int cfree(confctx *c);
// The topic of c named t (lower case), whole or, failing that, by its
// beginning; none without asking.
roominf *rlookup(confctx *c, const char *t);
// Selects the topic named after the first "/" of name, loading its index.
roominf *ropen(confctx *c, const char *name);
// The slot of that topic, without selecting it or loading its index: one
// that ropen would select, made as ropen makes it.  -1 for none.  With
// probe set, a name that would take over the slot of another topic (the
// practice conference keeps one topic to a letter, dropping what the slot
// held) changes nothing and gives RTAKES.
int rslot(confctx *c, const char *name, bool probe);
constexpr int RTAKES = -2;
// Selects topic slot directly (listings walk the slots this way).
roominf *ropenslot(confctx *c, int slot);
int rclose(confctx *c);          // 1, or 0 when no topic is current
roominf *rselect(confctx *c);    // asks the user; none at the end of input
// Resets slots: which < 0 all 27 from r, else r only.  how >= 0 resets the
// fields, how <= 0 frees the index blocks; the block references always
// become absent.  rclear(room, 0, -1) releases a topic's index only.
void rclear(roominf *r, int which, int how);
void listconf(int detail);           // 0 the names, 1 with every conference's topics
int joinconf(const char *name);      // the new dialogue level: 2 joined, 1 otherwise
// Opens the topic name again after its conference's topic file was edited,
// keeping the reading state and saying nothing; when the edited file no
// longer holds topic, the topic joined instead is joined as joinconf does.
int rejoin(const char *name, const char *topic);
// While another program runs, the open topic's index is given up when it
// can be read again unchanged: rrelease says whether it was, rreload reads
// it back.  The entry installs them around the programs that run_in_dir runs.
bool rrelease();
void rreload();

// Called whenever a conference is opened for writing, once the index
// directory exists, with whether it was made just now; the entry installs
// the locking of the directory here.
extern void (*idxwriting)(bool made);
