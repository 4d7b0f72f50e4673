/*
 * Starts real child programs through PosixProcessLauncher and checks what reaches them: whole
 * arguments, the working folder, added environment, the exit code, and only the three standard
 * descriptors. Start fills in the pid and reports failure through an error code that
 * SystemErrorText can describe, and HasExited is polled until the child ends. The path helpers
 * resolve relative program names against the launcher's own folder.
 */
#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

using Platform::PosixProcessLauncher;
using Platform::ProcessStart;

// Waits for the child with a deadline; false when it did not end in time.
bool WaitForExit(PosixProcessLauncher& launcher, pid_t pid, int* code) {
  // Polls HasExited instead of blocking, so a child that hangs fails the test after ten seconds
  // rather than stalling the run; code may be null when the exit status does not matter.
  return TestSupport::WaitUntil([&] { return launcher.HasExited(pid, code); },
                                std::chrono::seconds(10));
}

TEST(ProcessLauncherTest, RunsWithArgumentsFolderAndEnvironment) {
  TestSupport::TempDir dir;
  PosixProcessLauncher launcher;
  ProcessStart start;
  start.executable = "/bin/sh";
  // Each argument arrives whole: no shell sees the blanks or quotes of "$1".
  start.arguments = {"-c", "printf '%s|%s' \"$1\" \"$FLOW_TEST_VALUE\" > out.txt; exit 3", "sh",
                     "a b \"c\""};
  start.workingFolder = dir.Path();
  // The added variable reaches the script as $FLOW_TEST_VALUE, while the last check shows the
  // test's own environment never gains it.
  start.environment = {"FLOW_TEST_VALUE=secret"};
  pid_t pid = 0;
  ASSERT_TRUE(launcher.Start(start, &pid, nullptr));
  int code = 0;
  ASSERT_TRUE(WaitForExit(launcher, pid, &code));
  EXPECT_EQ(code, 3);
  EXPECT_EQ(TestSupport::TempDir::Read(dir / "out.txt"), "a b \"c\"|secret");
  EXPECT_EQ(getenv("FLOW_TEST_VALUE"), nullptr);
}

TEST(ProcessLauncherTest, OnlyTheStandardDescriptorsAreInherited) {
  TestSupport::TempDir dir;
  // Opened without O_CLOEXEC, so only the launcher itself can keep this descriptor out of the
  // child; any number from 3 up lies outside the standard three.
  int leaked = open(dir.Write("open.txt", "x").c_str(), O_RDONLY);  // without close-on-exec
  ASSERT_GE(leaked, 3);
  PosixProcessLauncher launcher;
  ProcessStart start;
  start.executable = "/bin/sh";
  std::string fd = std::to_string(leaked);
  start.arguments = {
      "-c", "if [ -e /proc/self/fd/" + fd + " ]; then echo leaked; else echo clean; fi > out.txt"};
  start.workingFolder = dir.Path();
  pid_t pid = 0;
  ASSERT_TRUE(launcher.Start(start, &pid, nullptr));
  ASSERT_TRUE(WaitForExit(launcher, pid, nullptr));
  close(leaked);
  EXPECT_EQ(TestSupport::TempDir::Read(dir / "out.txt"), "clean\n");
}

TEST(ProcessLauncherTest, FailuresGiveTheSystemError) {
  PosixProcessLauncher launcher;
  ProcessStart start;
  start.executable = "/nonexistent/program";
  int error = 0;
  EXPECT_FALSE(launcher.Start(start, nullptr, &error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_FALSE(Platform::SystemErrorText(ENOENT).empty());

  start.executable = "/bin/true";
  // A program that exists, run in a folder that does not, still fails with ENOENT, so a bad
  // working folder is reported like a missing program.
  start.workingFolder = "/nonexistent/folder";
  EXPECT_FALSE(launcher.Start(start, nullptr, &error));
  EXPECT_EQ(error, ENOENT);
}

TEST(ProcessLauncherTest, RelativeProgramsLiveInTheLauncherFolder) {
  std::string folder = Platform::ExecutableFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(Platform::AbsoluteProgramPath("OBdiag.exe"), folder + "/OBdiag.exe");
  EXPECT_EQ(Platform::AbsoluteProgramPath("/usr/bin/x"), "/usr/bin/x");
  EXPECT_EQ(Platform::FindProgramInPath("sh").empty(), false);
  // A name with a folder part such as ../sh is not searched for in PATH and gives an empty string.
  EXPECT_EQ(Platform::FindProgramInPath("../sh"), "");
}

}  // namespace
