/*
 * Implements the file system's name helpers on a POSIX disk. One folding rule, '\' read as '/' and
 * A-Z lower-cased, is shared by EqualNoCase, NoCaseHash and NoCaseEqual, so names that compare
 * equal also hash equal. Disk facts come from statx, both for ReadDiskInfo and for each item
 * FindFile lists. FindFile keeps a DIR open from First until Advance runs out of items, filters
 * the items through WildcardMatch, and then closes the DIR itself.
 */
#include "io/vfs/vfs_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "basic/path_util.h"
#include "nstl/diag.h"

namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochSeconds = 11644473600LL;
// FILETIME counts 100-nanosecond ticks, so one second is ten million of them.
constexpr int64_t kTicksPerSecond = 10000000;

char FoldName(char c) { return c == '\\' ? '/' : nstl::detail::LowerC(c); }
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

bool IsDriveName(const nstl::string& path) { return path.size() >= 2 && path[1] == ':'; }

FILETIME FromTimestamp(const struct statx_timestamp& t) {
  return FileTimeFromUnix(t.tv_sec, t.tv_nsec);
}

// Reads the facts of `name` below the open folder `dirFd` (or of the open file itself when
// `name` is empty); symbolic links are followed.
bool StatxInfo(int dirFd, const char* name, NVFS::DiskInfo* info, uint32_t* mode) {
  struct statx sx;
  // With an empty name, AT_EMPTY_PATH makes statx describe the open descriptor itself. No
  // AT_SYMLINK_NOFOLLOW is given, so links are followed.
  int flags = *name ? AT_STATX_SYNC_AS_STAT : AT_EMPTY_PATH;
  if (statx(dirFd, name, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
  info->size = sx.stx_size;
  info->lastWriteTime = FromTimestamp(sx.stx_mtime);
  info->lastAccessTime = FromTimestamp(sx.stx_atime);
  // Not every file system keeps the birth time; the last write is the closest stand-in.
  info->creationTime =
      (sx.stx_mask & STATX_BTIME) ? FromTimestamp(sx.stx_btime) : info->lastWriteTime;
  *mode = sx.stx_mode;
  return true;
}

}  // namespace

namespace PathUtil {

bool EqualNoCase(size_t offsetA, size_t lengthA, const nstl::string& a, size_t offsetB,
                 size_t lengthB, const nstl::string& b) {
  // The bounds are tested as length > size - offset, once the offset is known to be in range, so
  // that offset + length can never wrap around.
  if (offsetA > a.size() || lengthA > a.size() - offsetA || offsetB > b.size() ||
      lengthB > b.size() - offsetB) {
    DIAG_WARN("Getting out of bounds");
    return false;
  }
  if (lengthA != lengthB) return false;
  const char* pa = a.data() + offsetA;
  const char* pb = b.data() + offsetB;
  for (size_t i = 0; i < lengthA; ++i) {
    if (FoldName(pa[i]) != FoldName(pb[i])) return false;
  }
  return true;
}

}  // namespace PathUtil

namespace NVFS {

uint32_t NoCaseHash::operator()(const nstl::string& name) const {
  uint32_t h = 0;
  // The hash works on the folded byte, signed and then widened. For example "ab" gives 97*5+98 =
  // 583, and "A\" hashes like "a/".
  for (char c : name) h = h * 5 + static_cast<uint32_t>(static_cast<signed char>(FoldName(c)));
  return h;
}

bool NoCaseEqual::operator()(const nstl::string& a, const nstl::string& b) const {
  return a.size() == b.size() && PathUtil::EqualNoCase(0, a.size(), a, 0, b.size(), b);
}

void ResolveName(nstl::string* out, bool* relative, const nstl::string& path,
                 const nstl::string& root) {
  if (!out) {
    DIAG_WARN("pointer arument is null");
    return;
  }
  bool inside = true;
  // Only the whole root counts as its prefix: "Res" is no name below "Resources/", and
  // "Resources2/x" none below "Resources".
  const size_t n = root.size();
  // The root "Resources" with the path "Resources/x" matches (n=9, path[9]='/') and gives "x". The
  // path "Resources2/x" fails the separator test and falls through to the later cases unchanged.
  if (n > 0 && path.size() >= n && PathUtil::EqualNoCase(0, n, path, 0, n, root) &&
      (PathUtil::IsSeparator(root[n - 1]) || path.size() == n || PathUtil::IsSeparator(path[n]))) {
    size_t from = n;
    // When the root has no trailing separator, the separator after it is skipped. A path equal to
    // the root gives an empty name.
    if (!PathUtil::IsSeparator(root[n - 1]) && from < path.size()) ++from;
    *out = path.substr(from);
  } else if (path.size() > 2 && path[1] == ':' && PathUtil::IsSeparator(path[2])) {
    inside = false;
    *out = path;
  } else if (!path.empty() && PathUtil::IsSeparator(path[0])) {
    *out = path.substr(1);
  } else {
    *out = path;
  }
  if (relative) *relative = inside;
}

bool StaysInside(const nstl::string& name) {
  if (name.empty()) return true;
  if (PathUtil::IsSeparator(name[0]) || IsDriveName(name)) return false;
  // A NUL byte would cut the C string handed to the OS, so the name that gets opened would differ
  // from the name checked here.
  if (std::memchr(name.data(), 0, name.size())) return false;
  int depth = 0;
  size_t i = 0;
  while (i < name.size()) {
    size_t end = i;
    while (end < name.size() && !PathUtil::IsSeparator(name[end])) ++end;
    const size_t length = end - i;
    // The walk over "a/../../b" goes a to depth 1, the first ".." to 0, the second ".." to -1, and
    // gives false. Empty components, as in "a//b", and "." leave the depth alone.
    if (length == 2 && name[i] == '.' && name[i + 1] == '.') {
      if (--depth < 0) return false;
    } else if (length > 0 && !(length == 1 && name[i] == '.')) {
      ++depth;
    }
    i = end + 1;
  }
  return true;
}

nstl::string DiskName(const nstl::string& path) {
  nstl::string disk = PathUtil::ToForwardSlashes(path);
  struct stat info;
  // When the exact path exists (lstat, so a dangling link counts as well) it is kept. Otherwise
  // MakeAbsolute looks for the disk's spelling.
  if (disk.empty() || lstat(disk.c_str(), &info) == 0) return disk;
  return PathUtil::MakeAbsolute(disk, '/');
}

bool ReadDiskInfo(const nstl::string& path, DiskInfo* info) {
  if (!info || path.empty()) return false;
  // Opened, not only looked at: a file that cannot be read has no information to give. A FIFO
  // must not block the open.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  uint32_t mode = 0;
  // S_ISREG turns away folders, FIFOs and devices even though the open succeeded. The descriptor
  // is closed on both outcomes.
  bool ok = StatxInfo(fd, "", info, &mode) && S_ISREG(mode);
  close(fd);
  return ok;
}

}  // namespace NVFS

bool WildcardMatch(const char* pattern, const char* name, bool caseSensitive) {
  const char* p = pattern ? pattern : "";
  const char* n = name ? name : "";
  const char* afterStar = nullptr;  // pattern position after the last '*' seen
  const char* retry = nullptr;      // name position that '*' covers up to, exclusive
  // Tracing "*.pak" over "a.b.pak": the star records ".pak" and the position 'a'. Each mismatch
  // moves the retry one byte on, until ".pak" lines up at the last four bytes.
  while (*n) {
    if (*p == '*') {
      while (*p == '*') ++p;
      afterStar = p;
      retry = n;
      continue;
    }
    // The *p test stops a pattern that has ended from matching a remaining name byte.
    if (*p && (*p == '?' || *p == *n || (!caseSensitive && UpperAscii(*p) == UpperAscii(*n)))) {
      ++p;
      ++n;
      continue;
    }
    // The last '*' takes one more byte. Earlier stars never need to: whatever they could take
    // the last one can take as well.
    if (!afterStar) return false;
    p = afterStar;
    n = ++retry;
  }
  while (*p == '*') ++p;
  return *p == 0;
}

bool IsInFolder(const nstl::string& path, const nstl::string& folder, bool recursive) {
  if (folder.empty()) {
    return !path.empty() && (recursive || PathUtil::FindSeparator(path, 0) < 0);
  }
  // The path must be longer than the folder; the folder itself is not in itself.
  if (path.size() <= folder.size() ||
      !PathUtil::EqualNoCase(0, folder.size(), path, 0, folder.size(), folder)) {
    return false;
  }
  size_t rest = folder.size();
  if (!PathUtil::IsSeparator(folder.back())) {
    // The folder "ab" does not hold "abc": the byte after the prefix must be a separator. The
    // folder "a" with "a/b/c" gives rest = 2, and "b/c" fails without recursive.
    if (!PathUtil::IsSeparator(path[rest])) return false;
    ++rest;
  }
  // "a/" has nothing after the folder "a" and is not inside it.
  if (rest >= path.size()) return false;
  return recursive || !PathUtil::HasSeparatorFrom(path, rest);
}

FILETIME FileTimeFromUnix(int64_t seconds, int64_t nanoseconds) {
  // Times before 1601 would go negative in an unsigned tick count, so they give 0.
  if (seconds < -kUnixEpochSeconds) return 0;
  return FILETIME(seconds + kUnixEpochSeconds) * kTicksPerSecond + FILETIME(nanoseconds / 100);
}

uint32_t FileTimeToDosTime(FILETIME time) {
  const time_t seconds = time_t(int64_t(time / kTicksPerSecond) - kUnixEpochSeconds);
  struct tm local;
  // tm_year counts from 1900, so 80 is the first DOS year. A failed localtime_r also gives the
  // lowest value.
  if (!localtime_r(&seconds, &local) || local.tm_year < 80) return 0x00210000;  // 1980-01-01
  if (local.tm_year > 207) return 0xFF9FBF7D;  // 2107-12-31 23:59:58
  const uint32_t date =
      uint32_t(local.tm_year - 80) << 9 | uint32_t(local.tm_mon + 1) << 5 | uint32_t(local.tm_mday);
  // DOS keeps seconds in 5 bits, so they are halved: 13:45:30 packs as 13<<11 | 45<<5 | 15.
  const uint32_t clock =
      uint32_t(local.tm_hour) << 11 | uint32_t(local.tm_min) << 5 | uint32_t(local.tm_sec / 2);
  return date << 16 | clock;
}

// FindFile --------------------------------------------------------------------------------

bool FindFile::First(const nstl::string& mask) {
  // The previous listing is closed first, so First can restart an object that is still open.
  Close();
  const char* text = mask.c_str();
  const char* slash = nullptr;
  for (const char* c = text; *c; ++c) {
    if (PathUtil::IsSeparator(*c)) slash = c;
  }
  nstl::string folder = slash ? nstl::string(text, slash + 1) : nstl::string();
  pattern_ = slash ? nstl::string(slash + 1) : mask;
  // WildcardMatch would need a literal dot for "*.*", so it becomes "*" to match every name.
  if (pattern_ == "*.*") pattern_ = "*";
  directory_ = folder.empty() ? folder : NVFS::DiskName(folder);
  PathUtil::AppendSeparatorA(&directory_, '/');
  // A mask without a separator leaves the folder empty, and "." is then opened.
  dir_ = opendir(directory_.empty() ? "." : directory_.c_str());
  return dir_ && Advance();
}

bool FindFile::Next() { return dir_ && Advance(); }

void FindFile::Close() {
  if (dir_) closedir(dir_);
  dir_ = nullptr;
}

bool FindFile::Advance() {
  while (struct dirent* entry = readdir(dir_)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (!WildcardMatch(pattern_.c_str(), name, false)) continue;
    uint32_t mode = 0;
    // An item that vanished since the folder was read, or a link to nowhere, is no item.
    if (!StatxInfo(dirfd(dir_), name, &info_, &mode)) continue;
    // The attributes are rebuilt for each item. The mode here is the link target's, because
    // StatxInfo follows links.
    attributes_ = 0;
    if (S_ISDIR(mode)) attributes_ |= kFolder;
    if (name[0] == '.') attributes_ |= kHidden;
    if (!(mode & S_IWUSR)) attributes_ |= kReadOnly;
    struct stat link;
    // Some file systems report DT_UNKNOWN, so the item is looked at again without following links
    // to tell whether it is a link.
    if (entry->d_type == DT_LNK ||
        (entry->d_type == DT_UNKNOWN &&
         fstatat(dirfd(dir_), name, &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode))) {
      attributes_ |= kLink;
    }
    name_ = name;
    return true;
  }
  // Running out closes the DIR, so a later Next sees a null dir_ and returns false.
  Close();
  return false;
}
