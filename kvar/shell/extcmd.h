// Running other programs through the command processor, and the output
// redirection of one command line.
#pragma once

// Starts the redirection of a line for its last word w, which begins with
// "|" (pipe into a command), ">>" (append to a file) or ">" (write a file).
void redir_start(const char *w);
// Ends the redirection of the previous line: closes the file and runs a
// pending pipe command.
void redir_end();
void run_pipe();

// Runs command through the command processor, in directory when it is not
// empty (a normalised directory, upper case, ending in "\").  All log files
// are closed first, and prerun and postrun called around the program.
int run_in_dir(const char *command, const char *directory);
// Another program gets the memory that this one can do without while it
// runs: prerun lets go of what can be read again (the open topic's index
// when it holds no unsaved changes) and says whether it did; postrun,
// called only then, reads it back.  The store stands above this layer, so
// the entry installs them at start-up.
extern bool (*prerun)();
extern void (*postrun)();

// The editor and the text viewer, run on a temporary file that holds the
// text (converted for them and, for the editor, back).
enum userprog { UP_EDITOR, UP_VIEWER };
// Runs the program's command on file.  Returns 0 once it has run; -1 when
// it cannot be run, or its file not be converted for it, UPBACK when it ran
// but the text it left could not be converted back (the file is then as the
// program left it); each is reported here, once.  For the editor *lost
// counts the characters of the edited text that CP932 lacks (they became
// the geta mark).
int run_userprog(userprog prog, const char *file, int *lost);
constexpr int UPBACK = -2;
// Runs the editor on a stored file: the upload file and a topic file, which
// the user changes (back set), or a log, which he only looks at.  before and
// after are put around the file's name on the command line (a line to start
// at).  With conversion on the editor gets a copy in the terminal's charset;
// a changed copy comes back in CP932 and replaces the file atomically, its
// characters that CP932 lacks as the geta mark, counted in the report; an
// unchanged copy changes nothing.  Returns 0 once the editor has run, -1 when
// it cannot be run or the file not be handed over, which is reported here.
int edit_stored(const char *file, const char *before, const char *after, bool back);
