#include "platform/lock.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

#include "platform/console.h"
#include "platform/names.h"

namespace {

// Locks the open fd as how says: its handle, or -1 / -2 with fd closed.
int take(int fd, int how) {
  int op = (how & LK_SHARED ? LOCK_SH : LOCK_EX) | (how & LK_WAIT ? 0 : LOCK_NB);
  int r;
  // A wait that Ctrl-C or a hangup asks to end ends; other signals resume it.
  while ((r = flock(fd, op)) != 0 && errno == EINTR && !work_stop()) {
  }
  if (r != 0) {
    int e = errno;
    close(fd);
    errno = e;
    return e == EWOULDBLOCK ? LK_BUSY : LK_FAILED;
  }
  // Others may have changed the directories before the lock was had.
  names_recheck();
  return fd;
}

}  // namespace

int dir_lock(const char *dosdir, int how) {
  std::string name = std::string(dosdir) + (how & LK_DIR ? "." : LOCKNAME);
  std::string path = host_path(name.c_str());
  if (path.empty()) {
    errno = ENOENT;
    return LK_FAILED;
  }
  if (how & LK_DIR) {
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd < 0 ? LK_FAILED : take(fd, how);
  }
  // The lock is on the file, not its contents: it is never written, and
  // never removed, since a run that removed it could leave a waiting run
  // holding a lock on a file nobody else opens.  Opened for reading, so a
  // run that may only read the directory can lock it too.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) names_there(path, true);
  }
  if (fd < 0) return LK_FAILED;
  return take(fd, how);
}

void dir_unlock(int handle) {
  if (handle >= 0) close(handle);
}
