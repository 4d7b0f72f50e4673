// Where one user's launchers meet: never a folder another user owns, may write into, or has
// replaced by a link.

#include "platform/runtime_folder.h"

#include <fcntl.h>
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

// Uses lstat so a link reports its own type, not its target's; a missing path gives 0, which never
// equals a folder mode.
mode_t ModeOf(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

// Each test gets its own temporary tree with TMPDIR and XDG_CACHE_HOME pointed into it, so the
// three candidates are Runtime() for XDG_RUNTIME_DIR, Own() under the cache folder, and names
// starting with Private() under the temporary folder.
class RuntimeFolder : public testing::Test {
 public:
  std::string Own() const { return temp_ / "cache/launcher-runtime"; }
  std::string Runtime() const { return temp_ / "run"; }
  std::string Private() const { return temp_ / ("tmp/launcher-" + std::to_string(geteuid())); }
  // The folders of last resort left in the temporary folder.
  size_t PrivateFolders() const {
    // Counts entries named Private() followed by a dash, the form the per-process fallback folders
    // take.
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(temp_ / "tmp"))
      count += entry.path().string().rfind(Private() + "-", 0) == 0;
    return count;
  }

  // Declared before the two ScopedEnv members, so it already exists when their initializers build
  // paths from it.
  TempDir temp_;
  ScopedEnv tmp_{"TMPDIR", (temp_ / "tmp").c_str()};
  ScopedEnv cache_{"XDG_CACHE_HOME", (temp_ / "cache").c_str()};
};

// Another user's entry, as they could leave it in a folder open to them.
void PlantForeign(const std::string& path, bool pipe) {
  // Both kinds are made with mode 0666 and then handed to uid and gid 65534, which needs root.
  if (pipe) {
    if (mkfifo(path.c_str(), 0666) != 0) ADD_FAILURE() << path;
  } else {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) ADD_FAILURE() << path;
    if (fd >= 0) close(fd);
  }
  if (lchown(path.c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown " << path;
}

TEST_F(RuntimeFolder, TheUsersOwnFolderOrNone) {
  const bool root = geteuid() == 0;
  // Fields a case leaves out keep these defaults: runtime variable set, no arrangement, no problem
  // expected, root not needed.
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
             std::filesystem::create_directories(t.Own());
             chmod(t.Own().c_str(), 0755);
           },
       .expected = "own"},
      {.name = "what another user left in the user's folder while it was open goes",
       .runtimeSet = false,
       .arrange =
           [](RuntimeFolder& t) {
             std::filesystem::create_directories(t.Own());
             chmod(t.Own().c_str(), 0777);
             // The names mirror a lock file and a map file that another user could drop into a
             // folder left writable by all.
             PlantForeign(t.Own() + "/Global_Launcher-0123.lock", false);
             PlantForeign(t.Own() + "/LauncherMapFile-0123", true);
             // Written by the test's own user, so it must survive the removal of foreign entries.
             t.temp_.Write("cache/launcher-runtime/mine", "");
           },
       .expected = "own",
       .needsRoot = true},
      {.name = "the user's folder name taken by a link",
       .runtimeSet = false,
       .arrange =
           [](RuntimeFolder& t) {
             mkdir((t.temp_ / "elsewhere").c_str(), 0700);
             std::filesystem::create_directories(t.temp_ / "cache");
             symlink((t.temp_ / "elsewhere").c_str(), t.Own().c_str());
           },
       .expected = "private",
       .problem = "is a link"},
      {.name = "the user's folder name taken by a file",
       .runtimeSet = false,
       .arrange = [](RuntimeFolder& t) { t.temp_.Write("cache/launcher-runtime", ""); },
       .expected = "private",
       .problem = "is not a folder"},
      {.name = "the user's folder made first by another user",
       .runtimeSet = false,
       .arrange =
           [](RuntimeFolder& t) {
             std::filesystem::create_directories(t.Own());
             chmod(t.Own().c_str(), 0777);
             if (chown(t.Own().c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown";
           },
       .expected = "private",
       .problem = "belongs to uid 65534",
       .needsRoot = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases that give files to another uid cannot be arranged without root and are skipped.
    if (c.needsRoot && !root) continue;
    // Each case starts clean: the runtime, cache and elsewhere folders of an earlier case are
    // removed, and the temporary folder is made again for the fallback.
    std::filesystem::remove_all(Runtime());
    std::filesystem::remove_all(temp_ / "cache");
    std::filesystem::remove_all(temp_ / "elsewhere");
    std::filesystem::create_directories(temp_ / "tmp");
    ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtimeSet ? Runtime().c_str() : nullptr);
    if (c.arrange) c.arrange(*this);
    // Preset to non-empty text, so a call that never writes the problem fails the empty-problem
    // check.
    std::string problem = "not asked";
    std::string folder = Platform::UserRuntimeFolder(&problem);
    if (c.expected == "runtime") {
      EXPECT_EQ(folder, Runtime());
    } else if (c.expected == "own") {
      EXPECT_EQ(folder, Own());
      // The folder must end up exactly mode 0700, even where a case left it at 0755 or 0777.
      EXPECT_EQ(ModeOf(Own()), S_IFDIR | 0700u);
      // Nothing of another user's is left in it; the user's own entries stay.
      for (const auto& entry : std::filesystem::directory_iterator(Own())) {
        struct stat info;
        ASSERT_EQ(lstat(entry.path().c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, geteuid()) << entry.path();
      }
      if (c.needsRoot) {
        EXPECT_TRUE(std::filesystem::exists(Own() + "/mine"));
      }
      // Using the user's own folder must leave no fallback folder behind.
      EXPECT_EQ(PrivateFolders(), 0u);
    } else {
      // A folder of this process alone, the same on every call.
      EXPECT_EQ(folder.rfind(Private() + "-", 0), 0u) << folder;
      EXPECT_EQ(ModeOf(folder), S_IFDIR | 0700u);
      // A second call without a problem pointer gives back the same folder instead of making
      // another.
      EXPECT_EQ(Platform::UserRuntimeFolder(), folder);
    }
    if (*c.problem) {
      // The problem text only needs to contain the expected phrase, such as the uid of the foreign
      // owner.
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    } else {
      EXPECT_EQ(problem, "");
    }
    // Named locks live there too.
    EXPECT_EQ(Platform::NamedLockPath("Global\\Portal"), folder + "/Global_Portal.lock");
  }
}

// The folder of last resort is the process's own: it goes when the process ends, so starts
// leave nothing behind in the temporary folder.
TEST_F(RuntimeFolder, TheFolderOfLastResortGoesWithTheProcess) {
  ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  std::filesystem::create_directories(temp_ / "tmp");
  // A plain file at the name of the user's own folder forces each start down to the per-process
  // fallback.
  temp_.Write("cache/launcher-runtime", "");  // the user's own folder cannot be had
  for (int start = 0; start < 3; ++start) {
    // EXPECT_EXIT runs the body in a child process, so each start is a separate process whose
    // fallback folder must vanish once it exits; the body exits 0 only when a folder was given, a
    // problem was reported, and a file could be made in it.
    EXPECT_EXIT(
        {
          std::string problem;
          const std::string folder = Platform::UserRuntimeFolder(&problem);
          const bool made = !folder.empty() && !problem.empty() &&
                            std::filesystem::is_directory(folder) &&
                            creat((folder + "/LauncherGameMapFile-0123").c_str(), 0600) >= 0;
          std::exit(made ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    // Checked after each of three starts, so folders cannot pile up across runs.
    EXPECT_EQ(PrivateFolders(), 0u) << "after start " << start + 1;
  }
}

}  // namespace
