// The log scanner: message separators, header lines and the end of a
// message's text in a captured session.
#pragma once
#include <cstddef>
#include <string_view>

#include "logfile/loginf.h"
#include "state/msginf.h"

// What scanmsg read.
enum : int {
  HD_END = 0,     // the end of the log
  HD_READ = 1,    // a header: m filled, the log stands at bodypos
  HD_NOHEAD = 2,  // the lines read did not complete a header
};
int scanmsg(loginf *log, msginf *m);  // HD_...
int scanHead1(const char *line, msginf *m);  // the message number, 0 if no header line
// The same, with line[len] the NUL after the bytes held (an earlier NUL ends
// the line all the same).  The usual form is read by a quick path first;
// on the reference path (scanbylines) only the general patterns read it.
int scanHead1(const char *line, size_t len, msginf *m);
// A header line of the usual form read where it lies in a log's buffer:
// avail bytes there, and a NUL after them.  When it is one and its line
// end (LF, or CR LF) follows the year within a piece, m is filled as
// scanHead1 fills it, *k is the bytes before the line end, and the result
// the raw length, the line end's bytes included; else 0, m untouched.  On
// the reference path, always 0.
long scanusualat(const char *line, size_t avail, msginf *m, long *k);
int firstnum(std::string_view text);  // up to its end or a NUL byte
bool issepline();   // on the line in logline
// The k bytes of a line before its line feed make a separator line.
bool sepline(const char *l, size_t k);
bool isbodyend();   // on the line in logline
// False when no line that begins with c ends a text: most lines are told
// from the ends of texts by their first byte.
bool mayendtext(char c);

extern const char *const monthname[12];
