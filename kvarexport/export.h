// kvarexport: the messages of an index directory that kvar made, written
// out for the programs people read everything else with.  The walk over
// conferences, topics and messages is shared; each output format is a table
// of functions that the walk calls in turn.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "state/msginf.h"
#include "store/confctx.h"
#include "text.h"

struct hfile;

// One topic being written.  The topic is current in the open conference,
// so its index can be looked up (ipos) while it is written.
struct xtopic {
  confctx *c;
  roominf *r;
  std::string cname, tname;  // names as the index keeps them (CP932)
  std::string conf, topic;   // the same in UTF-8
  std::string cfile, tfile;  // the same as file names
  std::string dir;           // the conference's folder in the output (host path)
  std::vector<uint16_t> nums;  // captured messages, ascending
  long written = 0;          // messages written
  long unread = 0;           // captured messages whose log could not be read
  bool kept = false;         // its earlier files stay: it could not be read whole, or was stopped
  bool stopped = false;      // a stop came before its last message
  std::string since{}, until{};  // the dates of the first and the last message written ("2001-01-12")
};

// One message read from its log.
struct xmsg {
  int no;
  const msginf *m;     // the header as the scanner read it
  xdate date;
  std::string author;  // UTF-8
  std::string first;   // its first text line that is not blank, trimmed, UTF-8
};

// A topic that was written, for what is written after all of them.
struct xwritten {
  std::string conf, topic;   // names, UTF-8
  std::string cfile, tfile;  // their file names
  long count;                // messages written
  int first, last;           // the lowest and highest number
  std::string since, until;  // the dates of the first and last message written
  bool kept;                 // what an earlier run wrote stays: it could not be read whole
};

struct xformat {
  const char *name;
  // Before the topic's first message; false when it cannot be written.
  bool (*begin)(xtopic &t);
  void (*message)(xtopic &t, const xmsg &m);  // the header
  // A piece of the text in CP932, whole lines but for a line longer than a
  // piece; start tells whether the piece begins a line.
  void (*text)(xtopic &t, std::string_view cp932, bool start);
  void (*done)(xtopic &t, const xmsg &m);     // after the text
  void (*skipped)(xtopic &t, int no);         // a captured message that could not be read
  void (*end)(xtopic &t);
  void (*finish)(const std::vector<xwritten> &topics);  // after every topic, in the program
};
extern const xformat mboxformat, htmlformat;

struct xsettings {
  const xformat *fmt;
  std::string out;  // the output folder, a host path
  int zone;         // minutes east of Greenwich of the dates in the headers
  // mbox: every topic into this one file, left open, instead of a file a topic.
  hfile *onefile = nullptr;
};
extern xsettings xset;

// The output: made and written through these, which end the program with
// status 4 and the system's reason when the host refuses.  A file is
// written beside its place and put there when it is closed whole, so that
// a run that fails half-way leaves every earlier file as it was.
void xmkdir(const std::string &path);
hfile *xcreate(const std::string &path);
void xwrite(hfile *f, std::string_view s);
void xclose(hfile *f, const std::string &path);
// Whether a file of the output (a host path) is there from before.
bool xexists(const std::string &path);

// Writes message n of t, read from its log into m by rgetmsg, through the
// format: its header, its text up to where the display ends it, its end.
void xputmsg(xtopic &t, int n, msginf &m);

// The files of one topic, put in place together at its end.
struct xfile {
  hfile *f;
  std::string path;
};
// Closes every file of the topic into its place.  A topic some of whose
// messages could not be read keeps instead what an earlier run wrote, when
// main, the file that stands for the topic, is there from before; t.kept
// says so.  A topic stopped before its last message keeps what an earlier
// run wrote, or nothing when there was none: part of a topic would pass for
// all of it.  When a file cannot be written, every file of the topic stays
// as it was.
void xplace(xtopic &t, std::vector<xfile> &files, const std::string &main);

int export_main(int argc, char **argv);
