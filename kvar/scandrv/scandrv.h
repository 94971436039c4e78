// The scan driver: registers logs, reads them from the start or from where
// the last scan stopped, and files every message under its conference and
// topic.
#pragma once

// 0 when name was handled as a log (scanned, or nothing needed scanning),
// 1 when it is no log.  A relative name is taken from the current directory.
int scanfile(const char *name);
// Erases the progress line of the scans (60 blanks and a carriage return,
// on a terminal as many as the widest line shown).
void progress_clear();
// makeindex: one log (relative names from the log directory) or, with an
// empty name, every registered log.  Returns 0.
int remakeindex(const char *name);
// Saves the conference table and the log table where they changed.  When
// the conference table cannot be written, the logs recorded since it was
// last saved are left to be read again (and scanlost set).
void savetables();
// Set when a scan could not write an index file: its log stays unrecorded,
// to be read again by the next run, and the run ends with a failure.
extern bool scanlost;
