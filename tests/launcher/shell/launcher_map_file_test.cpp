// The hand-over pipe between a second start of a game's launcher and the running one.

#include "launcher/shell/launcher_map_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.h"
#include "support/warning_capture.h"

namespace {

using TestSupport::TempDir;

// Each test gets its own temporary runtime folder; path_ is built from runtime_, so runtime_ must
// stay declared first to be initialised before it.
class ShellLauncherMapFile : public ::testing::Test {
 protected:
  bool IsPipe() const {
    struct stat info;
    // lstat, not stat: a symlink at the path counts as no pipe, even when it points at one.
    return lstat(path_.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
  }

  TempDir runtime_;
  std::string path_ = runtime_ / "LauncherMapFile-0123456789ab";
};

TEST_F(ShellLauncherMapFile, EachBatchOfRequestsWakesTheWindowOnce) {
  Strong<LauncherMapFile> file = CreateLauncherMapFile(path_);
  ASSERT_TRUE(file);
  EXPECT_TRUE(IsPipe());
  // A fresh pipe holds no wake-up.
  EXPECT_FALSE(file->TakeWakeUp());
  EXPECT_EQ(NotifyRunningLauncher(path_), HandOver::kAsked);
  EXPECT_EQ(NotifyRunningLauncher(path_), HandOver::kAsked);
  // Two requests before a take collapse into one wake-up, so the second take finds none.
  EXPECT_TRUE(file->TakeWakeUp());
  EXPECT_FALSE(file->TakeWakeUp());
  EXPECT_EQ(NotifyRunningLauncher(path_), HandOver::kAsked);
  EXPECT_TRUE(file->TakeWakeUp());
}

TEST_F(ShellLauncherMapFile, NoWindowWithoutAPipeOrSomeoneReadingIt) {
  // The running launcher is still starting: no pipe yet.
  EXPECT_EQ(NotifyRunningLauncher(path_), HandOver::kNoWindow);
  // One left by a launcher that ended abruptly: no one reads it.
  ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
  // A pipe that exists but has no reader still means no window.
  EXPECT_EQ(NotifyRunningLauncher(path_), HandOver::kNoWindow);
  // ...and the next window takes its place.
  Strong<LauncherMapFile> file = CreateLauncherMapFile(path_);
  ASSERT_TRUE(file);
  EXPECT_EQ(NotifyRunningLauncher(path_), HandOver::kAsked);
  // The pipe goes with the window.
  file.Reset();
  EXPECT_FALSE(IsPipe());
  EXPECT_EQ(NotifyRunningLauncher(path_), HandOver::kNoWindow);
}

TEST_F(ShellLauncherMapFile, NothingButAPipeIsWrittenTo) {
  std::string cause;
  runtime_.Write("LauncherMapFile-0123456789ab", "kept");
  // A regular file at the path fails with a cause, and its contents stay untouched.
  EXPECT_EQ(NotifyRunningLauncher(path_, &cause), HandOver::kFailed);
  EXPECT_NE(cause.find("is not a pipe"), std::string::npos) << cause;
  EXPECT_EQ(TempDir::Read(path_), "kept");
  unlink(path_.c_str());
  Strong<LauncherMapFile> elsewhere = CreateLauncherMapFile(runtime_ / "elsewhere");
  ASSERT_TRUE(elsewhere);
  ASSERT_EQ(symlink((runtime_ / "elsewhere").c_str(), path_.c_str()), 0);
  // A symlink to a live window's pipe also fails, and that window gets no wake-up.
  EXPECT_EQ(NotifyRunningLauncher(path_, &cause), HandOver::kFailed);
  EXPECT_FALSE(elsewhere->TakeWakeUp());
}

TEST_F(ShellLauncherMapFile, AWindowLeavesAnotherWindowsPipeAlone) {
  Strong<LauncherMapFile> first = CreateLauncherMapFile(path_);
  Strong<LauncherMapFile> second = CreateLauncherMapFile(path_);
  ASSERT_TRUE(first && second);
  // The second window took over the path; dropping the first must not remove the pipe the second
  // still reads.
  first.Reset();
  EXPECT_EQ(NotifyRunningLauncher(path_), HandOver::kAsked);
  EXPECT_TRUE(second->TakeWakeUp());
}

TEST_F(ShellLauncherMapFile, AFailedCreationOnlyWarns) {
  Strong<LauncherMapFile> file;
  // Captured returns what was written during the call; the warning names its source file and the
  // missing folder.
  std::string out = TestSupport::Captured(
      [&] { file = CreateLauncherMapFile(runtime_ / "no/such/folder/LauncherMapFile"); });
  EXPECT_FALSE(file);
  EXPECT_NE(out.find("launcher_map_file.cpp:"), std::string::npos) << out;
  EXPECT_NE(out.find("no/such/folder"), std::string::npos) << out;
}

}  // namespace
