/*
 * Finds the free space on a folder's file system with statvfs, asking the nearest existing folder
 * above it when it does not exist yet, and also makes paths absolute and sets a file's owner write
 * bit. Each CreateDiskSpaceChecker call reads the process-wide atomic factory, so a test can swap
 * in its own checker.
 */
#include "launcher/transfer/files/disk_space.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <climits>

#include "basic/path_util.h"
#include "basic/str_proc.h"

namespace {

constexpr size_t kMaxFullPath = 32767;

class DiskSpaceChecker : public IDiskSpaceChecker {
 public:
  explicit DiskSpaceChecker(const nstl::string& folder) : folder_(folder) {}

  bool HasFreeSpace(double bytes) override {
    // A download or repair folder may not exist yet; its file system is that of the nearest
    // folder above it that does.
    nstl::string probe = folder_;
    struct statvfs info;
    // Each failure cuts the last component and asks again: "/games/new" becomes "/games/", then
    // "/".
    while (statvfs(probe.c_str(), &info) != 0) {
      size_t cut = probe.size();
      while (cut > 1 && probe[cut - 1] == '/') --cut;  // trailing separators
      while (cut > 1 && probe[cut - 1] != '/') --cut;  // the last component
      // Nothing left to cut, as after "/" fails, so the file system cannot be asked.
      if (cut >= probe.size() || cut == 0) return false;
      probe = probe.substr(0, cut);
    }
    // Blocks free for unprivileged users times the fragment size, in double so the product cannot
    // overflow.
    double available = double(info.f_bavail) * double(info.f_frsize);
    return available > bytes;
  }

 protected:
  ~DiskSpaceChecker() override = default;

 private:
  nstl::string folder_;  // absolute
};

Strong<IDiskSpaceChecker> CreateRealChecker(const nstl::wstring& folder) {
  // An empty folder means the current folder.
  nstl::wstring full = MakeLongPath(folder.empty() ? nstl::wstring(L".") : folder);
  if (full.empty()) return nullptr;
  nstl::string narrow;
  StrProc::WideToMultiByte(&narrow, full);
  return Strong<IDiskSpaceChecker>(new DiskSpaceChecker(narrow));
}

// Null selects the real checker.
std::atomic<DiskSpaceCheckerFactory> g_factory{nullptr};

}  // namespace

Strong<IDiskSpaceChecker> CreateDiskSpaceChecker(const nstl::wstring& folder) {
  DiskSpaceCheckerFactory factory = g_factory.load();
  return factory ? factory(folder) : CreateRealChecker(folder);
}

DiskSpaceCheckerFactory SetDiskSpaceCheckerFactory(DiskSpaceCheckerFactory factory) {
  return g_factory.exchange(factory);
}

nstl::wstring MakeLongPath(const nstl::wstring& path) {
  nstl::string narrow;
  StrProc::WideToMultiByte(&narrow, path);
  narrow = PathUtil::ToForwardSlashes(narrow);
  // A relative path is joined to the current folder before normalising.
  if (narrow.empty() || narrow[0] != '/') {
    char current[PATH_MAX];
    if (!getcwd(current, sizeof current)) return nstl::wstring();
    narrow = PathUtil::JoinPaths(current, narrow);
  }
  narrow = PathUtil::Normalize(narrow, '/');
  if (narrow.size() > kMaxFullPath) return nstl::wstring();
  nstl::wstring wide;
  StrProc::MultiByteToWide(&wide, narrow);
  return wide;
}

bool ClearReadOnly(const nstl::string& path) {
  nstl::string file = PathUtil::ToForwardSlashes(path);
  struct stat info;
  if (lstat(file.c_str(), &info) != 0) return false;
  // A link has no read-only mark of its own, and its target may lie outside the game folder.
  if (S_ISLNK(info.st_mode) || (info.st_mode & S_IWUSR)) return true;
  // Keeps every other mode bit, special bits included, and changes the entry itself, not a link
  // target.
  return fchmodat(AT_FDCWD, file.c_str(), (info.st_mode & 07777) | S_IWUSR, AT_SYMLINK_NOFOLLOW) ==
         0;
}
