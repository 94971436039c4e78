// Packing logs into archives and taking them out again on demand.
#pragma once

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
