// Showing messages, one or a range: the header in the configured header mode
// and the text copied from the captured log, through the internal pager, the
// external text viewer or the redirection file; and writing a message into a
// file with a prefix before every line (the viewer, quoting, "ish").
#pragma once

struct confctx;
struct msginf;
struct hfile;

// What show_msg did.
enum : int {
  SM_NONE = 0,   // the message could not be fetched
  SM_LAST = -1,  // shown, and the last one in the reading direction
  SM_MORE = 1,   // shown, and more may follow
};
// Shows message n of the current topic with pager mode mode: SM_...
int show_msg(int n, int mode);
// Shows message from, or the range from to to when to is greater than 0,
// with pager mode mode, and makes the last message shown current; returns
// its number.
int read_msgs(int from, int to, int mode);

// Writes the header of msg to out, each line after prefix; returns the
// number of lines.  topic's index gives the comment notices.  rows, when
// given, grows by the screen rows the lines take at the window width.
int put_header(confctx *topic, msginf *msg, hfile *out, const char *prefix, int *rows = nullptr);
// prefix (when not empty), then text.
void put_line(hfile *out, const char *prefix, const char *text);
// Header and text of msg, whose log stands at its first text line; 1.
int copy_msg(confctx *topic, msginf *msg, hfile *out, const char *prefix);
// Fetches msg's msgno again into msg and writes it into the first temporary
// file; 1, or 0 when it could not be fetched or the file not written.
int msg_to_tmp(confctx *topic, msginf *msg, const char *prefix);
// "ish": decodes the current message in the download directory.
void ish_msg();
