/*
 * Removes launcher temporary folders under the game root's temporary folder, whose name comes from
 * the string table. DeleteDropTempFolder deletes one named folder only after resolving it and the
 * temporary root with realpath and checking that it lies strictly inside.
 * RemoveInterruptedSelfUpdates sweeps folders named with the self-update prefix plus six
 * alphanumerics, sparing one kept folder. Both then try to remove the temporary root, which
 * succeeds only when it is empty.
 */
#include "launcher/params/drop_temp_folder.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <vector>

#include "basic/str_proc.h"
#include "basic/tree_delete.h"
#include "launcher/params/string_table.h"
#include "nstl/diag.h"

namespace {

constexpr uint32_t kTempFolderName = 190;
// The prefix the self-update's torrent fetch gives its folders (mkdtemp adds six characters).
constexpr char kSelfUpdatePrefix[] = "LAUNCHER";

std::string TempRoot(const std::string& gameRoot) {
  std::string tempRoot = gameRoot;
  if (!tempRoot.empty() && tempRoot.back() != '/') tempRoot += '/';
  return tempRoot + StrProc::NarrowStd(LoadResString(kTempFolderName));
}

bool IsSelfUpdateFolderName(const std::string& name) {
  const size_t prefix = sizeof(kSelfUpdatePrefix) - 1;
  // The prefix is 8 characters, so the name must be exactly 14; "LAUNCHERab12CD" matches, while
  // "LAUNCHER" alone does not.
  if (name.size() != prefix + 6 || name.compare(0, prefix, kSelfUpdatePrefix) != 0) return false;
  for (size_t i = prefix; i < name.size(); ++i) {
    // The cast to unsigned char keeps isalnum defined for bytes above 127.
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

}  // namespace

bool DeleteDropTempFolder(const std::string& gameRoot, const std::string& folder) {
  char resolved[PATH_MAX];
  const std::string tempRoot = TempRoot(gameRoot);
  if (!realpath(tempRoot.c_str(), resolved)) {
    DIAG_WARNF("no temporary folder '%s'; '%s' is not removed", tempRoot.c_str(), folder.c_str());
    return false;
  }
  // The trailing "/" stops a sibling such as "tmp2" from passing as inside "tmp".
  std::string base = std::string(resolved) + "/";
  if (folder.empty() || !realpath(folder.c_str(), resolved)) {
    // A folder that no longer exists counts as removed.
    if (!folder.empty() && errno == ENOENT) return true;
    DIAG_WARNF("can't resolve '%s': %s", folder.c_str(), strerror(errno));
    return false;
  }
  std::string target = resolved;
  struct stat info;
  // A size no larger than the base rejects the temporary root itself. realpath has already
  // followed links, so lstat checks the real target.
  if (target.size() <= base.size() || target.compare(0, base.size(), base) != 0 ||
      lstat(target.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    DIAG_WARNF("'%s' is not a folder inside '%s'; not removed", folder.c_str(), base.c_str());
    return false;
  }
  if (!PathUtil::DeleteTree(target)) return false;
  rmdir(tempRoot.c_str());  // only when empty
  return true;
}

size_t RemoveInterruptedSelfUpdates(const std::string& gameRoot, const std::string& keep) {
  const std::string tempRoot = TempRoot(gameRoot);
  char resolved[PATH_MAX];
  // The kept folder is resolved once, so each candidate below can be compared by its real path.
  const std::string kept = !keep.empty() && realpath(keep.c_str(), resolved) ? resolved : "";
  DIR* dir = opendir(tempRoot.c_str());
  // Without a temporary folder there is nothing to sweep, and the result is 0.
  if (!dir) return 0;
  std::vector<std::string> found;
  while (dirent* entry = readdir(dir)) {
    // Names are collected first, so the directory is not changed while readdir walks it.
    if (IsSelfUpdateFolderName(entry->d_name)) found.push_back(tempRoot + "/" + entry->d_name);
  }
  closedir(dir);
  size_t removed = 0;
  for (const std::string& path : found) {
    struct stat info;
    // lstat does not follow links, so a symlinked entry or a plain file is skipped.
    if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    if (!kept.empty() && realpath(path.c_str(), resolved) && kept == resolved) continue;
    if (PathUtil::DeleteTree(path)) {
      ++removed;
    } else {
      DIAG_WARNF("can't remove '%s', left by a self-update that did not end", path.c_str());
    }
  }
  // A warning is logged only when something was actually removed.
  if (removed > 0) {
    DIAG_WARNF("removed %zu folder(s) of self-updates that did not end from '%s'", removed,
               tempRoot.c_str());
  }
  rmdir(tempRoot.c_str());  // only when empty
  return removed;
}
