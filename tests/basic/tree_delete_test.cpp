/*
 * Tests PathUtil::DeleteTree against real temporary folders. Links at or below the top are removed
 * as links, and the files they point to survive. A folder replaced by a link during the walk is
 * handled the same way, and a keep callback spares the folders it names. Empty, dot and root names
 * are refused, while a missing path counts as deleted. Each case builds its own TempDir, so
 * nothing carries over between cases.
 */
#include "basic/tree_delete.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using TestSupport::TempDir;

// Uses lstat, so a link counts as present even when its target is gone; a link left behind after
// the delete would fail the check.
bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// A link anywhere in the tree goes as a link: what it points to is never entered.
TEST(TreeDelete, LinksAreRemovedNeverFollowed) {
  struct Case {
    const char* name;
    const char* link;  // below the tree's folder "t"; "" makes "t" itself the link
    bool toFolder;
  };
  const Case cases[] = {
      {"the top is a link to a folder", "", true},
      {"a link to a folder below", "a/b/out", true},
      {"a link to a file below", "a/out.txt", false},
      {"a link to a folder right inside", "out", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("outside/keep/deep.txt", "outside");
    dir.Write("outside/file.txt", "outside");
    dir.Write("t/a/b/c.txt", "inside");
    std::string tree = dir / "t";
    // With an empty link name the link takes the place of "t" itself, so the folder is removed
    // first to make room for it.
    std::string link = *c.link ? tree + "/" + c.link : tree;
    if (!*c.link) fs::remove_all(tree);
    // The link points at "outside" or at its file, and the two Read checks below prove that the
    // target was never emptied.
    fs::create_symlink(dir / (c.toFolder ? "outside" : "outside/file.txt"), link);

    EXPECT_TRUE(PathUtil::DeleteTree(tree));
    EXPECT_FALSE(Exists(tree));
    EXPECT_EQ(TempDir::Read(dir / "outside/keep/deep.txt"), "outside");
    EXPECT_EQ(TempDir::Read(dir / "outside/file.txt"), "outside");
  }
}

// A folder swapped for a link while the walk runs (here by the keep question, asked just
// before the walk enters a folder) is removed as the link it has become.
TEST(TreeDelete, AFolderSwappedForALinkDuringTheWalkIsNotFollowed) {
  TempDir dir;
  dir.Write("outside/deep.txt", "outside");
  dir.Write("t/a/x.txt", "x");
  dir.Write("t/b/y.txt", "y");
  std::string tree = dir / "t";
  bool swapped = false;
  // Acts once, at the first folder other than the top. It moves that folder's sibling away and
  // leaves a link to "outside" under the sibling's name, so the walk later meets a link where a
  // folder was. Returning false keeps nothing.
  auto swap = [&](const std::string& path, const struct stat&) {
    if (!swapped && path != tree) {
      swapped = true;
      std::string other = path.substr(path.size() - 1) == "a" ? tree + "/b" : tree + "/a";
      fs::rename(other, dir / "moved");
      fs::create_symlink(dir / "outside", other);
    }
    return false;
  };
  EXPECT_TRUE(PathUtil::DeleteTree(tree, swap));
  EXPECT_TRUE(swapped);
  EXPECT_FALSE(Exists(tree));
  EXPECT_EQ(TempDir::Read(dir / "outside/deep.txt"), "outside");
}

TEST(TreeDelete, KeptFoldersStayWithTheFoldersAboveThem) {
  TempDir dir;
  dir.Write("t/gone/a.txt", "a");
  dir.Write("t/up/Personal/cfg", "kept");
  dir.Write("t/up/other.txt", "b");
  // Keeps any path ending in "Personal". DeleteTree still reports success even though the tree is
  // not fully gone.
  auto keep = [](const std::string& path, const struct stat&) {
    return path.size() >= 8 && path.compare(path.size() - 8, 8, "Personal") == 0;
  };
  EXPECT_TRUE(PathUtil::DeleteTree(dir / "t", keep));
  EXPECT_EQ(TempDir::Read(dir / "t/up/Personal/cfg"), "kept");
  EXPECT_FALSE(Exists(dir / "t/gone"));
  EXPECT_FALSE(Exists(dir / "t/up/other.txt"));
}

TEST(TreeDelete, NamesThatAreNoEntryAreRefusedAndAMissingPathIsDeleted) {
  TempDir dir;
  dir.Write("t/a.txt", "a");
  std::string cwd = fs::current_path();
  ASSERT_EQ(chdir((dir / "t").c_str()), 0);
  // Each of these is refused without touching the current folder, whose a.txt is read back just
  // below.
  for (const char* path : {"", ".", "..", "./", "a/..", "/"}) {
    EXPECT_FALSE(PathUtil::DeleteTree(path)) << path;
  }
  EXPECT_EQ(TempDir::Read(dir / "t/a.txt"), "a");
  // A path that does not exist counts as deleted, and a relative file name is taken from the
  // current folder.
  EXPECT_TRUE(PathUtil::DeleteTree("missing"));
  EXPECT_TRUE(PathUtil::DeleteTree("a.txt"));
  EXPECT_FALSE(Exists(dir / "t/a.txt"));
  // Restores the working folder so that later tests start where they expect.
  ASSERT_EQ(chdir(cwd.c_str()), 0);
}

}  // namespace
