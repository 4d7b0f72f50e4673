/*
 * Path helpers for POSIX that accept both '/' and '\' as separators, compare names ignoring only
 * ASCII case, and can look up the spelling a path has on disk. Splitting, joining, Normalize and
 * PathLess work on text alone; the existence checks, MakeAbsolute, RelativePath and GetLongPath
 * read the disk, sending '/' paths to the system. ResolveOnDisk is their shared step: it replaces
 * each component with the exact or case-blind match found by scanning its folder. Temporary files
 * are made with mkstemp under a fixed set of prefixes, so RemoveOwnTempFiles can recognise and
 * remove only those.
 */
#include "basic/path_util.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "basic/str_proc.h"
#include "nstl/vector.h"

namespace PathUtil {

namespace {

// Folds only a-z, with no locale, so bytes of non-ASCII names such as UTF-8 must match exactly.
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

bool SameIgnoringAsciiCase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

// Shared by the narrow and wide forms; npos when there is no separator, so callers treat the whole
// text as a name.
template <class S>
size_t LastSeparator(const S& path) {
  for (size_t i = path.size(); i-- > 0;) {
    if (IsSeparator(path[i])) return i;
  }
  return S::npos;
}

// Opens the path for reading without ever blocking (a FIFO would) and reports what it is.
bool OpenForReading(const nstl::string& path, bool* isFolder) {
  // O_NONBLOCK lets a FIFO open without waiting for a writer; a path the user cannot read fails
  // open and so counts as missing.
  int fd = open(ToForwardSlashes(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  bool ok = fstat(fd, &info) == 0;
  close(fd);
  if (ok) *isFolder = S_ISDIR(info.st_mode);
  return ok;
}

// The entry of `folder` whose name equals `name` but for the case of A-Z. Several such entries
// can exist on a case-sensitive disk: the smallest name is taken, so the answer is stable.
bool FindNoCase(const nstl::string& folder, const nstl::string& name, nstl::string* found) {
  // An empty folder means the current directory, which is ResolveOnDisk's probe for a relative
  // path's first component.
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return false;
  bool any = false;
  while (struct dirent* entry = readdir(dir)) {
    size_t length = std::strlen(entry->d_name);
    if (length != name.size() || !SameIgnoringAsciiCase(entry->d_name, name.c_str(), length)) {
      continue;
    }
    // Among case-blind matches the byte-wise smallest wins, e.g. "Data" over "data".
    if (!any || std::strcmp(entry->d_name, found->c_str()) < 0) *found = entry->d_name;
    any = true;
  }
  closedir(dir);
  return any;
}

// Rebuilds `path` component by component with the spelling found on disk, keeping its
// separators as written. Returns whether every component was found; the ones from the first
// missing component on are copied unchanged.
bool ResolveOnDisk(const nstl::string& path, nstl::string* out) {
  out->clear();
  nstl::string probe;  // the resolved path so far, with '/' separators
  bool found = true;
  size_t i = 0;
  while (i < path.size()) {
    if (IsSeparator(path[i])) {
      out->push_back(path[i]);
      // The probe always uses '/', which the system calls need, while out keeps the caller's
      // separators.
      probe.push_back('/');
      ++i;
      continue;
    }
    size_t end = i;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    nstl::string component = path.substr(i, end - i);
    if (found) {
      struct stat info;
      nstl::string spelled;
      // lstat does not follow a final link, so a link with the exact name counts as found.
      if (lstat((probe + component).c_str(), &info) == 0) {
        // the exact name exists
      } else if (FindNoCase(probe, component, &spelled)) {
        component = spelled;
      } else {
        // Later components are not probed, since a folder that is not there has no entries to
        // match.
        found = false;
      }
    }
    out->append(component);
    probe.append(component);
    i = end;
  }
  return found;
}

// Length of the part that the two paths share up to a component boundary in both ('\' equal
// to '/'), and the last index at which both have a separator (npos for none).
size_t CommonFolderLength(const nstl::string& a, const nstl::string& b, size_t* lastBoth) {
  // For "/a/b/x" and "/a/c/d", separators at 0 and 2 are shared and the loop stops at 3 ('b'
  // against 'c'), giving 3, the length of "/a/".
  size_t n = a.size() < b.size() ? a.size() : b.size();
  *lastBoth = nstl::string::npos;
  size_t i = 0;
  for (; i < n; ++i) {
    bool sa = IsSeparator(a[i]), sb = IsSeparator(b[i]);
    if (sa && sb) {
      *lastBoth = i;
    } else if (a[i] != b[i]) {
      break;
    }
  }
  if (i == n) {
    const nstl::string& longer = a.size() > b.size() ? a : b;
    // "/x/y" and "/x/yz" share "/x/" only: a shorter path that is a text prefix is a common
    // folder only when the longer one goes on with a separator.
    if (a.size() == b.size() || IsSeparator(longer[n])) return n;
  }
  return *lastBoth == nstl::string::npos ? 0 : *lastBoth + 1;
}

nstl::string SkipSeparators(const nstl::string& path, size_t from) {
  while (from < path.size() && IsSeparator(path[from])) ++from;
  return path.substr(from);
}

bool HasSeparatorAt(const nstl::string& path, size_t from) {
  return FindSeparator(path, from) >= 0;
}

}  // namespace

bool FileExistsA(const nstl::string& path) {
  bool folder = false;
  return OpenForReading(path, &folder) && !folder;
}

bool FileExistsW(const nstl::wstring& path) {
  nstl::string narrow;
  StrProc::WideToMultiByte(&narrow, path);
  bool folder = false;
  return OpenForReading(narrow, &folder);
}

bool DirectoryExists(const nstl::string& path) {
  bool folder = false;
  return OpenForReading(path, &folder);
}

uint64_t GetFileSizeA(const nstl::string& path) {
  struct stat info;
  // 0 covers an empty file as well as a missing path or anything that is not a regular file.
  if (stat(ToForwardSlashes(path).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return uint64_t(info.st_size);
}

nstl::string GetDirectory(const nstl::string& path) {
  size_t at = LastSeparator(path);
  // Keeps the trailing separator: "a/b/c.txt" gives "a/b/", and a bare name gives an empty folder.
  return at == nstl::string::npos ? nstl::string() : path.substr(0, at + 1);
}

nstl::wstring GetDirectory(const nstl::wstring& path) {
  size_t at = LastSeparator(path);
  return at == nstl::wstring::npos ? nstl::wstring() : path.substr(0, at + 1);
}

nstl::string GetFileName(const nstl::string& path) {
  size_t at = LastSeparator(path);
  return at == nstl::string::npos ? path : path.substr(at + 1);
}

int FindSeparator(const nstl::string& path, size_t from) {
  for (size_t i = from; i < path.size(); ++i) {
    if (IsSeparator(path[i])) return int(i);
  }
  return -1;
}

bool HasSeparatorFrom(const nstl::string& path, size_t from) {
  return FindSeparator(path, from) >= 0;
}

char PreferredSeparator(const nstl::string& path) {
  size_t at = LastSeparator(path);
  return at == nstl::string::npos ? '\\' : path[at];
}

bool IsRelative(const nstl::string& path) {
  if (path.empty()) return true;
  if (IsSeparator(path[0])) return false;
  // A drive prefix such as "C:" counts as absolute, as does a leading separator.
  return !(path.size() >= 2 && path[1] == ':');
}

void AppendSeparatorA(nstl::string* path, char separator) {
  // An empty path stays empty, so appending never turns a relative name into the root.
  if (!path->empty() && !IsSeparator(path->back())) path->push_back(separator);
}

void AppendSeparator(nstl::wstring* path, wchar_t separator) {
  if (!path->empty() && !IsSeparator(path->back())) path->push_back(separator);
}

nstl::string ToForwardSlashes(const nstl::string& path) {
  nstl::string out(path);
  ReplaceChar(&out, '\\', '/');
  return out;
}

void ReplaceChar(nstl::string* text, char from, char to) {
  for (char* p = text->begin(); p != text->end(); ++p) {
    if (*p == from) *p = to;
  }
}

nstl::string JoinPaths(const nstl::string& a, const nstl::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  // Exactly one separator ends up between the parts: "a/" and "/b" give "a/b"; "a" and "b" give
  // "a\b".
  bool aEnds = IsSeparator(a.back()), bStarts = IsSeparator(b[0]);
  if (aEnds && bStarts) return a + b.substr(1);
  if (!aEnds && !bStarts) return a + '\\' + b;
  return a + b;
}

// Only the name's backslashes become '/'; the folder is copied as given, so "x" and "a\b" give
// "x/a/b".
nstl::wstring JoinWithSlashes(const nstl::wstring& folder, const nstl::wstring& name) {
  nstl::wstring result = folder;
  bool folderEnds =
      folder.empty() || folder[folder.size() - 1] == L'/' || folder[folder.size() - 1] == L':';
  bool nameStarts = !name.empty() && IsSeparator(name[0]);
  if (!folderEnds && !nameStarts) result += L'/';
  for (size_t i = 0; i < name.size(); ++i) result += name[i] == L'\\' ? L'/' : name[i];
  return result;
}

size_t CommonSeparator(const nstl::string& a, const nstl::string& b) {
  size_t lastBoth = 0;
  // The index just before the common length, i.e. the shared separator: "/x/y" and "/x/z" share 3
  // characters, giving 2; nothing shared gives 0.
  size_t common = CommonFolderLength(a, b, &lastBoth);
  if (common == 0) return 0;
  return common - 1;
}

// One ".." for the first level and one more per separator among the first count-1 characters, so a
// trailing separator adds no level: "c/d" and "c/d/" both give "../../".
nstl::string UpLevels(const nstl::string& path, size_t count, char separator) {
  nstl::string out;
  if (count == 0) return out;
  out.append("..").push_back(separator);
  for (size_t i = 0; i + 1 < count && i < path.size(); ++i) {
    if (IsSeparator(path[i])) out.append("..").push_back(separator);
  }
  return out;
}

// For target "/a/b/x" and base "/a/c/d", the shared part is "/a/" and the base's rest "c/d" climbs
// two levels, giving "../../b/x".
nstl::string RelativePath(const nstl::string& target, const nstl::string& base) {
  nstl::string t = MakeAbsolute(target, '/');
  nstl::string b = MakeAbsolute(base, '/');
  size_t lastBoth = 0;
  size_t common = CommonFolderLength(t, b, &lastBoth);
  char separator = lastBoth != nstl::string::npos ? b[lastBoth] : PreferredSeparator(b);
  nstl::string below = SkipSeparators(b, common);
  nstl::string out = UpLevels(below, below.size(), separator);
  out.append(SkipSeparators(t, common));
  return out;
}

nstl::string Normalize(const nstl::string& path, char separator) {
  bool rooted = !path.empty() && IsSeparator(path[0]);
  nstl::vector<nstl::string> kept;  // last component first
  size_t pending = 0;               // ".." still to apply
  size_t end = path.size();
  // Walks components from the end, so each ".." cancels the next component to its left: "a/b/../c"
  // gives "a/c". Empty components from doubled or trailing separators are dropped.
  while (end > 0) {
    size_t begin = end;
    while (begin > 0 && !IsSeparator(path[begin - 1])) --begin;
    if (begin < end) {
      nstl::string component = path.substr(begin, end - begin);
      if (component == "..") {
        ++pending;
      } else if (pending > 0) {
        --pending;
      } else {
        kept.push_back(component);
      }
    }
    end = begin > 0 ? begin - 1 : 0;
  }
  // Above the root there is nothing to climb to: "/.." is "/".
  if (!rooted) {
    // A relative path keeps its unmatched ".." at the front: "../x" stays "../x".
    for (; pending > 0; --pending) kept.push_back(nstl::string(".."));
  }
  nstl::string out;
  if (rooted) out.push_back(separator);
  for (size_t i = kept.size(); i-- > 0;) {
    out.append(kept[i]);
    if (i > 0) out.push_back(separator);
  }
  return out;
}

nstl::string MakeAbsolute(const nstl::string& path, char separator) {
  nstl::string full;
  // When getcwd fails the path stays relative; either way it is resolved on disk, so the
  // components that are found take their real spelling.
  if (IsRelative(path)) {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) {
      full = cwd;
      AppendSeparatorA(&full, separator);
    }
  }
  full.append(path);
  nstl::string resolved;
  ResolveOnDisk(full, &resolved);
  return resolved;
}

nstl::string GetLongPath(const nstl::string& name, const nstl::string& root) {
  nstl::string onDisk;
  // If any component is missing on disk, the name comes back exactly as passed.
  if (!ResolveOnDisk(JoinPaths(root, name), &onDisk)) return name;
  // Cuts the root's folder part, up to its last separator. With root "/data/Game/" and a name
  // found as "Pack/A.pak", the result is "Pack/A.pak"; root "/data/Game" keeps "Game/" in front.
  size_t k = LastSeparator(root);
  nstl::string out;
  if (k != nstl::string::npos && onDisk.size() > k) {
    bool same = true;
    for (size_t i = 0; i <= k && same; ++i) {
      same = (IsSeparator(root[i]) && IsSeparator(onDisk[i])) ||
             UpperAscii(root[i]) == UpperAscii(onDisk[i]);
    }
    out = same ? onDisk.substr(k + 1) : onDisk;
  } else {
    // No folder part to cut: the path stays relative to where the root is (a leading
    // separator here would make it absolute).
    out = onDisk;
  }
  ReplaceChar(&out, '\\', '/');
  return out;
}

// shortOnly skips the disk and returns only the text normalisation.
nstl::string NormalizePath(const nstl::string& name, const nstl::string& root, bool shortOnly) {
  if (name.empty()) return name;
  nstl::string normal = Normalize(name, PreferredSeparator(name));
  return shortOnly ? normal : GetLongPath(normal, root);
}

void NormalizeDots(nstl::string* path) {
  // Normalize would also drop doubled and trailing separators, but only paths containing ".." pass
  // through it.
  if (path->find("..") != nstl::string::npos) *path = Normalize(*path, PreferredSeparator(*path));
}

nstl::string GetTempDir() {
  // An unset or empty TMPDIR falls back to /tmp; the result always ends in '/'.
  const char* env = getenv("TMPDIR");
  nstl::string dir(env && *env ? env : "/tmp");
  AppendSeparatorA(&dir, '/');
  return dir;
}

nstl::string GetTempFileName(const nstl::string& directory, const nstl::string& prefix) {
  nstl::string name = directory.empty() ? nstl::string("./") : ToForwardSlashes(directory);
  AppendSeparatorA(&name, '/');
  name.append(prefix);
  name.append("XXXXXX");
  // mkstemp rewrites the six X in place and creates the file, which is closed here but stays on
  // disk; failure gives an empty name.
  int fd = mkstemp(name.begin());
  if (fd < 0) return nstl::string();
  close(fd);
  return name;
}

const char* const kOwnTempPrefixes[] = {
    ".repair",    // the repair's copy of a game file
    ".save-",     // the rip documents: version file and torrents
    ".srvlist",   // the server list in "Personal"
    ".resume",    // torrent resume data
    ".tmp",       // the patch application's programs and "patching.cmd"
    ".torrent-",  // the patch torrents
    ".install",   // the launcher's self-update
    ".config",    // the configuration files
    ".registry",  // the registry-like store
};
const size_t kOwnTempPrefixCount = sizeof(kOwnTempPrefixes) / sizeof(kOwnTempPrefixes[0]);

// A match is a table prefix followed by exactly six ASCII letters or digits: ".tmpAb12Cd" matches,
// ".tmp" and ".tmpAb12C-" do not. A non-null prefix must equal a table entry exactly.
bool IsOwnTempFileName(const nstl::string& name, const char* prefix) {
  constexpr size_t kRandom = 6;  // mkstemp's "XXXXXX"
  for (size_t i = 0; i < kOwnTempPrefixCount; ++i) {
    if (prefix && std::strcmp(prefix, kOwnTempPrefixes[i]) != 0) continue;
    size_t length = std::strlen(kOwnTempPrefixes[i]);
    if (name.size() != length + kRandom || name.compare(0, length, kOwnTempPrefixes[i]) != 0) {
      continue;
    }
    bool random = true;
    for (size_t j = length; j < name.size() && random; ++j) {
      char c = name[j];
      random = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    }
    if (random) return true;
  }
  return false;
}

size_t RemoveOwnTempFiles(const nstl::string& folder, const char* prefix) {
  int fd = open(folder.empty() ? "." : ToForwardSlashes(folder).c_str(),
                O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return 0;
  }
  // Names are gathered before any unlink, so removing entries cannot disturb the readdir walk.
  nstl::vector<nstl::string> names;
  while (struct dirent* entry = readdir(dir)) {
    if (IsOwnTempFileName(entry->d_name, prefix)) names.push_back(entry->d_name);
  }
  size_t removed = 0;
  for (const nstl::string& name : names) {
    struct stat info;
    // Without following links, only a regular file is removed; a link or folder with a matching
    // name stays. An unopenable folder gives 0.
    if (fstatat(dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode) && unlinkat(dirfd(dir), name.c_str(), 0) == 0) {
      ++removed;
    }
  }
  closedir(dir);
  return removed;
}

void CreateDirectories(const nstl::string& path) {
  nstl::string p = ToForwardSlashes(path);
  nstl::string prefix;
  size_t i = 0;
  if (!p.empty() && p[0] == '/') {
    prefix.push_back('/');  // an absolute path walks from the root
    i = 1;
  }
  while (i < p.size()) {
    size_t end = p.find('/', i);
    if (end == nstl::string::npos) end = p.size();
    if (end == i) return;  // two separators in a row
    prefix.append(p.data() + i, end - i);
    prefix.push_back('/');
    // An existing folder, or one made meanwhile (EEXIST), is passed over; any other mkdir failure
    // stops the walk silently. The mode is reduced by the process umask.
    if (!DirectoryExists(prefix) && mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return;
    i = end + 1;
  }
}

nstl::wstring GetModulePath() {
  static std::mutex lock;
  static nstl::wstring cached;
  std::lock_guard<std::mutex> guard(lock);
  // Cached after the first success; while it is empty, each call tries readlink again under the
  // lock.
  if (cached.empty()) {
    char buffer[4096];
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    // readlink adds no terminator, so the length is used; a result filling the whole buffer may be
    // cut and is dropped.
    if (length > 0 && size_t(length) < sizeof buffer) {
      StrProc::MultiByteToWide(&cached, nstl::string(buffer, size_t(length)));
    }
  }
  return cached;
}

// At the first difference, a path that ends at that level sorts before one that goes into a deeper
// folder; otherwise the differing characters decide with ASCII case ignored, and a prefix sorts
// first. "b.txt" sorts before "a/z".
bool PathLess(const nstl::string& a, const nstl::string& b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    bool sa = IsSeparator(a[i]), sb = IsSeparator(b[i]);
    if (sa && sb) continue;
    if (sa) return HasSeparatorAt(b, i);
    if (sb) return !HasSeparatorAt(a, i);
    unsigned char ua = UpperAscii(a[i]), ub = UpperAscii(b[i]);
    if (ua != ub) {
      bool da = HasSeparatorAt(a, i + 1), db = HasSeparatorAt(b, i + 1);
      if (da != db) return da < db;
      return ua < ub;
    }
  }
  return a.size() < b.size();
}

}  // namespace PathUtil
