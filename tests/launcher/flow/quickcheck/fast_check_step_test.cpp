/*
 * Tests the quick-check step that the run command puts in the top slot. The step checks the
 * installed game's files against its version file on a worker thread. The worker hands its result
 * to the step's functor, and a 500 ms window timer passes it to the page. The fixture installs a
 * game in format 4 or 5 under a temporary root. The test thread moves the manual timers by hand
 * and waits for the worker against a real steady clock, which shadows the launcher's own Clock
 * here.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "basic/str_proc.h"
#include "gamebase/test_keys.h"
#include "launcher/flow/core/flow_flags.h"
#include "launcher/flow/harness/flow_harness.h"
#include "launcher/flow/main/page_commands.h"
#include "launcher/flow/quickcheck/fast_check_state.h"
#include "launcher/params/app_params.h"
#include "support/game_version_writer.h"
#include "support/temp_dir.h"

namespace {

using namespace FlowTest;
using namespace TestSupport;
using Clock = std::chrono::steady_clock;

// A wide bound for real time, so a slow machine does not fail the tests while a hung worker still
// does.
constexpr auto kDeadline = std::chrono::seconds(60);

// An installed game below a temporary root, published through AppParams, and the flow's root
// on a fake window with manual timers. The test's thread plays the user-interface thread.
class ThreadsQuickCheckStep : public testing::Test {
 protected:
  void SetUp() override {
    params_ = new AppParams;
    params_->gameRoot = Wide(dir_.Path() + "/");
    params_->gameVersionFile = L"Profiles/game.version";
    SetAppParams(params_.Get());
    // The settings mode flag is saved here because one test sets it, and TearDown puts it back.
    savedMode_ = *GetSettingsModeFlag();
    root_ = window_.CreateRoot();
  }
  void TearDown() override {
    window_.ReleaseRoot();
    SetAppParams(nullptr);
    GameContentFormat() = 5;
    *GetSettingsModeFlag() = savedMode_;
  }

  VersionEntry File4(const std::string& relative, const std::string& content, uint8_t flags = 3) {
    dir_.Write(relative, content);
    // Writes the file, then makes an entry whose name drops the first folder and whose flags
    // default to 3, which the marked-only test reads as compared and marked.
    return Entry4(relative.substr(relative.find('/') + 1), dir_ / relative, flags);
  }
  VersionEntry File5(const std::string& relative, const std::string& content, uint8_t flags = 3) {
    dir_.Write(relative, content);
    return Entry5(relative.substr(relative.find('/') + 1), dir_ / relative, flags);
  }
  void Install4(const std::vector<VersionFolder>& folders) {
    GameContentFormat() = 4;
    dir_.Write("Profiles/game.version", MakeVersion4("1.0", folders));
  }
  void Install5(const std::vector<VersionFolder>& folders) {
    GameContentFormat() = 5;
    // Format 5 is signed with the demo key, so it verifies only in builds whose built-in key is
    // that key.
    dir_.Write("Profiles/game.version", MakeVersion5("1.0", folders, GameTest::DemoPrivateKey()));
  }

  bool Send(int id) { return root_->HandleCommand(id, L" "); }
  FastCheckFunctor* Functor() const {
    // Null when the top slot holds no quick-check step, such as after a release or when no step
    // was made.
    auto* state = dynamic_cast<FastCheckState*>(root_->GetSlot(MainState::kTopSlot));
    return state ? state->GetFunctor() : nullptr;
  }
  // Waits, with a deadline, until the worker has reported into the functor.
  bool WaitForWorker() {
    FastCheckFunctor* functor = Functor();
    if (!functor) return false;
    Clock::time_point deadline = Clock::now() + kDeadline;
    int32_t result = 0;
    // Polls the functor until the worker has reported, yielding the thread between tries, and
    // gives up after kDeadline.
    while (!functor->TakeResult(&result)) {
      if (Clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }
  // Runs the check to its end: the names of the page calls after "FastCheck.Run", which come
  // on the first tick after the worker's report and never later.
  std::vector<std::string> RunToEnd() {
    EXPECT_TRUE(Send(PageCommand::kFastCheckRun));
    EXPECT_TRUE(WaitForWorker());
    std::vector<std::string> names;
    // Even after the worker has reported, 499 ms of timer time is not enough for the result to
    // reach the page.
    timers_.Advance(499);
    EXPECT_EQ(window_.Page().Calls().size(), 1u);  // still only "FastCheck.Run"
    // The 500th millisecond brings the result; the next 5000 ms show that nothing else comes and
    // that the timer stops.
    timers_.Advance(1);
    timers_.Advance(5000);
    for (const PageCall& call : window_.Page().Calls()) {
      EXPECT_TRUE(call.args.empty()) << call.name;
      names.push_back(call.name);
    }
    EXPECT_TRUE(window_.Page().AllOnUiThread());
    if (FastCheckFunctor* functor = Functor()) {
      EXPECT_FALSE(functor->IsTimerRunning());
    }
    return names;
  }

  using Names = std::vector<std::string>;
  const Names kSuccess{"FastCheck.Run", "FastCheck.OnSuccess"};
  const Names kFailure{"FastCheck.Run", "FastCheck.OnFail"};

  ManualTimers timers_;
  TempDir dir_;
  Strong<AppParams> params_;
  uint8_t savedMode_ = 0;
  FakeMainWindow window_;
  MainState* root_ = nullptr;
};

TEST_F(ThreadsQuickCheckStep, GoodGameSucceedsOnTheFirstTick) {
  Install4(
      {{.name = "bin/", .entries = {File4("bin/game.exe", "program")}},
       {.name = "data/",
        .entries = {File4("data/a.pak", std::string(70000, 'a')), File4("data/empty.pak", "")}}});
  EXPECT_EQ(RunToEnd(), kSuccess);
}

TEST_F(ThreadsQuickCheckStep, AnyDamageFails) {
  struct Case {
    const char* what;
    void (*damage)(const TempDir& dir);
  } cases[] = {
      {"changed byte", [](const TempDir& d) { d.Write("data/b.pak", "contentX"); }},
      {"other size", [](const TempDir& d) { d.Write("data/b.pak", "content and more"); }},
      {"file missing", [](const TempDir& d) { std::filesystem::remove(d / "data/b.pak"); }},
      {"folder missing", [](const TempDir& d) { std::filesystem::remove_all(d / "data"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    window_.Page().Clear();
    Install4({{.name = "bin/", .entries = {File4("bin/game.exe", "program")}},
              {.name = "data/", .entries = {File4("data/b.pak", "contents")}}});
    // Dropping the loaded game makes the next run read the version file just rewritten.
    params_->game = nullptr;  // load the new version file
    c.damage(dir_);
    EXPECT_EQ(RunToEnd(), kFailure);
  }
}

TEST_F(ThreadsQuickCheckStep, MarkedOnlyModeSkipsUnmarkedFormatFiveEntries) {
  // The format 5 file is signed with the demo key, so the check can pass only when the build
  // verifies with that key.
  if (!GameTest::BuiltInKeyIsDemo()) GTEST_SKIP() << "the build verifies with another key";
  struct Case {
    int format;
    uint8_t mode;
    const Names& expected;
  } cases[] = {
      {5, 1, kSuccess},
      {5, 0, kFailure},
      {4, 1, kFailure},  // format 4 checks every entry in any mode
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " mode " << int(c.mode));
    window_.Page().Clear();
    params_->game = nullptr;
    // Flags 1: compare the checksum, but not marked for the restricted check.
    if (c.format == 5) {
      // Flags 1: this entry is compared but not marked, so only a full check sees the damage
      // written below.
      VersionEntry unmarked = File5("data/u.pak", "unmarked", 1);
      Install5({{.name = "data/", .entries = {File5("data/m.pak", "marked", 3), unmarked}}});
    } else {
      VersionEntry unmarked = File4("data/u.pak", "unmarked", 1);
      Install4({{.name = "data/", .entries = {File4("data/m.pak", "marked", 3), unmarked}}});
    }
    // The damage falls on the unmarked entry only, so the settings mode and the format decide the
    // outcome.
    dir_.Write("data/u.pak", "damaged!");
    *GetSettingsModeFlag() = c.mode;
    EXPECT_EQ(RunToEnd(), c.expected);
  }
}

TEST_F(ThreadsQuickCheckStep, ASecondRunIsRefusedAfterTellingThePage) {
  Install4({{.name = "bin/", .entries = {File4("bin/game.exe", "program")}}});
  ASSERT_TRUE(Send(PageCommand::kFastCheckRun));
  FastCheckFunctor* functor = Functor();
  ASSERT_NE(functor, nullptr);
  // A second Run while the check is running is refused, yet the page still hears "FastCheck.Run",
  // which is the second name in the list below.
  EXPECT_FALSE(functor->Run());
  ASSERT_TRUE(WaitForWorker());
  timers_.Advance(500);
  EXPECT_FALSE(functor->Run());  // a finished step does not check again
  timers_.Advance(5000);
  std::vector<std::string> names;
  for (const PageCall& call : window_.Page().Calls()) names.push_back(call.name);
  EXPECT_EQ(names,
            (Names{"FastCheck.Run", "FastCheck.Run", "FastCheck.OnSuccess", "FastCheck.Run"}));
}

TEST_F(ThreadsQuickCheckStep, WithoutAGameThereIsNoStepAndThePageHearsNothing) {
  // No version file.
  EXPECT_FALSE(Send(PageCommand::kFastCheckRun));
  EXPECT_EQ(root_->GetSlot(MainState::kTopSlot), nullptr);
  // No parameters at all.
  SetAppParams(nullptr);
  EXPECT_FALSE(Send(PageCommand::kFastCheckRun));
  EXPECT_EQ(root_->GetSlot(MainState::kTopSlot), nullptr);
  timers_.Advance(1000);
  EXPECT_TRUE(window_.Page().Calls().empty());
}

TEST_F(ThreadsQuickCheckStep, ReleasingTheStepStopsTheCheckBetweenFiles) {
  // Far more data than can be read in the time allowed below: without a stop between files
  // the release would wait for all of it.
  constexpr int kFiles = 1024;
  // 1024 sparse files of 64 MiB each make 64 GiB to read, with next to no room taken on disk.
  constexpr uint64_t kFileSize = 64u << 20;
  dir_.Write("data/f0", "");
  std::filesystem::resize_file(dir_ / "data/f0", kFileSize);  // sparse: no room on disk
  // Every file is all zero bytes and the same size, so one entry, renamed, describes all of them.
  VersionEntry entry = Entry4("f0", dir_ / "data/f0");
  VersionFolder folder{.name = "data/"};
  for (int i = 0; i < kFiles; ++i) {
    std::string name = std::string("f").append(std::to_string(i));
    if (i > 0) {
      dir_.Write("data/" + name, "");
      std::filesystem::resize_file(dir_ / ("data/" + name), kFileSize);
    }
    entry.name = name;
    folder.entries.push_back(entry);
  }
  Install4({folder});

  ASSERT_TRUE(Send(PageCommand::kFastCheckRun));
  timers_.Advance(500);
  int32_t result = 0;
  ASSERT_FALSE(Functor()->TakeResult(&result));  // still checking
  Clock::time_point start = Clock::now();
  // The break command releases the step; coming back within 10 seconds shows the worker stops
  // between files and does not read them all.
  EXPECT_TRUE(Send(PageCommand::kAppBreak));  // releases the top step
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(root_->GetSlot(MainState::kTopSlot), nullptr);
  timers_.Advance(5000);
  // After the release no result reaches the page, only the run's first call.
  ASSERT_EQ(window_.Page().Calls().size(), 1u);
  EXPECT_EQ(window_.Page().Calls()[0].name, "FastCheck.Run");
  EXPECT_TRUE(window_.Page().AllOnUiThread());
}

TEST_F(ThreadsQuickCheckStep, ANewCommandReplacesARunningCheck) {
  Install4({{.name = "bin/", .entries = {File4("bin/game.exe", "program")}}});
  ASSERT_TRUE(Send(PageCommand::kFastCheckRun));
  // The second run releases the first step and its worker, so only one result,
  // "FastCheck.OnSuccess", reaches the page.
  ASSERT_TRUE(Send(PageCommand::kFastCheckRun));  // the first step goes, with its worker
  ASSERT_TRUE(WaitForWorker());
  timers_.Advance(500);
  timers_.Advance(5000);
  std::vector<std::string> names;
  for (const PageCall& call : window_.Page().Calls()) names.push_back(call.name);
  EXPECT_EQ(names, (Names{"FastCheck.Run", "FastCheck.Run", "FastCheck.OnSuccess"}));
}

}  // namespace
