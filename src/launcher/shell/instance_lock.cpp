#include "launcher/shell/instance_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "nstl/diag.h"
#include "platform/named_lock.h"

FileInstanceLock::FileInstanceLock(const std::string& path) : path_(path) {}

FileInstanceLock::~FileInstanceLock() { Unlock(); }

bool FileInstanceLock::TryLock() {
  if (fd_ >= 0) return true;
  if (path_.empty()) {
    DIAG_WARN("no runtime folder for the instance lock; running without it");
    return true;
  }
  // Close-on-exec: a launcher we start (a restart, the new copy after a self-update) must not
  // inherit the lock and then find it taken by itself. No following of a planted link.
  int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    // No evidence of another launcher: better unguarded than never starting at all.
    DIAG_WARNF("can't open the instance lock '%s' (%s); running without it", path_.c_str(),
               strerror(errno));
    return true;
  }
  if (!Platform::TryLockFile(fd)) {
    int error = errno;
    close(fd);
    if (error == EWOULDBLOCK) return false;
    DIAG_WARNF("can't lock '%s' (%s); running without the instance lock", path_.c_str(),
               strerror(error));
    return true;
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
