/*
 * Tests DeleteDropTempFolder and RemoveInterruptedSelfUpdates against a throwaway game root built
 * with TempDir. The first test passes a list of paths that must be refused and checks that nothing
 * was touched. It then removes one real folder under Patches/Temp twice, expecting true both
 * times, and finally checks that an emptied Patches/Temp goes while Patches stays. The second test
 * seeds LAUNCHER-prefixed entries of several shapes plus a symlink, then checks the returned count
 * and the names left, sparing the folder passed as the second argument.
 */
#include "launcher/params/drop_temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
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

  // Each entry is refused for its own reason: the temporary folder itself with or without a
  // trailing slash, a sibling folder, a ".." that resolves back to Patches, a symlink, a plain
  // file, the game root, and an empty string.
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
  // A refusal leaves everything as it was, outside Patches/Temp and inside it.
  EXPECT_TRUE(std::filesystem::exists(root / "Profiles/game.version"));
  EXPECT_TRUE(std::filesystem::exists(root / "Patches/Temp/keep/file"));

  EXPECT_TRUE(DeleteDropTempFolder(root.Path(), root / "Patches/Temp/new"));
  EXPECT_FALSE(std::filesystem::exists(root / "Patches/Temp/new"));
  // A folder that no longer exists still gives true, so repeating the call with the same path
  // succeeds.
  EXPECT_TRUE(DeleteDropTempFolder(root.Path(), root / "Patches/Temp/new"));  // already gone
  EXPECT_TRUE(std::filesystem::exists(root / "Patches/Temp/keep/file"));

  // The last folder gone, no empty temporary folder stays.
  std::filesystem::remove_all(root / "Patches/Temp/keep");
  // Removing keep and the link leaves the new folder as the only child, so deleting it also
  // empties Patches/Temp.
  std::filesystem::remove(root / "Patches/Temp/link");
  root.Write("Patches/Temp/LAUNCHERa1B2c3/Launcher/Launcher.exe", "x");
  EXPECT_TRUE(DeleteDropTempFolder(root.Path(), root / "Patches/Temp/LAUNCHERa1B2c3"));
  // The emptied temporary folder is removed, but its parent is not.
  EXPECT_FALSE(std::filesystem::exists(root / "Patches/Temp"));
  EXPECT_TRUE(std::filesystem::exists(root / "Patches"));
}

// Self-updates killed midway leave their folders; a later start removes them, and only them.
TEST(RemoveInterruptedSelfUpdates, RemovesTheFoldersOfSelfUpdatesThatDidNotEnd) {
  TempDir root;
  for (const char* name : {"LAUNCHERa1B2c3", "LAUNCHERzzzzzz", "LAUNCHER000000"}) {
    root.Write(std::string("Patches/Temp/") + name + "/Launcher/Launcher.exe", "x");
  }
  // This name has the same form, but it is passed as the folder to keep, so it survives.
  root.Write("Patches/Temp/LAUNCHERkeep01/Launcher.torrent", "the one to drop with its page call");
  // "short" is five characters, so it is not the made form. LAUNCHERfile is a file and "other"
  // lacks the prefix, so all three stay.
  root.Write("Patches/Temp/LAUNCHERshort/x", "not a name we make");
  root.Write("Patches/Temp/LAUNCHERfile", "a file");
  root.Write("Patches/Temp/other/x", "someone else's");
  root.Write("Profiles/x", "x");
  // A link with a matching name is neither removed nor followed, so Profiles/x stays.
  std::filesystem::create_directory_symlink(root / "Profiles",
                                            root / "Patches/Temp/LAUNCHERlink00");

  EXPECT_EQ(RemoveInterruptedSelfUpdates(root.Path(), root / "Patches/Temp/LAUNCHERkeep01"), 3u);
  std::set<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(root / "Patches/Temp")) {
    left.insert(entry.path().filename().string());
  }
  EXPECT_EQ(left, (std::set<std::string>{"LAUNCHERkeep01", "LAUNCHERshort", "LAUNCHERfile", "other",
                                         "LAUNCHERlink00"}));
  EXPECT_TRUE(std::filesystem::exists(root / "Profiles/x"));

  // Nothing but self-update folders: the temporary folder goes with them.
  TempDir only;
  only.Write("Patches/Temp/LAUNCHERa1B2c3/Launcher/Launcher.exe", "x");
  // An empty keep path spares nothing: the single folder goes, and the emptied Patches/Temp goes
  // with it.
  EXPECT_EQ(RemoveInterruptedSelfUpdates(only.Path(), ""), 1u);
  EXPECT_FALSE(std::filesystem::exists(only / "Patches/Temp"));
  // With Patches/Temp gone there is nothing to remove, so the count is 0.
  EXPECT_EQ(RemoveInterruptedSelfUpdates(only.Path(), ""), 0u);
}

}  // namespace
