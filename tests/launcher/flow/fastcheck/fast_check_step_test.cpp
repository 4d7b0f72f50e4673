/*
 * Runs the quick check of an installed game end to end. A page command builds a FastCheckState in
 * the root's top slot. Its functor checks the files listed in the version file on a worker thread,
 * and the first timer tick after the worker reports tells the page of success or failure. The
 * fixture writes format 4 or format 5 version files over a temporary install, advances manual
 * timers, and waits for the worker with a real-time deadline. The tests cover damaged files, the
 * marked-only mode of format 5, repeated commands, a missing game, and a release that stops the
 * worker between files.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "basic/str_proc.h"
#include "launcher/flow/core/flow_flags.h"
#include "launcher/flow/fastcheck/fast_check_state.h"
#include "launcher/flow/harness/installed_game_fixture.h"
#include "launcher/flow/main/page_commands.h"
#include "launcher/params/app_params.h"
#include "support/game_version_writer.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"
#include "support/wait_until.h"

namespace {

using namespace FlowTest;
using namespace TestSupport;

// Real time allowed for the worker, which reads real files and does not follow the manual timers.
constexpr auto kDeadline = std::chrono::seconds(60);

// An installed game whose format each test picks.
class ThreadsQuickCheckStep : public InstalledGameTest {
 protected:
  void Install4(const std::vector<VersionFolder>& folders) {
    GameContentFormat() = 4;
    dir_.Write("Profiles/game.version", MakeVersion4("1.0", folders));
  }
  void Install5(const std::vector<VersionFolder>& folders) {
    GameContentFormat() = 5;
    // Format 5 version files are signed, here with the demo key, which is why one test skips when
    // the build verifies with another key.
    dir_.Write("Profiles/game.version", MakeVersion5("1.0", folders, GameTest::DemoPrivateKey()));
  }

  // Routes a page command with a one-blank argument through the root and returns HandleCommand's
  // answer.
  bool Send(int id) { return root_->HandleCommand(id, L" "); }
  FastCheckFunctor* Functor() const {
    auto* state = dynamic_cast<FastCheckState*>(root_->GetSlot(MainState::kTopSlot));
    return state ? state->GetFunctor() : nullptr;
  }
  // Waits, with a deadline, until the worker has reported into the functor.
  bool WaitForWorker() {
    FastCheckFunctor* functor = Functor();
    if (!functor) return false;
    int32_t result = 0;
    // Polls in real time rather than advancing the manual timers, since the worker runs on its own
    // thread.
    return WaitUntil([&] { return functor->TakeResult(&result); }, kDeadline);
  }
  // Runs the check to its end: the names of the page calls after "FastCheck.Run", which come
  // on the first tick after the worker's report and never later.
  std::vector<std::string> RunToEnd() {
    EXPECT_TRUE(Send(PageCommand::kFastCheckRun));
    EXPECT_TRUE(WaitForWorker());
    std::vector<std::string> names;
    timers_.Advance(499);
    EXPECT_EQ(window_.Page().Calls().size(), 1u);  // still only "FastCheck.Run"
    // The 500th millisecond brings the tick that reports; the further 5000 show that nothing
    // follows.
    timers_.Advance(1);
    timers_.Advance(5000);
    for (const PageCall& call : window_.Page().Calls()) {
      EXPECT_TRUE(call.args.empty()) << call.name;
      names.push_back(call.name);
    }
    EXPECT_TRUE(window_.Page().AllOnUiThread());
    // If the step is still in the slot, it must have given back its timer after reporting.
    if (FastCheckFunctor* functor = Functor()) {
      EXPECT_FALSE(functor->HoldsTimer());
    }
    return names;
  }

  using Names = std::vector<std::string>;
  const Names kSuccess{"FastCheck.Run", "FastCheck.OnSuccess"};
  const Names kFailure{"FastCheck.Run", "FastCheck.OnFail"};
};

TEST_F(ThreadsQuickCheckStep, GoodGameSucceedsOnTheFirstTick) {
  // A file of 70000 bytes and an empty one cover large and zero-length content.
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
  // Each damage is applied to a fresh install of the same two files, so "contentX" keeps the size
  // of "contents" and only the checksum differs.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared so that each case's names start again from "FastCheck.Run".
    window_.Page().Clear();
    Install4({{.name = "bin/", .entries = {File4("bin/game.exe", "program")}},
              {.name = "data/", .entries = {File4("data/b.pak", "contents")}}});
    params_->game = nullptr;  // load the new version file
    c.damage(dir_);
    EXPECT_EQ(RunToEnd(), kFailure);
  }
}

TEST_F(ThreadsQuickCheckStep, MarkedOnlyModeSkipsUnmarkedFormatFiveEntries) {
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
      VersionEntry unmarked = File5("data/u.pak", "unmarked", 1);
      Install5({{.name = "data/", .entries = {File5("data/m.pak", "marked", 3), unmarked}}});
    } else {
      VersionEntry unmarked = File4("data/u.pak", "unmarked", 1);
      Install4({{.name = "data/", .entries = {File4("data/m.pak", "marked", 3), unmarked}}});
    }
    // Only the unmarked file is damaged, so the outcome shows whether that entry was checked.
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
  // A run while the worker is busy is refused, yet the page still hears "FastCheck.Run", as the
  // expected names show.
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
  // A refused command leaves the top slot empty rather than holding a step that cannot run.
  EXPECT_EQ(root_->GetSlot(MainState::kTopSlot), nullptr);
  // No parameters at all.
  SetAppParams(nullptr);
  EXPECT_FALSE(Send(PageCommand::kFastCheckRun));
  EXPECT_EQ(root_->GetSlot(MainState::kTopSlot), nullptr);
  timers_.Advance(1000);
  EXPECT_TRUE(window_.Page().Calls().empty());
}

TEST_F(ThreadsQuickCheckStep, ReleasingTheStepStopsTheCheckBetweenFiles) {
  // Far more data than is read before the release: a check that went on to the end would
  // read every file. A read sets a file's access time, which starts far in the past here.
  constexpr int kFiles = 1024;
  constexpr uint64_t kFileSize = 64u << 20;
  // The access time is set one second after the epoch and the modification time to now. With the
  // access time older than the modification time, relatime mounts still update it on the next
  // read.
  const timespec longAgo[2] = {{.tv_sec = 1, .tv_nsec = 0}, {.tv_sec = 0, .tv_nsec = UTIME_NOW}};
  auto wasRead = [&](const std::string& relative) {
    struct stat info {};
    return stat((dir_ / relative).c_str(), &info) == 0 && info.st_atim.tv_sec != 1;
  };
  dir_.Write("control", "x");
  // The control file proves that reads move the access time on this file system before the test
  // relies on it.
  ASSERT_EQ(utimensat(AT_FDCWD, (dir_ / "control").c_str(), longAgo, 0), 0);
  ASSERT_EQ(TempDir::Read(dir_ / "control"), "x");
  if (!wasRead("control")) GTEST_SKIP() << "this file system keeps no access times";

  VersionFolder folder{.name = "data/"};
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = std::string("f").append(std::to_string(i));
    dir_.Write("data/" + name, "");
    std::filesystem::resize_file(dir_ / ("data/" + name), kFileSize);  // sparse: no room on disk
  }
  // Every file is an equally long run of zeros, so one entry built from f0 serves all of them with
  // only the name changed.
  VersionEntry entry = Entry4("f0", dir_ / "data/f0");
  for (int i = 0; i < kFiles; ++i) {
    entry.name = std::string("f").append(std::to_string(i));
    // Access times are reset after the entry is built, so only the check's own reads count.
    ASSERT_EQ(utimensat(AT_FDCWD, (dir_ / ("data/" + entry.name)).c_str(), longAgo, 0), 0);
    folder.entries.push_back(entry);
  }
  Install4({folder});

  ASSERT_TRUE(Send(PageCommand::kFastCheckRun));
  // Waits until the check has started reading, not until it ends.
  ASSERT_TRUE(WaitUntil([&] { return wasRead("data/f0"); }, kDeadline));
  int32_t result = 0;
  ASSERT_FALSE(Functor()->TakeResult(&result));  // still checking
  EXPECT_TRUE(Send(PageCommand::kAppBreak));     // releases the top step
  EXPECT_EQ(root_->GetSlot(MainState::kTopSlot), nullptr);
  int read = 0;
  // Counts the files whose access time moved; fewer than all, and never the last, shows the worker
  // stopped.
  for (int i = 0; i < kFiles; ++i) read += wasRead("data/f" + std::to_string(i)) ? 1 : 0;
  EXPECT_LT(read, kFiles);
  EXPECT_FALSE(wasRead("data/f" + std::to_string(kFiles - 1)));
  timers_.Advance(5000);
  ASSERT_EQ(window_.Page().Calls().size(), 1u);
  EXPECT_EQ(window_.Page().Calls()[0].name, "FastCheck.Run");
  EXPECT_TRUE(window_.Page().AllOnUiThread());
}

TEST_F(ThreadsQuickCheckStep, ANewCommandReplacesARunningCheck) {
  Install4({{.name = "bin/", .entries = {File4("bin/game.exe", "program")}}});
  ASSERT_TRUE(Send(PageCommand::kFastCheckRun));
  ASSERT_TRUE(Send(PageCommand::kFastCheckRun));  // the first step goes, with its worker
  ASSERT_TRUE(WaitForWorker());
  timers_.Advance(500);
  timers_.Advance(5000);
  std::vector<std::string> names;
  for (const PageCall& call : window_.Page().Calls()) names.push_back(call.name);
  // The replaced step's "FastCheck.Run" stays in the list, but only the new step reports success.
  EXPECT_EQ(names, (Names{"FastCheck.Run", "FastCheck.Run", "FastCheck.OnSuccess"}));
}

}  // namespace
