#include "logfile/archive.h"

#include "logfile/loginf.h"

// No archiver is wired in yet: nothing can be extracted, so the log is not offered again this run.
void logextract(loginf *log) { log->arcstate = -1; }
