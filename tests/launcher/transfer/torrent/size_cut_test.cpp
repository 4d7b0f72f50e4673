/*
 * Tests CutToSize, which shortens a file under a download folder to the size the torrent gives it.
 * The first test builds each case in a fresh temporary folder, then checks the result, the old
 * size, whether a link was met, that an error is set exactly when the cut failed, and that the
 * bytes behind any link stay as they were. The second test checks that relative paths written with
 * "..", "." or an empty part are refused with EINVAL and that no file is touched.
 */
#include "launcher/transfer/torrent/size_cut.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using TestSupport::TempDir;

// The download folder is "save" of the temporary folder; the torrent gives "pack/a.bin" 10
// bytes. Whatever stands outside "save" must come through as it was.
TEST(SizeCutTest, CutsOnlyALongerRegularFileReachedWithoutALink) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> lay;
    SizeCut::Result result;
    // Expected to be 15 for the cut and for both link cases, and 0 wherever the file fits or is
    // not a regular file.
    int64_t oldSize;
    bool throughLink;
    std::string after;  // "save/pack/a.bin" afterwards; "-" when it is not a regular file
  } cases[] = {
      {"a longer file", [](const TempDir& d) { d.Write("save/pack/a.bin", "0123456789stale"); },
       SizeCut::kCut, 15, false, "0123456789"},
      {"a file of the size", [](const TempDir& d) { d.Write("save/pack/a.bin", "0123456789"); },
       SizeCut::kFits, 0, false, "0123456789"},
      {"a shorter file is never made longer",
       [](const TempDir& d) { d.Write("save/pack/a.bin", "01234"); }, SizeCut::kFits, 0, false,
       "01234"},
      {"no file", [](const TempDir& d) { fs::create_directories(d / "save/pack"); }, SizeCut::kFits,
       0, false, ""},
      {"a folder in the file's place",
       [](const TempDir& d) { d.Write("save/pack/a.bin/inside/x", "0123456789stale"); },
       SizeCut::kFits, 0, false, "-"},
      {"a pipe in the file's place",
       [](const TempDir& d) {
         fs::create_directories(d / "save/pack");
         // A FIFO is not a regular file, so it is left alone; "-" skips reading it back.
         ASSERT_EQ(mkfifo((d / "save/pack/a.bin").c_str(), 0600), 0);
       },
       SizeCut::kFits, 0, false, "-"},
      {"a link in the file's place",
       [](const TempDir& d) {
         d.Write("outside/a.bin", "0123456789stale");
         fs::create_directories(d / "save/pack");
         // The link points outside "save", so the 15-byte target must stay uncut and the result is
         // kFailed with throughLink set.
         fs::create_symlink(d / "outside/a.bin", d / "save/pack/a.bin");
       },
       SizeCut::kFailed, 15, true, "0123456789stale"},
      {"a link in a folder's place",
       [](const TempDir& d) {
         d.Write("outside/a.bin", "0123456789stale");
         fs::create_directories(d / "save");
         // Here the link is a folder on the way to the file, which is refused just as a link at
         // the file itself is.
         fs::create_directory_symlink(d / "outside", d / "save/pack");
       },
       SizeCut::kFailed, 15, true, "0123456789stale"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.lay(dir);
    const SizeCut cut = CutToSize(dir / "save", "pack/a.bin", 10);
    EXPECT_EQ(cut.result, c.result);
    EXPECT_EQ(cut.oldSize, c.oldSize);
    EXPECT_EQ(cut.throughLink, c.throughLink);
    EXPECT_EQ(cut.error != 0, c.result == SizeCut::kFailed);
    if (c.after != "-") {
      EXPECT_EQ(TempDir::Read(dir / "save/pack/a.bin"), c.after);
    }
    // Only the link cases make "outside/a.bin"; this proves the cut never went through the link.
    if (fs::exists(dir / "outside/a.bin")) {
      EXPECT_EQ(TempDir::Read(dir / "outside/a.bin"), "0123456789stale");
    }
  }
}

TEST(SizeCutTest, APathThatCouldLeaveTheFolderIsRefused) {
  TempDir dir;
  // Each path names a longer file, but not as the torrent's own paths are written.
  for (const char* file : {"a.bin", "save/a.bin", "save/pack/a.bin"}) {
    dir.Write(file, "0123456789stale");
  }
  // "pack//a.bin" has an empty part; "./a.bin" and "pack/../a.bin" would stay inside "save", yet
  // all of them are refused.
  for (const char* relative : {"../a.bin", "pack/../a.bin", "./a.bin", "pack//a.bin"}) {
    SCOPED_TRACE(relative);
    const SizeCut cut = CutToSize(dir / "save", relative, 10);
    EXPECT_EQ(cut.result, SizeCut::kFailed);
    EXPECT_EQ(cut.error, EINVAL);
  }
  for (const char* file : {"a.bin", "save/a.bin", "save/pack/a.bin"}) {
    EXPECT_EQ(TempDir::Read(dir / file), "0123456789stale") << file;
  }
}

}  // namespace
