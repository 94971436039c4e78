// The programs a user runs on the program's text: the editor, the text
// viewer and the filter after "|".  They are programs of the host and read
// and write the terminal's charset, so when conversion is on the file they
// get is converted on the way out and, for the editor, on the way back.
#pragma once

// Rewrites the DOS text file dosname (CP932, CR LF) in the terminal's
// charset with the host's line ends.  Does nothing when conversion is off.
// 0, or -1 with errno set; the file is then as it was.
int text_to_host(const char *dosname);

// Rewrites a file that a host program left in the terminal's charset as a
// DOS text file in CP932.  Characters that CP932 lacks, and bytes that are
// no character of the terminal's charset, become the geta mark; *lost counts
// them.  Does nothing when conversion is off.  0, or -1 with errno set; the
// file is then as it was.
int text_from_host(const char *dosname, int *lost);

// Writes dst anew with the text of the DOS text file src in the terminal's
// charset with the host's line ends, for a program that only shows it.  The
// whole file, a Ctrl-Z and what follows it included, so that its lines are
// the file's lines; src is read a block at a time, since a log may be large.
// Without conversion the bytes stay as they are but for the line ends.  0;
// -1 with errno set when src cannot be read, -2 when dst cannot be written
// (a full disk where the copy goes is no fault of src).
int text_view_copy(const char *src, const char *dst);

// Whether the program that a command line starts can be found and run, as
// the command processor will look for it: 0 when it can (or when the line
// is beyond telling, such as one that starts with a variable), else ENOENT
// or EACCES.
int cmd_missing(const char *cmdline);
