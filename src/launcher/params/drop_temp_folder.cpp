#include "launcher/params/drop_temp_folder.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>

#include "basic/str_proc.h"
#include "basic/tree_delete.h"
#include "launcher/params/string_table.h"
#include "nstl/diag.h"

namespace {

constexpr uint32_t kTempFolderName = 190;

}  // namespace

bool DeleteDropTempFolder(const std::string& gameRoot, const std::string& folder) {
  char resolved[PATH_MAX];
  std::string tempRoot = gameRoot;
  if (!tempRoot.empty() && tempRoot.back() != '/') tempRoot += '/';
  tempRoot += StrProc::NarrowStd(LoadResString(kTempFolderName));
  if (!realpath(tempRoot.c_str(), resolved)) {
    DIAG_WARNF("no temporary folder '%s'; '%s' is not removed", tempRoot.c_str(), folder.c_str());
    return false;
  }
  std::string base = std::string(resolved) + "/";
  if (folder.empty() || !realpath(folder.c_str(), resolved)) {
    if (!folder.empty() && errno == ENOENT) return true;
    DIAG_WARNF("can't resolve '%s': %s", folder.c_str(), strerror(errno));
    return false;
  }
  std::string target = resolved;
  struct stat info;
  if (target.size() <= base.size() || target.compare(0, base.size(), base) != 0 ||
      lstat(target.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    DIAG_WARNF("'%s' is not a folder inside '%s'; not removed", folder.c_str(), base.c_str());
    return false;
  }
  return PathUtil::DeleteTree(target);
}
