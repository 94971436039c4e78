// The log directory that the log table was last saved with.  The table keeps
// the names of the logs under the log directory without it, so a run with
// another -L, or none, reads them under a directory where they are not; the
// report of such a missing log says under which -L they were kept.
#pragma once
#include <string>

// After a save of the table: remembers the log directory it was saved
// with, when it has one, beside the table in the index directory.
void logdir_record();
// The log directory recorded, or "" when none is known.
std::string logdir_recorded();
// Reports that the log fname cannot be opened for the reason err: the
// system's report, and, for a name taken from the log directory, that it
// is such a name and under which -L the table was saved, if that is known.
void logdir_tell(const char *fname, int err);
