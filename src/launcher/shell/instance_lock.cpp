#include "launcher/shell/instance_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "nstl/diag.h"

std::string InstanceLockPath(const std::string& name) {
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

FileInstanceLock::FileInstanceLock(const std::string& name) : path_(InstanceLockPath(name)) {}

FileInstanceLock::~FileInstanceLock() { Unlock(); }

bool FileInstanceLock::TryLock() {
  if (fd_ >= 0) return true;
  // Close-on-exec: a launcher we start (a restart, the new copy after a self-update) must not
  // inherit the lock and then find it taken by itself. No following of a planted link.
  int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    // No evidence of another launcher: better unguarded than never starting at all.
    DIAG_WARNF("can't open the instance lock '%s' (%s); running without it", path_.c_str(),
               strerror(errno));
    return true;
  }
  int result;
  do {
    result = flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void FileInstanceLock::Unlock() {
  if (fd_ < 0) return;
  close(fd_);  // drops the lock; the file stays for the next holder
  fd_ = -1;
}

bool AcquireInstanceLock(IInstanceLock& lock, uint32_t sleepMs, int tries,
                         const std::function<void(uint32_t)>& sleep) {
  do {
    if (lock.TryLock()) return true;
    if (tries > 0) {
      sleep(sleepMs);
      --tries;
    }
  } while (tries > 0);
  return false;
}
