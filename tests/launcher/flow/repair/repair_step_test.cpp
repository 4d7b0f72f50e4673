/*
 * Tests the step that copies files from a downloaded image folder over damaged game files. It
 * drives a VersionRepairState container on a fake main window with manual timers. The fixture
 * writes old game files and new image files, then builds a RipPatch whose failure records name the
 * paths to repair. Start creates the functor and installs it as the container's child; the worker
 * thread then works through the records while the test's thread advances timers, so queued page
 * calls arrive on it. HeldLock holds a game file open so the worker has to ask about it, and the
 * test answers through HandleCommand. The tests check file contents, report arguments, the removal
 * of the image and of the unfinished mark, and that releasing the child stops the worker.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "launcher/flow/harness/flow_harness.h"
#include "launcher/flow/main/page_commands.h"
#include "launcher/flow/repair/repair_state.h"
#include "launcher/params/app_params.h"
#include "launcher/transfer/files/disk_space.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

using namespace FlowTest;
using TestSupport::TempDir;
using Names = std::vector<std::string>;

// Real-time bound for every wait, so a worker that hangs fails the test instead of blocking it
// forever.
constexpr auto kDeadline = std::chrono::seconds(60);

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// Disk checker that reports no room for any request, used to make a locked file fail with code 1
// instead of raising a question.
class NoRoom : public IDiskSpaceChecker {
 public:
  bool HasFreeSpace(double) override { return false; }
};
// Factory in the shape SetDiskSpaceCheckerFactory takes; it ignores the path and returns a new
// NoRoom on each call.
Strong<IDiskSpaceChecker> MakeNoRoom(const nstl::wstring&) {
  return Strong<IDiskSpaceChecker>(new NoRoom);
}

// Holds an advisory lock on a file, as another program that uses it would.
class HeldLock {
 public:
  // LOCK_NB makes the constructor fail its expectation at once if the file is already locked,
  // instead of blocking the test.
  explicit HeldLock(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(flock(fd_, LOCK_EX | LOCK_NB), 0);
  }
  ~HeldLock() { Release(); }
  // Closing the descriptor drops the flock; setting it to -1 stops the destructor from closing it
  // a second time after an explicit Release.
  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// A downloaded image below the patches folder, the game root, and the repair step in the
// repair container on a fake window with manual timers. The worker runs on its own thread; the
// test's thread plays the user-interface thread.
class ThreadsRepairStep : public testing::Test {
 protected:
  // The parameters are registered globally before the container is built. Three records are
  // repaired: two 5-byte files with image copies, and a 0-byte file with no image copy, which the
  // success test expects to appear empty in the game root.
  void SetUp() override {
    params_ = new AppParams;
    params_->gameRoot = Wide(dir_ / "game/");
    params_->patchesDir = Wide(dir_ / "patches/");
    SetAppParams(params_.Get());
    site_ = new VersionRepairState(&window_);
    dir_.Write("game/bin/a.dll", "old a");
    dir_.Write("game/data/b.pak", "old b");
    dir_.Write("patches/Image/bin/a.dll", "new a");
    dir_.Write("patches/Image/data/b.pak", "new b");
    dir_.Write("patches/Launcher/launcher.bin", "l");
    patch_ = new RipPatch;
    patch_->failures = new Rip;
    patch_->imagePath = Wide(dir_ / "patches/Image/");
    Add(L"bin/a.dll", 5);
    Add(L"data/b.pak", 5);
    Add(L"data/new/empty.pak", 0);
  }
  // The container is reset first, so the step is released while the parameters and disk checker it
  // may use are still set.
  void TearDown() override {
    site_.Reset();
    SetDiskSpaceCheckerFactory(nullptr);
    SetAppParams(nullptr);
  }

  void Add(const wchar_t* path, uint32_t size) {
    PathRecord record;
    record.path = path;
    record.size = size;
    record.code = 5;
    patch_->failures->records.push_back(record);
  }
  // The repair step with the image, as 6000 builds it after the download.
  bool Start() {
    // CreateRepairFunctor returns null when the patch is null, and Start then returns false
    // without installing a child.
    Strong<RepairFunctor> functor =
        CreateRepairFunctor(new RepairView(&window_), params_.Get(), patch_);
    if (!functor) return false;
    site_->SetChild(new RepairState(functor));
    return functor->Run();
  }
  // Returns null once the child is removed or is not a RepairState, so WaitForQuestion may only be
  // called while the step is installed.
  RepairFunctor* Functor() const {
    auto* state = dynamic_cast<RepairState*>(site_->GetChild());
    return state ? state->GetFunctor() : nullptr;
  }
  RecordingPage& Page() { return window_.Page(); }
  // Ticks until `done` holds, with a deadline on real time.
  template <class Done>
  bool TickUntil(Done done) {
    // Each poll advances the manual timers by one repair tick, which is what delivers the worker's
    // queued page calls on this thread.
    return TestSupport::WaitUntil(done, kDeadline,
                                  [&] { timers_.Advance(RepairFunctor::kTickMs); });
  }
  bool TickUntilCalled(const std::string& name, size_t count = 1) {
    return TickUntil([&] { return Page().CountOf(name) >= count; });
  }
  // Waits (without ticking) until the worker asks about a file.
  bool WaitForQuestion() {
    // No tick is made here, so the question is pending but not yet shown; a following
    // TickUntilCalled delivers it.
    return TestSupport::WaitUntil([&] { return Functor()->IsQuestionWaiting(); }, kDeadline);
  }
  // Returns an empty vector when there is no call at that index, so a comparison fails rather than
  // reading past the end.
  std::vector<std::string> Args(const std::string& name, size_t index = 0) {
    std::vector<PageCall> calls = Page().CallsNamed(name);
    return index < calls.size() ? calls[index].args : std::vector<std::string>{};
  }

  // Declared first, so it is destroyed last, after every member that may still use its files.
  TempDir dir_;
  ManualTimers timers_;
  FakeMainWindow window_;
  Strong<AppParams> params_;
  Strong<VersionRepairState> site_;
  Strong<RipPatch> patch_;
};

TEST_F(ThreadsRepairStep, TheImagesFilesReplaceTheDamagedOnes) {
  ASSERT_TRUE(Start());
  EXPECT_EQ(Page().Calls().front().name, "Repair.OnApply");
  ASSERT_TRUE(TickUntilCalled("Repair.OnSuccess"));
  // Five more seconds of ticks check that nothing is queued after the report.
  timers_.Advance(5000);
  EXPECT_EQ(Page().Calls().back().name, "Repair.OnSuccess") << "nothing after the report";
  EXPECT_EQ(TempDir::Read(dir_ / "game/bin/a.dll"), "new a");
  EXPECT_EQ(TempDir::Read(dir_ / "game/data/b.pak"), "new b");
  EXPECT_TRUE(Exists(dir_ / "game/data/new/empty.pak"));
  EXPECT_FALSE(Exists(dir_ / "patches/Image")) << "the image goes after the repair";
  EXPECT_FALSE(Exists(dir_ / "patches/Launcher"));
  // Each record is reported as four values: path, size, a code that is 0 once repaired, and its
  // index.
  EXPECT_EQ(Args("Repair.OnSuccess"),
            (std::vector<std::string>{"bin/a.dll", "5", "0", "0", "data/b.pak", "5", "0", "1",
                                      "data/new/empty.pak", "0", "0", "2"}));
  std::vector<PageCall> progress = Page().CallsNamed("Repair.OnProgress");
  ASSERT_FALSE(progress.empty());
  // 66 is 2 of 3 records as a truncated percent (200 / 3); the success report follows without a
  // progress of 100.
  EXPECT_EQ(progress.back().args, std::vector<std::string>{"66"});
  EXPECT_TRUE(Page().AllOnUiThread());
}

TEST_F(ThreadsRepairStep, ALockedFileIsAskedAboutUntilThePageRetriesWithSuccess) {
  HeldLock lock(dir_ / "game/data/b.pak");
  ASSERT_TRUE(Start());
  ASSERT_TRUE(WaitForQuestion());
  ASSERT_TRUE(TickUntilCalled("Repair.OnLockedFile"));
  EXPECT_EQ(
      Args("Repair.OnLockedFile"),
      (std::vector<std::string>{dir_ / "patches/Image/data/b.pak", dir_ / "game/data/b.pak"}));
  timers_.Advance(5000);
  EXPECT_EQ(Page().CountOf("Repair.OnLockedFile"), 1u) << "each question is shown once";

  // Still locked: the retry asks again.
  EXPECT_TRUE(site_->HandleCommand(PageCommand::kRepairElockRetry, L" "));
  ASSERT_TRUE(TickUntilCalled("Repair.OnLockedFile", 2));
  // The worker must be waiting again before the lock is released, so the next retry answers a
  // pending question.
  ASSERT_TRUE(WaitForQuestion());
  lock.Release();
  EXPECT_TRUE(site_->HandleCommand(PageCommand::kRepairElockRetry, L" "));
  ASSERT_TRUE(TickUntilCalled("Repair.OnSuccess"));
  EXPECT_EQ(TempDir::Read(dir_ / "game/data/b.pak"), "new b");
  EXPECT_EQ(Page().CountOf("Repair.OnLockedFile"), 2u);

  // Answers without a question change nothing and are still taken.
  EXPECT_TRUE(site_->HandleCommand(PageCommand::kRepairElockRetry, L" "));
  EXPECT_TRUE(site_->HandleCommand(PageCommand::kRepairElockAbort, L" "));
  // kAppBreak is not taken by the container at this point.
  EXPECT_FALSE(site_->HandleCommand(PageCommand::kAppBreak, L" "));
}

TEST_F(ThreadsRepairStep, GivingUpOnALockedFileFailsWithCode2) {
  HeldLock lock(dir_ / "game/bin/a.dll");
  ASSERT_TRUE(Start());
  ASSERT_TRUE(WaitForQuestion());
  EXPECT_TRUE(site_->HandleCommand(PageCommand::kRepairElockAbort, L" "));
  ASSERT_TRUE(TickUntilCalled("Repair.OnFail"));
  // Only that file stays failed: the records after it are still repaired.
  EXPECT_EQ(Args("Repair.OnFail"),
            (std::vector<std::string>{"2", "bin/a.dll", "5", "5", "0", "data/b.pak", "5", "0", "1",
                                      "data/new/empty.pak", "0", "0", "2"}));
  EXPECT_EQ(TempDir::Read(dir_ / "game/bin/a.dll"), "old a");
  EXPECT_EQ(TempDir::Read(dir_ / "game/data/b.pak"), "new b");
  EXPECT_FALSE(Exists(dir_ / "patches/Image"));
}

TEST_F(ThreadsRepairStep, NoRoomForALockedFileFailsWithCode1) {
  SetDiskSpaceCheckerFactory(&MakeNoRoom);
  HeldLock lock(dir_ / "game/bin/a.dll");
  ASSERT_TRUE(Start());
  ASSERT_TRUE(TickUntilCalled("Repair.OnFail"));
  // With no room the worker fails with code 1 without ever showing a question.
  EXPECT_EQ(Args("Repair.OnFail")[0], "1");
  EXPECT_EQ(Page().CountOf("Repair.OnLockedFile"), 0u);
}

TEST_F(ThreadsRepairStep, ReleasingTheStepWhileAQuestionWaitsStopsTheWorker) {
  HeldLock lock(dir_ / "game/bin/a.dll");
  ASSERT_TRUE(Start());
  ASSERT_TRUE(WaitForQuestion());
  ASSERT_TRUE(TickUntilCalled("Repair.OnLockedFile"));
  size_t calls = Page().Calls().size();
  // Because the release waits for the worker, the image removal and the later silence can be
  // checked at once.
  site_->SetChild(nullptr);  // returns only once the worker has ended
  EXPECT_FALSE(Exists(dir_ / "patches/Image"));
  timers_.Advance(5000);
  EXPECT_EQ(Page().Calls().size(), calls) << "a released step reports nothing";
  EXPECT_EQ(TempDir::Read(dir_ / "game/bin/a.dll"), "old a");
}

TEST_F(ThreadsRepairStep, ReleasingTheStepMidWorkIsSafe) {
  // Many records, released at once: the worker stops between files and is joined.
  for (int i = 0; i < 200; ++i) {
    std::string name = "data/f" + std::to_string(i) + ".pak";
    dir_.Write("patches/Image/" + name, "x");
    Add(Wide(name).c_str(), 1);
  }
  ASSERT_TRUE(Start());
  site_->SetChild(nullptr);
  timers_.Advance(5000);
  // The worker may have copied some files before it stopped; only the absence of any report is
  // checked.
  EXPECT_EQ(Page().CountOf("Repair.OnSuccess") + Page().CountOf("Repair.OnFail"), 0u);
}

// The repair's report, success or failure, ends the repair and takes its mark away; a repair
// released before it reported (the player cancelled, the launcher went) leaves it.
TEST_F(ThreadsRepairStep, TheReportEndsTheUnfinishedRepair) {
  struct Case {
    const char* what;
    bool lockFirstFile;  // and give up on it
    bool releaseAtOnce;
    bool markStays;
  };
  // The mark is kept only when the step is released before it reports.
  const Case cases[] = {
      {"repaired", false, false, false},
      {"failed", true, false, false},
      {"released before its report", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round writes the mark and the image files again, because the previous round's repair
    // removed them.
    dir_.Write("patches/repair.unfinished", "");
    dir_.Write("patches/Image/bin/a.dll", "new a");
    dir_.Write("patches/Image/data/b.pak", "new b");
    Page().Clear();
    std::unique_ptr<HeldLock> lock;
    if (c.lockFirstFile) lock = std::make_unique<HeldLock>(dir_ / "game/bin/a.dll");
    ASSERT_TRUE(Start());
    if (c.lockFirstFile) {
      ASSERT_TRUE(WaitForQuestion());
    }
    if (c.releaseAtOnce) {
      site_->SetChild(nullptr);
    } else {
      // Aborting the question on the locked first file leads to the failure report.
      if (c.lockFirstFile) site_->HandleCommand(PageCommand::kRepairElockAbort, L" ");
      ASSERT_TRUE(TickUntil([&] {
        return Page().CountOf("Repair.OnSuccess") + Page().CountOf("Repair.OnFail") > 0;
      }));
    }
    EXPECT_EQ(Exists(dir_ / "patches/repair.unfinished"), c.markStays);
    // Releases the step before the next round; the lock is dropped when the unique_ptr goes out of
    // scope after this.
    site_->SetChild(nullptr);
  }
}

TEST_F(ThreadsRepairStep, WithoutAFinishedDownloadThereIsNoRepair) {
  // With no download result, kRipApply is refused, no child is installed and the page sees
  // nothing.
  EXPECT_FALSE(site_->HandleCommand(PageCommand::kRipApply, L" "));
  EXPECT_EQ(site_->GetChild(), nullptr);
  EXPECT_TRUE(Page().Calls().empty());
  EXPECT_EQ(CreateRepairFunctor(new RepairView(&window_), params_.Get(), nullptr), nullptr);
}

}  // namespace
