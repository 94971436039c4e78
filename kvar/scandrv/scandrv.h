// The scan driver: registers logs, reads them from the start or from where
// the last scan stopped, and files every message under its conference and
// topic.
//
// A scan run reads any number of logs and keeps every conference it meets
// open until a checkpoint: closing a conference rewrites its index file and
// its topic file, so a capture that moves between hundreds of conferences,
// or a thousand logs that visit the same ones, costs one rewrite of each
// file per checkpoint instead of one at every change of conference or at
// every log.  The messages read are held in the run until the checkpoint
// files them a conference at a time, and only then are the logs that were
// read whole recorded as scanned, the conference table first.  A run that
// is killed leaves the logs since its last checkpoint to be read again.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "state/msginf.h"
#include "store/confctx.h"
#include "store/msgaccess.h"

struct loginf;
struct scanpool;

// The messages waiting for a topic lie in runs of LATERRUN places of
// scanrun::later, in the order they came: the checkpoint reads each topic's
// messages straight through, not from one place to another far off.
constexpr int LATERRUN = 64;

// A conference the run keeps open for writing, and the runs of the messages
// waiting for each of its topic slots.
struct scanconf {
  confctx *c;
  int32_t first[MAXROOM], last[MAXROOM];  // runs of scanrun::later; -1 none
  uint8_t fill[MAXROOM];                  // messages in the last run
  bool waiting;                           // some topic has messages waiting
  // While the checkpoint files it: the slots with messages waiting, and how
  // many of them, the first ones, are being filed together.
  int8_t slots[MAXROOM];
  int nslot, together;
};

// A log read whole since the last checkpoint, with the record it gets once
// what it filed is on the disk.
struct scandone {
  loginf *log;
  time_t mtime;
  int32_t size;
};

// Where the messages of a room went when the run last switched to it: good
// for the next switch to the same room while gen is the run's roomgen.
struct roomhint {
  char room[ROOMMAX + 1];
  uint32_t gen;  // 0 none
  int16_t cur, slot;
};
constexpr int ROOMHINTS = 1024;  // a power of two

// The state of a scan run, from the first log to the last checkpoint.
struct scanrun {
  std::vector<scanconf> confs;  // in the order met
  // Where in confs a conference was put, by name: a hint, checked at each
  // use, since taking one out moves those after it.
  std::unordered_map<std::string, int> confat;
  std::vector<heldmsg> later;  // messages read and not filed yet, in runs of LATERRUN
  std::vector<int32_t> nextrun;  // the run after each of its topic; -1 none
  std::vector<scandone> done;
  std::unordered_set<const loginf *> donelogs;  // the logs in done
  long long bytes = 0;   // log bytes read since the last checkpoint
  bool lost = false;     // an index file could not be written since then
  bool closing = false;  // a checkpoint is under way
  // The copies that read logs ahead of the filing; none yet.
  scanpool *pool = nullptr;
  size_t named = 0;      // the place of the log being read among those named ahead
  // The log being read and where its messages go.
  loginf *log = nullptr;
  time_t mtime = 0;      // what its entry records once its scan is complete
  int32_t size = 0;
  // Rooms switched to, by a hash of their names (ROOMHINTS once used); a
  // conference closed or moved in confs, or a slot taken over, makes them
  // all stale at once.
  std::vector<roomhint> hints;
  uint32_t roomgen = 1;
  int cur = -1;          // place in confs of the conference of the messages, -1 none
  int slot = -1;         // their topic slot, -1 none
  char prevroom[ROOMMAX + 1] = "";
  msginf rec{};
  // The progress line.
  int progress = 0;
  long long shownat = 0;  // when it was written last, in milliseconds
  bool errtty = false;    // standard error is a terminal
};

// Places for messages held in a run before its checkpoint, at most (12
// bytes each).
constexpr int SCANLATERMAX = 2 * 1024 * 1024;
// Log bytes read after which a run takes a checkpoint before the next log.
constexpr long long SCANCHECKBYTES = 512LL * 1024 * 1024;

// 0 when name was handled as a log (scanned, or nothing needed scanning),
// 1 when it is no log.  A relative name is taken from the current
// directory.  What the log holds is on the disk at the run's next
// checkpoint.
int scanfile(scanrun &run, const char *name);
// The names that the run will be given next, in order (more may follow that
// are no logs): copies of the program begin reading them while the
// program files what comes before, when settings.workers allows more than
// one.  Each name is checked again when its scanfile comes.
void scanahead(scanrun &run, std::vector<std::string> names);
// The checkpoint that ends a run (or a part of it): files what the run
// holds, closes its conferences and records the logs it read.
void scanend(scanrun &run);
// One log as a run of its own.
int scanfile(const char *name);
// Erases the progress line of the scans (60 blanks and a carriage return,
// on a terminal as many as the widest line shown).
void progress_clear();
// makeindex: one log (relative names from the log directory) or, with an
// empty name, every registered log.  Returns 0.
int remakeindex(const char *name);
// Saves the conference table and the log table where they changed.  When
// the conference table cannot be written, the logs recorded since it was
// last saved are left to be read again (and scanlost set).  A run that the
// program leaves in the middle (its end through an exit) is checkpointed
// first.
void savetables();
// A log longer than two parts, and every log named ahead, is read by
// copies of the program, a long one in parts of scanchunk bytes, as many
// at once as settings.workers says (one a processor when 0); the messages
// are filed in the order of the logs, as one reader files them.  The tests
// make the parts small.
constexpr long SCANCHUNK = 16L * 1024 * 1024;
extern long scanchunk;
// The tests: every scanreadhere-th job given to a reader is read by the
// program instead, as one whose reader has not begun it is (0: none).
extern int scanreadhere;
// With more than one worker, the checkpoint files the topics of a
// conference with at least scanfiletogether messages waiting at once, a
// thread a topic, and writes the files of each conference while the next
// one is filed.  The tests make it small.
constexpr long SCANFILETOGETHER = 16 * 1024;
extern long scanfiletogether;

// Set when a scan could not write an index file or read a log: its log
// stays unrecorded, to be read again by the next run, and the run ends
// with a failure.
extern bool scanlost;
