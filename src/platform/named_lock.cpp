#include "platform/named_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

namespace Platform {

std::string NamedLockPath(const std::string& name) {
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  std::string path = runtime && runtime[0] == '/' ? runtime : "/tmp";
  if (path.back() != '/') path += '/';
  for (char c : name) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '.' || c == '-';
    path += plain ? c : '_';
  }
  return path + ".lock";
}

bool TryLockFile(int fd) {
  int result;
  do {
    result = flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool IsNamedLockHeld(const std::string& name) {
  int fd = open(NamedLockPath(name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  bool held = !TryLockFile(fd) && errno == EWOULDBLOCK;
  close(fd);  // also drops the lock the probe may just have taken
  return held;
}

}  // namespace Platform
