#include "platform/lock.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

#include "platform/names.h"

int dir_lock(const char *dosdir, int how) {
  std::string name = std::string(dosdir) + LOCKNAME;
  std::string path = host_path(name.c_str());
  if (path.empty()) {
    errno = ENOENT;
    return -2;
  }
  // The lock is on the file, not its contents: it is never written, and
  // never removed, since a run that removed it could leave a waiting run
  // holding a lock on a file nobody else opens.  Opened for reading, so a
  // run that may only read the directory can lock it too.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    names_changed(path);
  }
  if (fd < 0) return -2;
  int op = (how & LK_SHARED ? LOCK_SH : LOCK_EX) | (how & LK_WAIT ? 0 : LOCK_NB);
  int r;
  while ((r = flock(fd, op)) != 0 && errno == EINTR) {
  }
  if (r != 0) {
    int e = errno;
    close(fd);
    errno = e;
    return e == EWOULDBLOCK ? -1 : -2;
  }
  return fd;
}

void dir_unlock(int handle) {
  if (handle >= 0) close(handle);
}
