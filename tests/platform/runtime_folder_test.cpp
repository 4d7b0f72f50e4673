// Where one user's launchers meet: never a folder another user owns, may write into, or has
// replaced by a link.

#include "platform/runtime_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/named_lock.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using TestSupport::ScopedEnv;
using TestSupport::TempDir;

mode_t ModeOf(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

class RuntimeFolder : public testing::Test {
 public:
  std::string Own() const { return temp_ / ("launcher-" + std::to_string(geteuid())); }
  std::string Runtime() const { return temp_ / "run"; }

  TempDir temp_;
  ScopedEnv tmp_{"TMPDIR", temp_.Path()};
};

TEST_F(RuntimeFolder, TheUsersOwnFolderOrNone) {
  const bool root = geteuid() == 0;
  struct Case {
    const char* name = "";
    bool runtimeSet = true;
    std::function<void(RuntimeFolder&)> arrange = nullptr;
    // "runtime", "own" or "private"
    std::string expected = "";
    const char* problem = "";
    bool needsRoot = false;
  };
  const Case cases[] = {
      {.name = "the session's runtime folder",
       .arrange = [](RuntimeFolder& t) { mkdir(t.Runtime().c_str(), 0700); },
       .expected = "runtime"},
      {.name = "no runtime folder: one the user makes for itself",
       .runtimeSet = false,
       .expected = "own"},
      {.name = "a runtime folder others may write into",
       .arrange =
           [](RuntimeFolder& t) {
             mkdir(t.Runtime().c_str(), 0700);
             chmod(t.Runtime().c_str(), 0777);
           },
       .expected = "own"},
      {.name = "a runtime folder that is a link",
       .arrange =
           [](RuntimeFolder& t) {
             mkdir((t.temp_ / "elsewhere").c_str(), 0700);
             symlink((t.temp_ / "elsewhere").c_str(), t.Runtime().c_str());
           },
       .expected = "own"},
      {.name = "the user's own folder left open is closed again",
       .runtimeSet = false,
       .arrange =
           [](RuntimeFolder& t) {
             mkdir(t.Own().c_str(), 0700);
             chmod(t.Own().c_str(), 0755);
           },
       .expected = "own"},
      {.name = "the user's folder name taken by a link",
       .runtimeSet = false,
       .arrange =
           [](RuntimeFolder& t) {
             mkdir((t.temp_ / "elsewhere").c_str(), 0700);
             symlink((t.temp_ / "elsewhere").c_str(), t.Own().c_str());
           },
       .expected = "private",
       .problem = "is a link"},
      {.name = "the user's folder name taken by a file",
       .runtimeSet = false,
       .arrange = [](RuntimeFolder& t) { t.temp_.Write("launcher-" + std::to_string(geteuid()), ""); },
       .expected = "private",
       .problem = "is not a folder"},
      {.name = "the user's folder made first by another user",
       .runtimeSet = false,
       .arrange =
           [](RuntimeFolder& t) {
             mkdir(t.Own().c_str(), 0777);
             chmod(t.Own().c_str(), 0777);
             if (chown(t.Own().c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown";
           },
       .expected = "private",
       .problem = "belongs to uid 65534",
       .needsRoot = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && !root) continue;
    std::filesystem::remove_all(Runtime());
    std::filesystem::remove_all(Own());
    std::filesystem::remove_all(temp_ / "elsewhere");
    ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtimeSet ? Runtime().c_str() : nullptr);
    if (c.arrange) c.arrange(*this);
    std::string problem = "not asked";
    std::string folder = Platform::UserRuntimeFolder(&problem);
    if (c.expected == "runtime") {
      EXPECT_EQ(folder, Runtime());
    } else if (c.expected == "own") {
      EXPECT_EQ(folder, Own());
      EXPECT_EQ(ModeOf(Own()), S_IFDIR | 0700u);
    } else {
      // A folder of this process alone, the same on every call.
      EXPECT_EQ(folder.rfind(Own() + "-", 0), 0u) << folder;
      EXPECT_EQ(ModeOf(folder), S_IFDIR | 0700u);
      EXPECT_EQ(Platform::UserRuntimeFolder(), folder);
    }
    if (*c.problem) {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    } else {
      EXPECT_EQ(problem, "");
    }
    // Named locks live there too.
    EXPECT_EQ(Platform::NamedLockPath("Global\\Portal"), folder + "/Global_Portal.lock");
  }
}

}  // namespace
