/*
 * Tests the disk-space checker, its swappable factory, `MakeLongPath` and `ClearReadOnly` against
 * real files in a temporary folder. The checker's answers are compared with `statvfs` on the same
 * folder. The factory test installs a capture-free counter, checks it is used, then passes null
 * and expects a real checker again. The last two tests set file modes with `chmod` and read them
 * back with `stat`.
 */
#include "launcher/transfer/files/disk_space.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "basic/str_proc.h"
#include "support/temp_dir.h"
#include "support/wide_text.h"

namespace {

using namespace TestSupport;

TEST(DiskSpace, AsksTheFileSystemOfTheFolder) {
  TempDir dir;
  struct statvfs info;
  ASSERT_EQ(statvfs(dir.Path().c_str(), &info), 0);
  // Bytes usable without privilege: free blocks times fragment size. Doubles avoid overflowing the
  // product.
  double available = double(info.f_bavail) * double(info.f_frsize);
  // A folder that does not exist yet is on the file system of the folder above it.
  for (const std::string& folder : {dir.Path(), dir / "not/yet/made"}) {
    SCOPED_TRACE(folder);
    Strong<IDiskSpaceChecker> checker = CreateDiskSpaceChecker(Wide(folder));
    ASSERT_TRUE(checker);
    // Asking for one byte only when more than a block is free, so a nearly full disk does not fail
    // the test.
    if (available > 4096) {
      EXPECT_TRUE(checker->HasFreeSpace(1));
    }
    EXPECT_FALSE(checker->HasFreeSpace(available * 4 + 1e18));  // more than any disk holds
  }
}

TEST(DiskSpace, TheFactoryCanBeReplaced) {
  // Static because the lambda captures nothing, which lets it convert to the factory's
  // function-pointer type.
  static int calls;
  calls = 0;
  auto fake = [](const nstl::wstring&) -> Strong<IDiskSpaceChecker> {
    ++calls;
    return nullptr;
  };
  DiskSpaceCheckerFactory previous = SetDiskSpaceCheckerFactory(fake);
  EXPECT_EQ(previous, nullptr);
  EXPECT_FALSE(CreateDiskSpaceChecker(L"/"));
  // Passing null gives back the fake and restores the default factory, so the next call is not
  // counted.
  EXPECT_EQ(SetDiskSpaceCheckerFactory(nullptr), fake);
  EXPECT_TRUE(CreateDiskSpaceChecker(L"/"));
  EXPECT_EQ(calls, 1);
}

TEST(MakeLongPath, GivesTheAbsoluteNormalForm) {
  char current[PATH_MAX];
  ASSERT_TRUE(getcwd(current, sizeof current));
  std::string cwd = current;
  struct Case {
    std::wstring path;
    std::string full;
  } cases[] = {
      {L"a.txt", cwd + "/a.txt"},
      {L"sub\\b.txt", cwd + "/sub/b.txt"},
      {L"/games/./x/../y//z", "/games/./y/z"},
      {L"/..", "/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8(MakeLongPath(nstl::wstring(c.path.c_str()))), c.full);
  }
  EXPECT_TRUE(MakeLongPath(nstl::wstring(40000, L'a')).empty());  // longer than any full path
}

TEST(ClearReadOnly, AddsTheOwnersWriteBit) {
  TempDir dir;
  std::string path = dir.Write("a.cfg", "x");
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  EXPECT_TRUE(ClearReadOnly(nstl::string(path.c_str())));
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // 0444 plus the owner's write bit 0200 gives 0644.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_TRUE(ClearReadOnly(nstl::string(path.c_str())));  // already writable
  EXPECT_FALSE(ClearReadOnly(nstl::string((dir / "missing").c_str())));
}

TEST(ClearReadOnly, NeverChangesWhatALinkPointsTo) {
  TempDir dir;
  std::string outside = dir.Write("outside.cfg", "x");
  ASSERT_EQ(chmod(outside.c_str(), 0444), 0);
  std::string link = dir / "game.cfg";
  ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);
  EXPECT_TRUE(ClearReadOnly(nstl::string(link.c_str())));
  struct stat info;
  ASSERT_EQ(stat(outside.c_str(), &info), 0);
  // The call reports success, yet the link's target keeps 0444.
  EXPECT_EQ(info.st_mode & 0777, 0444u);
}

}  // namespace
