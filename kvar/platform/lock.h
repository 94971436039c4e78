// Advisory locks on the lock file of a directory, so that runs sharing a
// directory of tables take turns.  The kernel drops a lock when its process
// ends, however it ends, so a killed run never blocks the next one; programs
// started through the command processor do not inherit it.
#pragma once

constexpr const char *LOCKNAME = "!KVARLCK.DAT";  // the lock file in the directory

enum : int {
  LK_EXCL = 0,    // one holder, for a run that writes
  LK_SHARED = 1,  // any number of holders, for runs that only read
  LK_WAIT = 2,    // wait for the holders in the way instead of giving up
  // The directory itself instead of its lock file: a second lock on the same
  // directory, held by a run only while it rewrites tables there, so that
  // readers can take turns with a run that sits in its dialogue.
  LK_DIR = 4,
};

// What dir_lock gives when it holds nothing.
enum : int {
  LK_BUSY = -1,    // another holder is in the way (with LK_WAIT only when
                   // Ctrl-C or a hangup ended the wait)
  LK_FAILED = -2,  // the lock file cannot be opened or locked, with errno set
                   // (ENOENT for a missing directory)
};

// Locks the directory dosdir (a DOS name with its trailing "\", or empty for
// the current directory) through its lock file, which is made when missing,
// or with LK_DIR through the directory itself.  how is LK_EXCL or LK_SHARED,
// with LK_WAIT added to wait.  Returns a handle (0 or more), or LK_BUSY or
// LK_FAILED.
int dir_lock(const char *dosdir, int how);
// Lets go of a lock taken with dir_lock.
void dir_unlock(int handle);
