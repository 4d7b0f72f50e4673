/*
 * Screens stored names for components that would leave their folder, and maps names to disk paths
 * by trying the exact spelling before the one ResolveGamePath finds. OpenGameFile accepts only
 * regular files, and GameFolderExists accepts only folders.
 */
#include "gamebase/game_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "basic/path_util.h"

namespace Game {

bool IsSafeGameName(const nstl::string& name) {
  size_t n = name.size();
  if (n >= 2 && name[1] == ':') return false;
  size_t i = 0;
  while (i < n) {
    size_t end = i;
    while (end < n && !PathUtil::IsSeparator(name[end])) ++end;
    // Only a component that is exactly ".." fails: "a\..\b" is rejected, while "..a" and empty
    // components pass.
    if (end - i == 2 && name[i] == '.' && name[i + 1] == '.') return false;
    i = end + 1;
  }
  return true;
}

nstl::string ResolveGamePath(const nstl::string& path) {
  nstl::string exact = PathUtil::ToForwardSlashes(path);
  struct stat info;
  if (exact.empty() || stat(exact.c_str(), &info) == 0) return exact;
  return PathUtil::ToForwardSlashes(PathUtil::MakeAbsolute(exact, '/'));
}

namespace {
int OpenRegular(const nstl::string& path, uint64_t* size) {
  // O_NONBLOCK keeps a FIFO from blocking this open before fstat rejects it.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    // EISDIR keeps OpenGameFile from retrying another spelling, since it retries only after ENOENT
    // or ENOTDIR.
    errno = EISDIR;
    return -1;
  }
  *size = uint64_t(info.st_size);
  return fd;
}
}  // namespace

int OpenGameFile(const nstl::string& path, uint64_t* size) {
  *size = 0;
  nstl::string exact = PathUtil::ToForwardSlashes(path);
  if (exact.empty()) return -1;
  int fd = OpenRegular(exact, size);
  if (fd >= 0 || (errno != ENOENT && errno != ENOTDIR)) return fd;
  nstl::string onDisk = ResolveGamePath(exact);
  // When resolving changes nothing, the failed open stands.
  return onDisk == exact ? -1 : OpenRegular(onDisk, size);
}

bool GameFolderExists(const nstl::string& path) {
  struct stat info;
  nstl::string onDisk = ResolveGamePath(path);
  // An empty root and folder name mean the current folder.
  if (onDisk.empty()) onDisk = ".";
  return stat(onDisk.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace Game
