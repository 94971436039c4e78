// The scan's reader of a log: the raw file in large blocks, searched for
// separator lines without copying the text between messages.  It finds the
// messages that scanmsg finds reading the same log line by line in text
// mode, at the same raw offsets: a CR LF is one line feed, a lone CR stays,
// a Ctrl-Z ends the text, and a line longer than the line buffer is read as
// pieces of 100 bytes, each of which is a line of its own.
#pragma once
#include <cstddef>

#include "logfile/loginf.h"
#include "state/msginf.h"

struct blkscan {
  loginf *log;
  const char *buf;    // buf[0] lies at file offset base
  char *own;          // the block read into; none: buf is the log file's own buffer
  size_t cap, len;
  long base;
  long at;            // where reading goes on; a line or a piece of one starts here
  long lastlf;        // the last line feed before buf; -1 none
  bool end;           // nothing lies beyond buf: the end of the file or a Ctrl-Z
  bool lost;          // the log could not be opened again: the scan was cut short
  bool full;          // the file's buffer holds no more: what lies beyond is not known
};

constexpr size_t BSBLOCK = 256 * 1024;  // bytes read at a time
constexpr size_t BSBLOCKMIN = 2048;     // a smaller block is made this large

// Reads log from the file offset from on.
void bsopen(blkscan *b, loginf *log, long from, size_t block = BSBLOCK);
// HD_READ the next message, HD_END the end of the log (its scanst is then SCAN_END).  m is
// filled as scanmsg fills it, but for the preview, which no scan reads.  A
// log file closed in between is opened again.
int bsnext(blkscan *b, msginf *m);
void bsclose(blkscan *b);

// Reads log from from on where its open file buffers it, without a block
// of its own: for looking at one message.  The file is left anywhere.
void bsborrow(blkscan *b, loginf *log, long from);
// Where the next separator line from b->at on begins, or where the text of
// the log ends; -1 when the file's buffer cannot hold that much.  b->at
// moves on.
long bsnextsep(blkscan *b);
// Moves b->at past the header block of the message whose separator line
// begins there: the separator, the header line and the lines up to the "-"
// line.  False when the block is no header block's shape.
bool bsskiphead(blkscan *b);

// A piece of a message's text as the line reader gives it, up to a NUL
// byte: len bytes before a line feed, nl when one ends it, ends when the
// piece ends its line (a long line's pieces but the last do not).  A NUL
// (line noise) ends what is shown of its piece, and the piece still ends
// its line; dropped counts the bytes left out from the NUL on.
struct textpiece {
  const char *p;
  size_t len;
  bool nl, ends;
  size_t dropped;
};
// The next piece of the text from b->at on; false at the end of the log or
// at the line that ends the text, which is tested in logline (and left
// there).  Only the lines that may end a text are copied to be tested.
bool bstext(blkscan *b, textpiece &t);
