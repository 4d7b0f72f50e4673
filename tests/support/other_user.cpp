/*
 * Prepares programs to run as another user: the command is prefixed with setpriv, files are handed
 * over to that user, and sanitizer options get a suppression file that user can read.
 */
#include "support/other_user.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace TestSupport {

std::vector<std::string> RunAs(uid_t uid, std::vector<std::string> argv) {
  // For the caller's own user, setpriv is skipped and argv comes back unchanged.
  if (uid == geteuid()) return argv;
  // The group id is set to the same number as the user id.
  std::vector<std::string> as = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
                                 "--regid=" + std::to_string(uid), "--clear-groups", "--"};
  as.insert(as.end(), argv.begin(), argv.end());
  return as;
}

void GiveTo(const std::string& path, uid_t uid) {
  namespace fs = std::filesystem;
  // symlink_status means a link to a folder is not descended into; only the link itself is
  // relabelled below.
  if (fs::is_directory(fs::symlink_status(path))) {
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(path)) {
      EXPECT_EQ(lchown(entry.path().c_str(), uid, uid), 0) << entry.path();
    }
  }
  EXPECT_EQ(lchown(path.c_str(), uid, uid), 0) << path;
}

std::string ThreadSanitizerOptionsIn(const std::string& folder) {
  namespace fs = std::filesystem;
  const char* options = getenv("TSAN_OPTIONS");
  if (!options || !*options) return "";
  const std::string copy = folder + "/tsan.supp";
  fs::copy_file(LAUNCHER_SOURCE_DIR "/cmake/tsan.supp", copy, fs::copy_options::overwrite_existing);
  EXPECT_EQ(chmod(copy.c_str(), 0644), 0) << copy;
  // The last value of a sanitizer option is the one that holds.
  return std::string(options) + " suppressions=" + copy;
}

}  // namespace TestSupport
