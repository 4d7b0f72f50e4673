// The hand-over record between a second start of the launcher and the first.

#include "launcher/shell/launcher_map_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "nstl/warning_capture.h"

namespace {

class ShellLauncherMapFile : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = "LauncherMapFile-test-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  void TearDown() override {
    shm_unlink(Object().c_str());
    shm_unlink(("/" + name_).c_str());
  }

  std::string Object() const { return LauncherMapObjectName(name_.c_str()).c_str(); }

  // An object of `size` bytes under the test's name whose first word is `pid`.
  void Plant(size_t size, int32_t pid) {
    int fd = shm_open(Object().c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(size)), 0);
    if (size >= sizeof pid) {
      ASSERT_EQ(pwrite(fd, &pid, sizeof pid, 0), ssize_t(sizeof pid));
    }
    close(fd);
  }

  const char* Name() const { return name_.c_str(); }

  std::string name_;
};

TEST_F(ShellLauncherMapFile, ASecondInstanceWakesTheFirstOncePerRequest) {
  Strong<LauncherMapFile> file = CreateLauncherMapFile(Name());
  ASSERT_TRUE(file);
  EXPECT_EQ(FindRunningLauncher(Name()), getpid());
  EXPECT_FALSE(file->TakeWakeUp());
  EXPECT_TRUE(NotifyRunningLauncher(Name()));
  EXPECT_TRUE(NotifyRunningLauncher(Name()));
  EXPECT_TRUE(file->TakeWakeUp());
  EXPECT_FALSE(file->TakeWakeUp());
  EXPECT_TRUE(NotifyRunningLauncher(Name()));
  EXPECT_TRUE(file->TakeWakeUp());
}

TEST_F(ShellLauncherMapFile, TheNameGoesWithTheWindow) {
  Strong<LauncherMapFile> file = CreateLauncherMapFile(Name());
  ASSERT_TRUE(file);
  file.Reset();
  EXPECT_EQ(FindRunningLauncher(Name()), 0);
  EXPECT_FALSE(NotifyRunningLauncher(Name()));
}

TEST_F(ShellLauncherMapFile, ALeftOverObjectIsTakenOverZeroed) {
  Plant(LauncherMapFile::kSize, 12345);
  int fd = shm_open(Object().c_str(), O_RDWR, 0);
  ASSERT_GE(fd, 0);
  char junk[16];
  memset(junk, 0x5a, sizeof junk);
  ASSERT_EQ(pwrite(fd, junk, sizeof junk, 0), ssize_t(sizeof junk));
  close(fd);
  Strong<LauncherMapFile> file = CreateLauncherMapFile(Name());
  ASSERT_TRUE(file);
  EXPECT_EQ(FindRunningLauncher(Name()), getpid());
  EXPECT_FALSE(file->TakeWakeUp());
}

TEST_F(ShellLauncherMapFile, NothingToWakeIsNotThere) {
  // No object at all: the first instance may still be starting.
  EXPECT_FALSE(NotifyRunningLauncher(Name()));
  // Too short to hold the record.
  Plant(3, 0);
  EXPECT_EQ(FindRunningLauncher(Name()), 0);
  EXPECT_FALSE(NotifyRunningLauncher(Name()));
  shm_unlink(Object().c_str());
  // Made but not yet filled.
  Plant(LauncherMapFile::kSize, 0);
  EXPECT_FALSE(NotifyRunningLauncher(Name()));
  shm_unlink(Object().c_str());
  // Left by a process that has gone.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  Plant(LauncherMapFile::kSize, child);
  EXPECT_EQ(FindRunningLauncher(Name()), 0);
  EXPECT_FALSE(NotifyRunningLauncher(Name()));
}

TEST_F(ShellLauncherMapFile, AnotherUsersObjectDoesNotStandInTheWay) {
  // An object under the bare name that this user may not open: what another user's leftover
  // is to us. As root, the child below turns into "nobody" so that the owner's rights apply.
  int fd = shm_open(("/" + name_).c_str(), O_RDWR | O_CREAT, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fchmod(fd, 0), 0);
  close(fd);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    Strong<LauncherMapFile> file = CreateLauncherMapFile(Name());
    if (!file) _exit(3);
    if (FindRunningLauncher(Name()) != getpid() || !NotifyRunningLauncher(Name())) _exit(4);
    if (!file->TakeWakeUp()) _exit(5);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ShellLauncherMapFile, AFailedCreationOnlyWarns) {
  Strong<LauncherMapFile> file;
  std::string out = nstl_test::Captured([&] { file = CreateLauncherMapFile("bad/name"); });
  EXPECT_FALSE(file);
  EXPECT_NE(out.find("launcher_map_file.cpp:"), std::string::npos) << out;
}

}  // namespace
