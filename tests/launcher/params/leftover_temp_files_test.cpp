/*
 * Tests which file names count as the launcher's own leftover temporaries, and checks that
 * RemoveLeftoverTempFiles clears them from the folders the launcher writes. The first test is a
 * table over PathUtil::IsOwnTempFileName, with and without a prefix restriction. The second test
 * builds a game tree in a temporary directory, points XDG_CONFIG_HOME into it and enters game/bin,
 * so that a default AppParams resolves its folders there. It runs the removal once, restores the
 * environment and working directory, then checks what is gone and what remains.
 */
#include "launcher/params/leftover_temp_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "basic/path_util.h"
#include "launcher/params/app_params.h"
#include "support/temp_dir.h"
#include "support/wide_text.h"

namespace {

using TestSupport::TempDir;
namespace fs = std::filesystem;

// Uses symlink_status, so a link is judged as an entry itself rather than by what it points at.
bool Exists(const std::string& path) { return fs::exists(fs::symlink_status(path)); }

TEST(OwnTempFileNames, OnlyTheLaunchersOwnPattern) {
  struct Case {
    const char* name;
    bool own;
  };
  // ".repairAb3xY9" has exactly six characters after ".repair". One fewer or one more is refused,
  // as is any text before the dot, a missing dot, an unlisted prefix, or the bare prefix ".tmp".
  const Case cases[] = {
      {".repairAb3xY9", true},
      {".save-000000", true},
      {".srvlistzzzzzz", true},
      {".resumeQ1w2E3", true},
      {".tmpabcdef", true},
      {".torrent-ABCDEF", true},
      {".installa1b2c3", true},
      {".configXYZ123", true},
      {".registry0a0a0a", true},
      {".repairAb3xY", false},
      {".repairAb3xY99", false},
      {".repair-b3xY9!", false},
      {"a.repairAb3xY9", false},
      {"repairAb3xY9", false},
      {".other123456", false},
      {"game.version", false},
      {"", false},
      {".tmp", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PathUtil::IsOwnTempFileName(c.name), c.own) << c.name;
  }
  // The second argument narrows the match to one prefix, so a ".save-" name is then refused.
  EXPECT_TRUE(PathUtil::IsOwnTempFileName(".repairAb3xY9", ".repair"));
  EXPECT_FALSE(PathUtil::IsOwnTempFileName(".save-000000", ".repair"));
}

// Every folder the launcher writes loses its leftovers at start, and nothing else: other names,
// folders and links of the pattern, and what lies below the folders stay.
TEST(LeftoverTempFiles, RemovedFromEveryFolderTheLauncherWrites) {
  TempDir dir;
  // The config folder is redirected into the tree so that config/launcher is among the cleaned
  // folders. The old value is kept for restoring afterwards.
  const char* oldConfig = getenv("XDG_CONFIG_HOME");
  std::string savedConfig = oldConfig ? oldConfig : "";
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  std::string cwd = fs::current_path();
  dir.Write("game/bin/Launcher.exe", "launcher");
  ASSERT_EQ(chdir((dir / "game/bin").c_str()), 0);

  Strong<AppParams> params(new AppParams);  // the launcher's own layout, relative to "bin"
  const char* folders[] = {"game/bin",     "game/Profiles",         "game/Personal",
                           "game/Patches", "game/Patches/Torrents", "config/launcher"};
  const char* leftovers[] = {".repairAb3xY9",  ".save-000000",  ".srvlistzzzzzz",
                             ".resumeQ1w2E3",  ".tmpabcdef",    ".torrent-ABCDEF",
                             ".installa1b2c3", ".configXYZ123", ".registry0a0a0a"};
  for (const char* folder : folders) {
    for (const char* name : leftovers) dir.Write(std::string(folder) + "/" + name, "partial");
    dir.Write(std::string(folder) + "/kept.txt", "kept");
    // A matching name one level down, inside a folder whose own name also matches. Both must stay,
    // so the cleanup touches only files directly in each folder.
    dir.Write(std::string(folder) + "/.save-keep00/.save-000000", "below");
  }
  std::string outside = dir.Write("outside.txt", "outside");
  // A matching link in Profiles that points outside the tree. The link must stay, and its target
  // must stay unchanged.
  fs::create_symlink(outside, dir / "game/Profiles/.tmpLINKED");
  // game/Data is not among the folders the start writes, so its matching file must stay.
  dir.Write("game/Data/.tmpabcdef", "a game file in a folder the start does not write");

  RemoveLeftoverTempFiles(*params);
  // The working directory and XDG_CONFIG_HOME are put back right after the call, before any check.
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  if (oldConfig) {
    setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }

  for (const char* folder : folders) {
    SCOPED_TRACE(folder);
    for (const char* name : leftovers) {
      EXPECT_FALSE(Exists(dir / (std::string(folder) + "/" + name))) << name;
    }
    EXPECT_EQ(TempDir::Read(dir / (std::string(folder) + "/kept.txt")), "kept");
    EXPECT_EQ(TempDir::Read(dir / (std::string(folder) + "/.save-keep00/.save-000000")), "below");
  }
  EXPECT_TRUE(Exists(dir / "game/Profiles/.tmpLINKED"));
  EXPECT_EQ(TempDir::Read(outside), "outside");
  EXPECT_TRUE(Exists(dir / "game/Data/.tmpabcdef"));
}

}  // namespace
