/*
 * Tests how RunFunctorBase starts a process through a fake launcher. A thin subclass exposes the
 * protected CreateProcess, and StateCode tracks whether the last start succeeded or failed.
 */
#include "launcher/flow/core/run_functor.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <string>

#include "launcher/flow/harness/flow_harness.h"

namespace {

using namespace FlowTest;

class TestRunView : public Running::IRunView {
 public:
  explicit TestRunView(IMainWindow* window) : IRunView(window, TimerId::kSysLVRun) {}
};

class TestRunFunctor : public Running::RunFunctorBase {
 public:
  explicit TestRunFunctor(Strong<Running::IRunView> view) : RunFunctorBase(std::move(view)) {}
  // Forwards straight to CreateProcess so the tests can call it with any start description.
  bool Start(const Platform::ProcessStart& start, pid_t* pid, int* error) {
    return CreateProcess(start, pid, error);
  }
};

class RunFunctorTest : public testing::Test {
 protected:
  Strong<TestRunFunctor> Make() {
    return Strong<TestRunFunctor>(
        new TestRunFunctor(Strong<Running::IRunView>(new TestRunView(&window_))));
  }
  FakeProcessLauncher processes_;
  FakeMainWindow window_;
};

TEST_F(RunFunctorTest, StateCodeFollowsTheStart) {
  Strong<TestRunFunctor> functor = Make();
  EXPECT_EQ(functor->StateCode(), Running::RunFunctorBase::kNotStarted);
  Platform::ProcessStart start;
  start.executable = "bin/tool";
  start.arguments = {"--flag", "two words"};
  start.workingFolder = "/tmp";
  pid_t pid = 0;
  // A null error pointer is accepted when the start succeeds.
  EXPECT_TRUE(functor->Start(start, &pid, nullptr));
  EXPECT_GT(pid, 0);
  EXPECT_EQ(functor->StateCode(), Running::RunFunctorBase::kStarted);
  ASSERT_EQ(processes_.Starts().size(), 1u);
  EXPECT_EQ(processes_.Starts()[0].arguments, (std::vector<std::string>{"--flag", "two words"}));

  // Later starts fail with ENOENT. The code must reach the caller's error and turn the state into
  // kStartFailed, even after an earlier success.
  processes_.FailWith(ENOENT);
  int error = 0;
  EXPECT_FALSE(functor->Start(start, &pid, &error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(functor->StateCode(), Running::RunFunctorBase::kStartFailed);
}

TEST_F(RunFunctorTest, CommandLineThatCannotFitIsRefused) {
  Strong<TestRunFunctor> functor = Make();
  Platform::ProcessStart start;
  start.executable = "tool";  // 4 characters, a blank, then the argument
  // With kMaxCommandLine as N, the command line is 4 + 1 + (N - 6) = N - 1 characters; one more
  // 'a' makes it N, and it is refused.
  start.arguments = {std::string(Running::RunFunctorBase::kMaxCommandLine - 6, 'a')};
  EXPECT_TRUE(functor->Start(start, nullptr, nullptr));  // 4095 characters still fit
  start.arguments[0].push_back('a');
  int error = 0;
  EXPECT_FALSE(functor->Start(start, nullptr, &error));
  EXPECT_EQ(error, E2BIG);
  EXPECT_EQ(functor->StateCode(), Running::RunFunctorBase::kStartFailed);
  // The refused start never reached the launcher: only the first one is recorded.
  EXPECT_EQ(processes_.Starts().size(), 1u);
}

}  // namespace
