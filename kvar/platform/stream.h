// Inside the host layer only: the console stream and output ordering.
#pragma once
#include <cerrno>
#include <string>

#include "platform/charset.h"

struct hfile {
  int fd = -1;
  bool rd = false;       // opened for reading (else for writing)
  bool regular = false;  // opened for reading, and a plain file
  bool text = false;     // DOS text mode
  bool console = false;  // a terminal stream: converted, line feeds stay
  bool eof = false;
  bool err = false;
  int errnum = 0;        // the error number of the first failure
  std::string name;      // the file's name for messages: DOS, or the host's in CP932
  // Reading: rbuf[0] lies at file offset rbase.
  char *rbuf = nullptr;
  size_t rcap = 0, rpos = 0, rlen = 0;
  // The bytes the next refill asks for: the whole buffer when reading on,
  // less after a seek, which is mostly to read one message and seek again.
  size_t rwant = 0;
  long rbase = 0;
  long zfrom = 0, zclean = 0;  // the buffered bytes between them hold no Ctrl-Z
  long zend = -1;  // where a Ctrl-Z ended the text in text mode; -1 while it goes on
  long piped = 0;        // raw reads of a pipe or FIFO: the offset they reached
  // Writing: wbuf goes to the file at offset wbase.
  std::string wbuf;
  long wbase = 0;
  cs_stream cs;
  int tty = -1;          // a terminal: 1, not one: 0, not asked yet: -1
  bool linebuf = false;  // flush after a line feed
  bool unbuf = false;    // flush after a line feed, and other text soon
  long long flushed = 0; // when it was last written out, in milliseconds
  // Atomic replacement: written as tmp, renamed to final on close.
  std::string tmp, final;
  bool wrote = false;    // bytes went to the file, or its position moved
  bool absent = false;   // a replacement whose place held no file when it was opened
};

extern hfile *hf_con;

// Set when a line was read from a terminal that echoed its line feed: the
// line feed that the program writes after such a line is then already on
// the screen, so the next write to standard error drops it.
extern bool nl_echoed;

// Makes f the stream written last, flushing the one written before it, so
// that standard output, standard error and the console keep their order.
void stream_switch(hfile *f);
// Opens the console: the controlling terminal, else standard output.
void stream_init();

bool work_stop();

// Calls a host function again while a signal interrupted it, unless the
// signal asks the program to stop what it does: an open that waits for the
// writer of a FIFO must give way to Ctrl-C.
template <class F>
auto again(F call) {
  decltype(call()) r;
  do r = call();
  while (r < 0 && errno == EINTR && !work_stop());
  return r;
}
