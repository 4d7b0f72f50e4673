#include "launcher/params/drop_temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace {

using TestSupport::TempDir;

TEST(DeleteDropTempFolder, OnlyAFolderInsidePatchesTemp) {
  TempDir root;
  root.Write("Patches/Temp/new/bin/Launcher.exe", "x");
  root.Write("Patches/Temp/keep/file", "x");
  root.Write("Profiles/game.version", "v");
  std::filesystem::create_directory_symlink(root / "Profiles", root / "Patches/Temp/link");

  const std::string refused[] = {
      root / "Patches/Temp",
      root / "Patches/Temp/",
      root / "Profiles",
      root / "Patches/Temp/..",
      root / "Patches/Temp/link",
      root / "Patches/Temp/keep/file",
      root.Path(),
      "",
  };
  for (const std::string& path : refused) {
    EXPECT_FALSE(DeleteDropTempFolder(root.Path(), path)) << path;
  }
  EXPECT_TRUE(std::filesystem::exists(root / "Profiles/game.version"));
  EXPECT_TRUE(std::filesystem::exists(root / "Patches/Temp/keep/file"));

  EXPECT_TRUE(DeleteDropTempFolder(root.Path(), root / "Patches/Temp/new"));
  EXPECT_FALSE(std::filesystem::exists(root / "Patches/Temp/new"));
  EXPECT_TRUE(DeleteDropTempFolder(root.Path(), root / "Patches/Temp/new"));  // already gone
  EXPECT_TRUE(std::filesystem::exists(root / "Patches/Temp/keep/file"));
}

}  // namespace
