/*
 * Puts, tests and takes away an empty marker file in the patches folder with plain POSIX calls.
 * Set flushes the file and then its folder so the mark survives a crash, while Clear only unlinks
 * the name and IsSet only checks it with lstat.
 */
#include "launcher/flow/core/repair_mark.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "basic/path_util.h"
#include "basic/str_proc.h"
#include "nstl/diag.h"

namespace RepairMark {

namespace {

constexpr char kName[] = "repair.unfinished";

// The rename-free way to make a new name durable: the folder's entry is flushed too.
void SyncFolder(const nstl::string& folder) {
  // An empty folder name means the working folder; a folder that cannot be opened is not flushed.
  int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

nstl::string PathIn(const nstl::wstring& patchesFolder) {
  if (patchesFolder.empty()) return nstl::string();
  nstl::string path = StrProc::Narrow(patchesFolder);
  PathUtil::AppendSeparatorA(&path, '/');
  path.append(kName);
  return path;
}

bool Set(const nstl::wstring& patchesFolder) {
  nstl::string path = PathIn(patchesFolder);
  if (path.empty()) return false;
  PathUtil::CreateDirectories(PathUtil::GetDirectory(path));
  // O_TRUNC empties a mark left from before, and O_NOFOLLOW refuses a symbolic link at the mark's
  // name.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0 || fsync(fd) != 0) {
    DIAG_WARNF("can't mark the repair as begun in %s: %s", path.c_str(), std::strerror(errno));
    if (fd >= 0) close(fd);
    return false;
  }
  close(fd);
  SyncFolder(PathUtil::GetDirectory(path));
  return true;
}

void Clear(const nstl::wstring& patchesFolder) {
  nstl::string path = PathIn(patchesFolder);
  // A missing mark (ENOENT) is not warned about.
  if (!path.empty() && unlink(path.c_str()) != 0 && errno != ENOENT) {
    DIAG_WARNF("can't take away the repair's mark %s: %s", path.c_str(), std::strerror(errno));
  }
}

bool IsSet(const nstl::wstring& patchesFolder) {
  nstl::string path = PathIn(patchesFolder);
  struct stat info;
  // lstat looks at the name itself, so a link at that name counts as set.
  return !path.empty() && lstat(path.c_str(), &info) == 0;
}

}  // namespace RepairMark
