#pragma once
// The small helpers of the virtual file system that the rest of the system uses as well: the
// case-insensitive name comparison and hash, folder tests, the wildcard match, the directory
// listing iterator, file times in DOS form, and the resolution of names on a case-sensitive
// disk.
//
// Names in the file system ignore the case of A-Z and read '\' as '/'. The disk is
// case-sensitive: a disk name is tried exactly first, then component by component ignoring
// the case of A-Z, and the spelling found on disk is used.

#include <dirent.h>

#include <cstddef>
#include <cstdint>

#include "nstl/string.h"

// 100-nanosecond intervals since 1601-01-01 UTC, the unit in which listings compare times.
using FILETIME = uint64_t;

namespace PathUtil {

// Equal lengths and equal bytes after lower-casing A-Z, '\' equal to '/'. A range that does not
// lie inside its string warns "Getting out of bounds" and compares unequal.
bool EqualNoCase(size_t offsetA, size_t lengthA, const nstl::string& a, size_t offsetB,
                 size_t lengthB, const nstl::string& b);

}  // namespace PathUtil

namespace NVFS {

// Hash and equality of file-system names, for nstl::hash_map. The hash is h = h * 5 + c over
// the bytes (c the signed byte after lower-casing, '\' counted as '/').
struct NoCaseHash {
  uint32_t operator()(const nstl::string& name) const;
};
struct NoCaseEqual {
  bool operator()(const nstl::string& a, const nstl::string& b) const;
};

// Where a name stands against a root: inside it (relative, `*out` the rest) or not (a drive
// path such as "C:/x", `*out` the path). A path is inside the root when it begins with the
// whole root, or names no drive; one leading separator of such a name is dropped. An empty
// root is the working folder.
void ResolveName(nstl::string* out, bool* relative, const nstl::string& path,
                 const nstl::string& root);

// Whether a relative name may be joined to a folder without leaving it: no leading separator,
// no drive, no NUL byte, and no ".." that climbs above the start.
bool StaysInside(const nstl::string& name);

// The path as the disk spells it: '\' becomes '/'; when the exact path does not exist, every
// component that exists takes the spelling found on disk (the result is then absolute).
nstl::string DiskName(const nstl::string& path);

// What the listing and the information operations need to know about a disk file.
struct DiskInfo {
  uint64_t size = 0;
  FILETIME creationTime = 0;
  FILETIME lastWriteTime = 0;
  FILETIME lastAccessTime = 0;
};
// Facts of a regular file (folders and other special files give false). `path` is a disk
// path (see DiskName).
bool ReadDiskInfo(const nstl::string& path, DiskInfo* info);

}  // namespace NVFS

// '*' matches any run of bytes, '?' any one byte; without `caseSensitive` bytes compare after
// upper-casing A-Z. Runs in time proportional to the name times the pattern at worst: a failed
// match goes back only to the last '*', never tries the earlier ones again.
bool WildcardMatch(const char* pattern, const char* name, bool caseSensitive);

// `path` lies in `folder`: it is longer, begins with the folder (as EqualNoCase) and goes on
// with a separator unless the folder ends with one. Without `recursive` the rest must hold no
// further separator. An empty folder is the root: it holds every name when recursive, and the
// names without a separator otherwise.
bool IsInFolder(const nstl::string& path, const nstl::string& folder, bool recursive);

// Local time in DOS form: the time in the low 16 bits, the date in the high 16 bits. Times
// before 1980 give 1980-01-01 00:00:00, times after 2107 the last time of 2107.
uint32_t FileTimeToDosTime(FILETIME time);
FILETIME FileTimeFromUnix(int64_t seconds, int64_t nanoseconds);

// Lists the items of one folder that match a mask ("folder/pattern"; a mask without a
// separator lists the working folder). The pattern matches names without regard to the case
// of A-Z, and "*.*" matches every name; "." and ".." are never listed.
//
//   FindFile find;
//   for (bool more = find.First("packs/*.pak"); more; more = find.Next()) Use(find.Path());
class FindFile {
 public:
  static constexpr uint32_t kReadOnly = 0x1;
  static constexpr uint32_t kHidden = 0x2;  // a name beginning with '.'
  static constexpr uint32_t kFolder = 0x10;
  // A symbolic link: listings do not descend into it, so a link cycle cannot trap them.
  static constexpr uint32_t kLink = 0x400;

  FindFile() = default;
  ~FindFile() { Close(); }
  FindFile(const FindFile&) = delete;
  FindFile& operator=(const FindFile&) = delete;

  // Starts a listing; true when a first item was found.
  bool First(const nstl::string& mask);
  // Moves to the next item; false (and the listing closed) when none follows.
  bool Next();
  // Safe to repeat.
  void Close();
  bool IsOpen() const { return dir_ != nullptr; }

  // The current item.
  const nstl::string& Name() const { return name_; }
  // The folder as found on disk, with a trailing '/', followed by the name.
  nstl::string Path() const { return directory_ + name_; }
  const nstl::string& Directory() const { return directory_; }
  uint32_t Attributes() const { return attributes_; }
  bool IsFolder() const { return (attributes_ & kFolder) != 0; }
  const NVFS::DiskInfo& Info() const { return info_; }

 private:
  bool Advance();

  DIR* dir_ = nullptr;
  nstl::string directory_;
  nstl::string pattern_;
  nstl::string name_;
  uint32_t attributes_ = 0;
  NVFS::DiskInfo info_;
};
