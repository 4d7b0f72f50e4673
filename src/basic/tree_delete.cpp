#include "basic/tree_delete.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "nstl/diag.h"

namespace PathUtil {

namespace {

// Each level holds one descriptor; a deeper tree is not the launcher's own.
constexpr int kMaxDepth = 128;

struct Walk {
  const KeepFolder& keep;
  bool keptAny = false;
};

// Deletes the entry `name` of the open folder `parent`; `path` spells it for the keep question
// and the diagnostics.
bool DeleteAt(Walk& walk, int parent, const char* name, const std::string& path, int depth) {
  int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    if (errno == ENOTDIR || errno == ELOOP) {
      // A file or a link: it goes as it is.
      if (unlinkat(parent, name, 0) == 0 || errno == ENOENT) return true;
    }
    DIAG_WARNF("can't delete '%s': %s", path.c_str(), strerror(errno));
    return false;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || depth > kMaxDepth) {
    DIAG_WARNF("can't delete the folder '%s'", path.c_str());
    close(fd);
    return false;
  }
  if (walk.keep && walk.keep(path, info)) {
    close(fd);
    walk.keptAny = true;
    return true;
  }
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return false;
  }
  // Listed first: removing entries while reading the folder may skip some.
  std::vector<std::string> names;
  while (struct dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    names.push_back(entry->d_name);
  }
  bool keptBefore = walk.keptAny;
  walk.keptAny = false;
  bool ok = true;
  for (size_t i = 0; ok && i < names.size(); ++i) {
    std::string child = path;
    if (child.empty() || child.back() != '/') child += '/';
    child += names[i];
    ok = DeleteAt(walk, dirfd(dir), names[i].c_str(), child, depth + 1);
  }
  closedir(dir);
  bool keptBelow = walk.keptAny;
  walk.keptAny = keptBefore || keptBelow;
  if (!ok) return false;
  if (unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
  if (keptBelow && (errno == ENOTEMPTY || errno == EEXIST)) return true;
  DIAG_WARNF("can't delete the folder '%s': %s", path.c_str(), strerror(errno));
  return false;
}

}  // namespace

bool DeleteTree(const std::string& path, const KeepFolder& keep) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  size_t cut = trimmed.find_last_of('/');
  std::string name = cut == std::string::npos ? trimmed : trimmed.substr(cut + 1);
  if (name.empty() || name == "." || name == "..") {
    if (!path.empty()) DIAG_WARNF("refusing to delete '%s'", path.c_str());
    return false;
  }
  std::string parentPath = cut == std::string::npos ? "." : cut == 0 ? "/" : trimmed.substr(0, cut);
  int parent = open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return errno == ENOENT;
  Walk walk{keep};
  bool ok = DeleteAt(walk, parent, name.c_str(), trimmed, 0);
  close(parent);
  return ok;
}

}  // namespace PathUtil
