// The one file type of the program, with DOS text mode: "r", "w" and "a" are
// text (CR LF on disk, LF in memory, a Ctrl-Z ends the text when reading),
// a "b" makes them binary.  An "R" after the mode letters ("wR", "wbR") makes
// the file replace an existing one atomically when it is closed: it is
// written as a sibling, flushed and renamed over the old one; a file that
// would get exactly the bytes it holds is left alone.  Positions are
// raw byte offsets in the file in both modes.
//
// hf_out and hf_err are standard output and standard error: text written to
// them is converted for the terminal and a line feed stays a line feed.
// Output to them and to the console keeps its order.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct hfile;

extern hfile *hf_out;
extern hfile *hf_err;
// Standard output for text already in the charset it is meant for (UTF-8
// records for other programs): its bytes pass as they are, whatever the
// terminal's charset.  Flushed by hf_flush_all.
hfile *hf_out_bytes();
// While held (into not none), what is written to standard error is added
// to *into instead, as the program's text, not yet converted.
void hf_err_hold(std::string *into);

// Opens a DOS name.  Returns none with errno set (ENOENT for a missing file,
// EMFILE for too many open files, others).
hfile *hf_open(const char *dosname, const char *mode);
// The same for a path of the host, in the host's charset: files made for
// other programs of the host, which know nothing of DOS names.
hfile *hf_open_host(const std::string &path, const char *mode);
// A new file of the program's own in the host's directory of temporary
// files (TMPDIR, else /tmp), opened for writing in binary; its path in path.
// Removed with hf_unlink_host when done.  None with errno set.
hfile *hf_temp(std::string &path);
int hf_unlink_host(const std::string &path);  // 0, or -1 with errno set
// Closes; returns 0, or -1 with errno set to the first failure's reason
// when a read or a write failed (then an "R" file is not renamed and the
// old file stays).  An "R" file's directory is flushed after the rename.
int hf_close(hfile *f);
// Closes a file without putting it in place: an "R" file's sibling is
// removed and the old file stays as it was.  Other files are closed as
// hf_close closes them.
void hf_discard(hfile *f);
// Closes n files as one change: every one is written out, the file system
// is flushed to the disk once for all of them (not once a file), and only
// then is each "R" file renamed into place.  Returns n, or the index of the
// first file that failed, errno set: a failure in writing discards them
// all, so that every old file stays; a failed rename discards that file and
// those after it.
size_t hf_close_group(hfile **files, size_t n);
// Removes from the directory dosdir (empty: the current one) the siblings
// that "R" files of programs which ended before closing them left behind.
void hf_sweep(const char *dosdir);
// The same, for a directory given by its path on the host.
void hf_sweep_host(std::string dir);

// Whether the file of a DOS name holds exactly bytes, as a binary file: a
// replacement that would change nothing need not be made.
bool hf_holds(const char *dosname, const std::string &bytes);
// The same for a host path.
bool hf_holds_host(const std::string &path, const std::string &bytes);

// Whether two open files are one file of the host, whatever names opened them.
bool hf_same(hfile *a, hfile *b);

// fgets: at most size-1 bytes, up to and including a line feed.
char *hf_gets(char *buf, int size, hfile *f);
constexpr int HF_EOF = -1;  // what hf_getc gives at the end
int hf_getc(hfile *f);  // a byte, or HF_EOF
size_t hf_read(void *buf, size_t n, hfile *f);
// The raw bytes at pos of a file open for reading, whatever its mode, without
// moving its position: for reading a log in large blocks.  Fewer than n only
// at the end of the file or after a read error (hf_error).
size_t hf_rawat(hfile *f, long pos, void *buf, size_t n);
// The raw bytes buffered from the position of a file open for reading on,
// whatever its mode, read ahead until there are n of them (at most 64 KB)
// or the file ends; *got says how many.  The position does not move, and
// the bytes stay valid until f is read or positioned.  For looking at a
// text where it lies.  With text, *text says how many of them come before
// the first Ctrl-Z (all of them when none does).
const char *hf_peek(hfile *f, size_t n, size_t *got, size_t *text = nullptr);
size_t hf_write(const void *buf, size_t n, hfile *f);
int hf_putc(int c, hfile *f);
int hf_puts(const char *s, hfile *f);  // no line feed added
int hf_printf(hfile *f, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int hf_flush(hfile *f);
// Cuts a file open for writing back to size bytes, dropping what is
// buffered: what was appended after size goes.  0 or -1.
int hf_truncate(hfile *f, long size);
// Writes out and waits until the data lie on the disk, so that a rename that
// follows never puts a short file in place after a power loss.
int hf_sync(hfile *f);

long hf_tell(hfile *f);
// Whether f, open for reading, is a file of its own bytes that can be read
// anywhere (not a pipe, a FIFO or a device).
bool hf_seekable(hfile *f);
int hf_seek(hfile *f, long pos);  // absolute; 0 or -1
bool hf_eof(hfile *f);
bool hf_error(hfile *f);  // a read or write error happened
bool hf_tty(hfile *f);    // the stream is a terminal
void hf_clearerr(hfile *f);

// A read that fails is said at once on standard error, "name: system
// error text", once for its file, and the file then reads as if it ended
// there: hf_error tells the caller that it did not end.  This counts them
// over the run, so that a run that met one ends with a status that says so,
// and with them the files there that could not be opened for reading
// (which the caller of hf_open says).
long hf_readfails();
// A read of the host file path made by other means than this file type
// failed (errno says why): it is said and counted as one of its own.
void hf_readfail(const std::string &path);
// Failed reads that a copy of the program met and said: counted as this
// program's own.
void hf_readfails_add(long n);

// Flushes standard output, standard error and the console.
void hf_flush_all();

// "text: system error text\n" on standard error for the current errno.
void syserr(const char *text);
// The system's error text for an error number ("No such file or directory").
const char *errtext(int err);
