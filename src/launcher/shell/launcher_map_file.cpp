#include "launcher/shell/launcher_map_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "nstl/diag.h"

LauncherMapFile::~LauncherMapFile() {
  close(fd_);
  struct stat info;
  if (lstat(path_.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_)
    unlink(path_.c_str());
}

bool LauncherMapFile::TakeWakeUp() {
  bool asked = false;
  char bytes[64];
  ssize_t got;
  while ((got = read(fd_, bytes, sizeof bytes)) > 0 || (got < 0 && errno == EINTR)) {
    if (got > 0) asked = true;
  }
  return asked;
}

Strong<LauncherMapFile> CreateLauncherMapFile(const std::string& path) {
  if (path.empty()) {
    DIAG_WARN("no runtime folder for the hand-over pipe");
    return Strong<LauncherMapFile>();
  }
  // Only the holder of the install's instance lock gets here: what is there was left by an
  // earlier launcher that ended abruptly.
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    DIAG_WARNF("can't remove '%s': %s", path.c_str(), strerror(errno));
    return Strong<LauncherMapFile>();
  }
  if (mkfifo(path.c_str(), 0600) != 0) {
    DIAG_WARNF("can't make the pipe '%s': %s", path.c_str(), strerror(errno));
    return Strong<LauncherMapFile>();
  }
  // Open for writing too, so the pipe never reports an end when a second start closes it.
  int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) {
    DIAG_WARNF("can't open the pipe '%s': %s", path.c_str(),
               fd < 0 ? strerror(errno) : "it is not the pipe just made");
    if (fd >= 0) close(fd);
    return Strong<LauncherMapFile>();
  }
  return Strong<LauncherMapFile>(new LauncherMapFile(path, fd, info.st_dev, info.st_ino));
}

HandOver NotifyRunningLauncher(const std::string& path, std::string* cause) {
  auto fail = [cause](const std::string& why) {
    if (cause) *cause = why;
    return HandOver::kFailed;
  };
  if (path.empty()) return fail("no runtime folder");
  int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    // No pipe yet, or no reader: the window is not up.
    if (errno == ENOENT || errno == ENXIO) return HandOver::kNoWindow;
    return fail(path + ": " + strerror(errno));
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) {
    close(fd);
    return fail(path + " is not a pipe");
  }
  const char wake = 1;
  ssize_t written;
  do {
    written = write(fd, &wake, 1);
  } while (written < 0 && errno == EINTR);
  int error = errno;
  close(fd);
  // A full pipe holds requests the window has not read yet: it will come to the front anyway.
  if (written == 1 || error == EAGAIN) return HandOver::kAsked;
  return fail(path + ": " + strerror(error));
}
