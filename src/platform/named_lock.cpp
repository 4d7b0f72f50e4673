/*
 * Tells whether another process holds the exclusive flock on a named lock file in the runtime
 * folder by trying a non-blocking lock on it.
 */
#include "platform/named_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/runtime_folder.h"

namespace Platform {

std::string NamedLockPath(const std::string& name) {
  std::string path = RuntimeObjectPath(name);
  return path.empty() ? path : path + ".lock";
}

bool TryLockFile(int fd) {
  int result;
  do {
    result = flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool IsNamedLockHeld(const std::string& name) {
  std::string path = NamedLockPath(name);
  if (path.empty()) return false;
  // A missing file, or a symbolic link refused by O_NOFOLLOW, counts as not held.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  bool held = !TryLockFile(fd) && errno == EWOULDBLOCK;
  close(fd);  // also drops the lock the probe may just have taken
  return held;
}

}  // namespace Platform
