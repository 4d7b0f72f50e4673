#include "platform/worker_thread.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <thread>

#include "platform/process.h"
#include "support/thread_denial.h"

extern char** environ;

namespace {

// Each check runs in a child process that cannot make threads; it ends with 0 when the code
// under test carried on as it should, 1 when it did not, 2 when the denial could not be set up,
// 3 when processes could not start either. Before the fix the child ended on std::terminate.
class NoThreadLeft : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// A process can still be started under the denial, so a refusal below is the launcher's own.
bool ProcessesStillStart() {
  char program[] = "/bin/true";
  char* argv[] = {program, nullptr};
  pid_t child = 0;
  int status = -1;
  return posix_spawn(&child, program, nullptr, nullptr, argv, environ) == 0 &&
         waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(NoThreadLeft, StartWorkerThreadAnswersFalseWithTheCause) {
  EXPECT_EXIT(
      {
        if (!TestSupport::DenyNewThreads()) std::_Exit(2);
        std::thread thread;
        int error = 0;
        auto nothing = [] {};
        const bool started = Platform::StartWorkerThread(&thread, nothing, &error);
        std::_Exit(!started && error == EAGAIN && !thread.joinable() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// The child would have no thread to reap it: the start is refused before there is a child.
TEST_F(NoThreadLeft, ProcessStartFailsWithoutLeavingAChild) {
  EXPECT_EXIT(
      {
        if (!TestSupport::DenyNewThreads()) std::_Exit(2);
        if (!ProcessesStillStart()) std::_Exit(3);
        Platform::PosixProcessLauncher launcher;
        Platform::ProcessStart start;
        start.executable = "/bin/true";
        pid_t pid = 0;
        int error = 0;
        const bool started = launcher.Start(start, &pid, &error);
        const bool noChild = waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
        std::_Exit(!started && error == EAGAIN && noChild ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
