// The turns of the programs that only read an index directory with the kvar
// that may sit in its dialogue there: kvar holds the directory only while
// it rewrites tables, and a reader holds it, shared, only while it reads
// tables (the log and conference tables, a conference's topic file and its
// index), never while it reads the logs.  Tables read in one hold are of one
// save, and every table is replaced whole by a rename.
#pragma once

// The reader's turn: taken, waiting for kvar's change with a line that says
// so (or, with readwait false, ending with status 3 at once); given back.
// A directory that cannot be locked is read as it is.
void readhold(const char *prog);
void readlet();
extern bool readwait;
