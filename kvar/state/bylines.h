// The reference paths: the plain ways of reading that the quick ones must
// agree with.  Set, a scan reads a log line by line as message access reads
// one header, instead of in large blocks; and a search reads every message
// line by line, instead of looking at its log's buffer and at the message
// whole first.  The tests run both ways and compare what comes out.
#pragma once

extern bool scanbylines;
extern bool searchbylines;
