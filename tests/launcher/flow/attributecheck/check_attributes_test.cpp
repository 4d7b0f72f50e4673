#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <vector>

#include "launcher/flow/attributecheck/check_attributes_state.h"
#include "launcher/flow/patchrequest/update_step_fixture.h"

namespace {

using namespace UpdateStepTest;
using Args = std::vector<std::string>;

bool IsWritable(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && (info.st_mode & S_IWUSR);
}

// Files named "stuck" stay read-only. A file named "slow" holds its worker until the test lets
// it go or the worker is stopped.
std::atomic<bool> g_letGo{false};
std::atomic<int> g_slowCalls{0};
std::atomic<bool> g_stopSeen{false};
bool FakeClearReadOnly(const nstl::string& path, const WorkerGate& gate) {
  std::string name = path.c_str();
  if (name.find("slow") != std::string::npos) {
    ++g_slowCalls;
    while (!g_letGo.load() && !gate.Stopped()) std::this_thread::yield();
    if (gate.Stopped()) g_stopSeen = true;
    return true;
  }
  return name.find("stuck") == std::string::npos;
}

class CheckAttributesTest : public UpdateStepFixture {
 protected:
  void SetUp() override {
    UpdateStepFixture::SetUp();
    g_letGo = false;
    g_slowCalls = 0;
    g_stopSeen = false;
  }
  void TearDown() override {
    SetReadOnlyClearer(nullptr);
    g_letGo = true;
    UpdateStepFixture::TearDown();
  }

  // One tick of the step's 1000-ms timer at a time until the page heard `name`.
  bool TickUntilCalled(const std::string& name) {
    return TickUntil([&] { return CountOf(name) > 0; }, 1000);
  }
};

TEST_F(CheckAttributesTest, ClearsTheGameFilesAndReportsSuccess) {
  InstallGame("1.0", {{"bin/a.exe", "a"}, {"data/b.pak", "b"}});
  for (const char* file : {"bin/a.exe", "data/b.pak"}) chmod((dir_ / file).c_str(), 0444);
  EXPECT_TRUE(Command(45, L"true"));
  EXPECT_EQ(PageCalls(), (Calls{{"CheckAttributes.OnStartChecking", {}}}));
  ASSERT_TRUE(TickUntilCalled("CheckAttributes.OnSuccessChecking"));
  EXPECT_EQ(PageCalls().size(), 2u);
  for (const char* file : {"bin/a.exe", "data/b.pak"}) EXPECT_TRUE(IsWritable(dir_ / file));
  EXPECT_EQ(timers_.Service().Count(), 0u);
  EXPECT_TRUE(window_.Page().AllOnUiThread());
}

TEST_F(CheckAttributesTest, ListsWhatStaysReadOnly) {
  InstallGame("1.0", {{"locked/stuck.pak", "s"}, {"data/b.pak", "b"}});
  SetReadOnlyClearer(FakeClearReadOnly);
  EXPECT_TRUE(Command(45, L"true"));
  ASSERT_TRUE(TickUntilCalled("CheckAttributes.OnFailedChecking_ResetAttrError"));
  EXPECT_EQ(PageCalls().back().second, (Args{dir_ / "locked/"}));
}

TEST_F(CheckAttributesTest, AFailureWithoutItemsIsUnknown) {
  // No version file: the worker has no game to check.
  EXPECT_TRUE(Command(45, L"true"));
  ASSERT_TRUE(TickUntilCalled("CheckAttributes.OnFailedChecking_UnknownError"));
  EXPECT_EQ(PageCalls().back().second, Args{});
}

TEST_F(CheckAttributesTest, WithoutTheFlagThePersonalFilesAreDoneAtOnce) {
  dir_.Write("Personal/user.cfg", "x");
  chmod((dir_ / "Personal/user.cfg").c_str(), 0444);
  EXPECT_TRUE(Command(45, L" "));
  EXPECT_TRUE(IsWritable(dir_ / "Personal/user.cfg"));
  EXPECT_EQ(PageCalls().size(), 1u);  // reported on the timer, not inside the command
  Tick(0, 1000);
  EXPECT_EQ(PageCalls().back().first, "CheckAttributes.OnSuccessChecking");
}

TEST_F(CheckAttributesTest, ASecondCommandReplacesTheRunningCheck) {
  InstallGame("1.0", {{"bin/slow.dll", "s"}});
  SetReadOnlyClearer(FakeClearReadOnly);
  EXPECT_TRUE(Command(45, L"true"));
  ASSERT_TRUE(TickUntil([] { return g_slowCalls.load() > 0; }));
  // The running check is stopped and joined before the new one is made.
  EXPECT_TRUE(Command(45, L"true"));
  g_letGo = true;
  ASSERT_TRUE(TickUntilCalled("CheckAttributes.OnSuccessChecking"));
  EXPECT_EQ(CountOf("CheckAttributes.OnStartChecking"), 2u);
  EXPECT_EQ(CountOf("CheckAttributes.OnSuccessChecking"), 1u);
  Tick(0, 5000);
  EXPECT_EQ(CountOf("CheckAttributes.OnSuccessChecking"), 1u);
}

TEST_F(CheckAttributesTest, ThePageExitStopsTheWorkerAndSilencesTheStep) {
  InstallGame("1.0", {{"bin/slow.dll", "s"}});
  SetReadOnlyClearer(FakeClearReadOnly);
  EXPECT_TRUE(Command(45, L"true"));
  ASSERT_TRUE(TickUntil([] { return g_slowCalls.load() > 0; }));
  // Offered on: the state answers false although it acted.
  EXPECT_FALSE(Command(1002));
  // The worker was stopped in the middle of its file, and joined before the command returned.
  EXPECT_TRUE(g_stopSeen.load());
  EXPECT_NE(container_->GetChild(), nullptr);
  EXPECT_EQ(timers_.Service().Count(), 0u);
  Tick(0, 5000);
  EXPECT_EQ(PageCalls().size(), 1u);
}

}  // namespace
