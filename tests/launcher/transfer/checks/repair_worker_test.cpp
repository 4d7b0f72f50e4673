#include "launcher/transfer/checks/repair_worker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "basic/str_proc.h"
#include "gamebase/game_version.h"
#include "launcher/params/app_params.h"
#include "launcher/transfer/files/disk_space.h"
#include "support/temp_dir.h"
#include "support/wide_text.h"

namespace {

using namespace TestSupport;

constexpr auto kDeadline = std::chrono::seconds(60);

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// The repair step's side of the worker: reports recorded under a lock, the locked-file
// question answered through a LockedFileQuestion as the page's commands would.
class RecordingRepairer : public IRepairer {
 public:
  explicit RecordingRepairer(std::string root) : root_(std::move(root)) {}

  nstl::wstring GetRoot() override { return Wide(root_); }
  void OnProgress(uint8_t percent) override {
    std::lock_guard<std::mutex> guard(lock_);
    progress_.push_back(percent);
  }
  void OnSuccess() override { Report(0); }
  void OnFail(int code) override { Report(code); }
  int OnLockedFile(const nstl::wstring& from, const nstl::wstring& to) override {
    if (!question.Pose()) return LockedFileQuestion::kGiveUp;
    {
      std::lock_guard<std::mutex> guard(lock_);
      questions_.push_back({Utf8(from), Utf8(to)});
      changed_.notify_all();
    }
    return question.Wait();
  }

  bool WaitForReport() {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, kDeadline, [this] { return reported_; });
  }
  // Waits until the worker has asked `count` questions in all.
  bool WaitForQuestions(size_t count) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, kDeadline, [&] { return questions_.size() >= count; });
  }
  int Code() {
    std::lock_guard<std::mutex> guard(lock_);
    return reported_ ? code_ : -1;
  }
  std::vector<int> Progress() {
    std::lock_guard<std::mutex> guard(lock_);
    return progress_;
  }
  std::vector<std::pair<std::string, std::string>> Questions() {
    std::lock_guard<std::mutex> guard(lock_);
    return questions_;
  }

  LockedFileQuestion question;

 private:
  void Report(int code) {
    std::lock_guard<std::mutex> guard(lock_);
    reported_ = true;
    code_ = code;
    changed_.notify_all();
  }

  std::string root_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<int> progress_;
  std::vector<std::pair<std::string, std::string>> questions_;
  bool reported_ = false;
  int code_ = -1;
};

// Holds an advisory lock on a file, as a running program would.
class FileLock {
 public:
  explicit FileLock(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    locked_ = fd_ >= 0 && flock(fd_, LOCK_EX) == 0;
  }
  ~FileLock() { Release(); }
  bool Locked() const { return locked_; }
  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  bool locked_ = false;
};

class ThreadsRepair : public ::testing::Test {
 protected:
  void SetUp() override {
    params_ = new AppParams;
    SetAppParams(params_.Get());
    dir_.Write("patches/Launcher/Launcher.exe", "old launcher download");
    Use(dir_);
  }
  void TearDown() override { SetAppParams(nullptr); }

  // Repairs below `folder` ("patches/", "game/") from now on, with no failed file yet.
  void Use(const TempDir& folder) {
    folder_ = &folder;
    params_->patchesDir = Wide(folder / "patches/");
    patch_ = new RipPatch;
    patch_->failures = new Rip;
    patch_->imagePath = Wide(folder / "patches/Full Image");
  }
  std::string Game(const std::string& relative) const { return *folder_ / ("game/" + relative); }
  // A failed file: its fresh copy in the image, its record in the Rip.
  void Fail(const std::string& path, const std::string& fresh) {
    if (!fresh.empty()) folder_->Write("patches/Full Image/" + path, fresh);
    Record(path, uint32_t(fresh.size()));
  }
  // A failed file's record alone.
  void Record(const std::string& path, uint32_t size) {
    PathRecord record;
    record.path = Wide(path);
    record.size = size;
    record.code = 5;
    patch_->failures->records.push_back(record);
  }
  int32_t CodeOf(size_t index) const { return patch_->failures->records[index].code; }
  // `relative` below the game folder in use by another program, which holds its lock, and
  // failed with `fresh` as its fresh copy.
  void HeldAndFailed(const std::string& relative, const std::string& fresh) {
    dir_.Write("game/" + relative, "in use");
    Fail(relative, fresh);
    held_ = std::make_unique<FileLock>(Game(relative));
    ASSERT_TRUE(held_->Locked());
  }
  // Starts a repair and waits for its first question; the running worker, or null.
  Strong<RepairThread> StartUntilAsked(RecordingRepairer* repairer) {
    Strong<RepairThread> worker(new RepairThread(repairer, patch_.Get(), &repairer->question));
    EXPECT_TRUE(worker->Start());
    EXPECT_TRUE(repairer->WaitForQuestions(1));
    return repairer->Questions().empty() ? nullptr : worker;
  }
  // Runs a repair without questions to its report; the worker has ended on return.
  testing::AssertionResult RepairToTheEnd(RecordingRepairer* repairer) {
    Strong<RepairThread> worker(new RepairThread(repairer, patch_.Get(), &repairer->question));
    if (!worker->Start()) return testing::AssertionFailure() << "the worker did not start";
    if (!repairer->WaitForReport()) return testing::AssertionFailure() << "no report";
    return testing::AssertionSuccess();
  }

  TempDir dir_;
  const TempDir* folder_ = nullptr;
  std::unique_ptr<FileLock> held_;
  Strong<AppParams> params_;
  Strong<RipPatch> patch_;
};

TEST_F(ThreadsRepair, MovesFreshFilesIntoPlaceAndRemovesTheDownloads) {
  dir_.Write("game/bin/a.dll", "damaged");
  ASSERT_EQ(chmod(Game("bin/a.dll").c_str(), 0444), 0);
  dir_.Write("game/data/empty.log", "should become empty");
  Fail("bin/a.dll", "fresh a");
  Fail("data/new/b.pak", "fresh b");  // its folders do not exist yet
  Fail("data/empty.log", "");
  Fail("c.txt", "fresh c");
  // Copies left by a repair that was killed: those beside the files repaired go.
  dir_.Write("game/bin/.repairAb3xY9", "partial copy");
  dir_.Write("game/other/.repairAb3xY9", "not a folder the repair writes");
  RecordingRepairer repairer(dir_ / "game/");
  Strong<RepairThread> worker(new RepairThread(&repairer, patch_.Get(), &repairer.question));
  ASSERT_TRUE(worker->Start());
  EXPECT_FALSE(worker->Start());
  ASSERT_TRUE(repairer.WaitForReport());
  worker = nullptr;
  EXPECT_EQ(repairer.Code(), 0);
  EXPECT_EQ(TempDir::Read(Game("bin/a.dll")), "fresh a");
  EXPECT_EQ(TempDir::Read(Game("data/new/b.pak")), "fresh b");
  EXPECT_TRUE(Exists(Game("data/empty.log")));
  EXPECT_EQ(TempDir::Read(Game("data/empty.log")), "");
  EXPECT_EQ(TempDir::Read(Game("c.txt")), "fresh c");
  EXPECT_FALSE(Exists(Game("bin/.repairAb3xY9")));
  EXPECT_TRUE(Exists(Game("other/.repairAb3xY9")));
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(CodeOf(i), 0) << i;
  EXPECT_EQ(repairer.Progress(), (std::vector<int>{0, 25, 50, 75}));
  EXPECT_TRUE(repairer.Questions().empty());
  EXPECT_FALSE(Exists(dir_ / "patches/Full Image"));
  EXPECT_FALSE(Exists(dir_ / "patches/Launcher"));
  EXPECT_TRUE(Exists(dir_ / "patches"));
}

TEST_F(ThreadsRepair, ALockedFileIsAskedAboutAndRetried) {
  ASSERT_NO_FATAL_FAILURE(HeldAndFailed("bin/a.dll", "fresh a"));
  EXPECT_TRUE(IsFileLocked(nstl::string(Game("bin/a.dll").c_str())));
  RecordingRepairer repairer(dir_ / "game");
  Strong<RepairThread> worker = StartUntilAsked(&repairer);
  ASSERT_TRUE(worker);

  // Retry while the file is still locked: the worker asks again.
  EXPECT_TRUE(repairer.question.Answer(LockedFileQuestion::kRetry));
  ASSERT_TRUE(repairer.WaitForQuestions(2));
  held_->Release();
  EXPECT_TRUE(repairer.question.Answer(LockedFileQuestion::kRetry));
  ASSERT_TRUE(repairer.WaitForReport());
  worker = nullptr;

  EXPECT_EQ(repairer.Code(), 0);
  EXPECT_EQ(TempDir::Read(Game("bin/a.dll")), "fresh a");
  EXPECT_EQ(CodeOf(0), 0);
  std::vector<std::pair<std::string, std::string>> questions = repairer.Questions();
  ASSERT_EQ(questions.size(), 2u);
  EXPECT_EQ(questions[0].first, dir_ / "patches/Full Image/bin/a.dll");
  EXPECT_EQ(questions[0].second, Game("bin/a.dll"));
  EXPECT_FALSE(repairer.question.Answer(LockedFileQuestion::kRetry));  // none waits
}

TEST_F(ThreadsRepair, GivingUpOnALockedFileFailsWithCode3AndPlacesTheOthers) {
  ASSERT_NO_FATAL_FAILURE(HeldAndFailed("a.dll", "fresh a"));
  Fail("b.dll", "fresh b");
  RecordingRepairer repairer(dir_ / "game");
  Strong<RepairThread> worker = StartUntilAsked(&repairer);
  ASSERT_TRUE(worker);
  EXPECT_TRUE(repairer.question.Answer(LockedFileQuestion::kGiveUp));
  ASSERT_TRUE(repairer.WaitForReport());
  worker = nullptr;
  EXPECT_EQ(repairer.Code(), RepairThread::kGivenUp);
  EXPECT_EQ(TempDir::Read(Game("a.dll")), "in use");
  EXPECT_EQ(CodeOf(0), 5);
  EXPECT_EQ(CodeOf(1), 0);  // giving up on one file skips no other
  EXPECT_EQ(TempDir::Read(Game("b.dll")), "fresh b");
  EXPECT_FALSE(Exists(dir_ / "patches/Full Image"));  // removed however the repair ended
  EXPECT_FALSE(Exists(dir_ / "patches/Launcher"));
}

// What stands at a game file's place other than a file: a link is replaced by the file and
// what it points to is never written, truncated or re-moded; an empty folder is replaced; a
// folder with content fails its own record, without a question, and the next record is placed.
TEST_F(ThreadsRepair, WhatStandsInAFilesPlace) {
  enum Kind { kLinkToFile, kLinkToFolder, kEmptyFolder, kFullFolder };
  struct Case {
    const char* name;
    Kind kind;
    std::string fresh;  // "" for a record of size 0
    int code;
  };
  const Case cases[] = {
      {"a link to an outside file, size 0", kLinkToFile, "", 0},
      {"a link to an outside file", kLinkToFile, "fresh", 0},
      {"a link to an outside folder", kLinkToFolder, "fresh", 0},
      {"an empty folder, size 0", kEmptyFolder, "", 0},
      {"an empty folder", kEmptyFolder, "fresh", 0},
      {"a folder with content", kFullFolder, "fresh", RepairThread::kFolderInTheWay},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Use(dir);
    std::string outside = dir.Write("outside/file.txt", "outside");
    ASSERT_EQ(chmod(outside.c_str(), 0444), 0);
    std::string target = dir / "game/bin/a.dll";
    std::filesystem::create_directories(dir / "game/bin");
    if (c.kind == kLinkToFile || c.kind == kLinkToFolder) {
      std::string to = c.kind == kLinkToFile ? outside : dir / "outside";
      ASSERT_EQ(symlink(to.c_str(), target.c_str()), 0);
    }
    if (c.kind == kEmptyFolder) std::filesystem::create_directories(target);
    if (c.kind == kFullFolder) dir.Write("game/bin/a.dll/inside.txt", "player's");
    Fail("bin/a.dll", c.fresh);
    Fail("bin/b.dll", "fresh b");

    RecordingRepairer repairer(dir / "game");
    ASSERT_TRUE(RepairToTheEnd(&repairer));

    EXPECT_EQ(repairer.Code(), c.code);
    EXPECT_TRUE(repairer.Questions().empty());
    EXPECT_EQ(TempDir::Read(outside), "outside");
    struct stat info;
    ASSERT_EQ(stat(outside.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0444u);
    EXPECT_EQ(TempDir::Read(dir / "game/bin/b.dll"), "fresh b");
    EXPECT_EQ(CodeOf(1), 0);
    ASSERT_EQ(lstat(target.c_str(), &info), 0);
    if (c.kind == kFullFolder) {
      EXPECT_EQ(TempDir::Read(target + "/inside.txt"), "player's");
      EXPECT_EQ(CodeOf(0), 5);
    } else {
      EXPECT_TRUE(S_ISREG(info.st_mode));
      EXPECT_EQ(TempDir::Read(target), c.fresh);
      EXPECT_EQ(CodeOf(0), 0);
    }
  }
}

TEST_F(ThreadsRepair, ReleasingTheWorkerWakesAWaitingQuestion) {
  ASSERT_NO_FATAL_FAILURE(HeldAndFailed("a.dll", "fresh a"));
  RecordingRepairer repairer(dir_ / "game");
  Strong<RepairThread> worker = StartUntilAsked(&repairer);
  ASSERT_TRUE(worker);
  worker->SetPaused(true);
  worker = nullptr;                // returns only once the worker has ended
  EXPECT_EQ(repairer.Code(), -1);  // a stopped worker reports nothing
  EXPECT_EQ(TempDir::Read(Game("a.dll")), "in use");
  EXPECT_FALSE(repairer.question.Pose());  // closed for good
}

// A program whose bytes are right and whose run bit is missing gets the bit in place: the image
// has no copy of it. A file the image lacks is told as missing from the download at once, never
// asked about as a file in use, and the other files are still placed.
TEST_F(ThreadsRepair, RunBitsAreSetInPlaceAndAFileTheImageLacksIsNoFileInUse) {
  dir_.Write("game/bin/OBgame.exe", "#!/bin/sh\n");
  ASSERT_EQ(chmod(Game("bin/OBgame.exe").c_str(), 0644), 0);
  PathRecord runBit;
  runBit.path = Wide("bin/OBgame.exe");
  runBit.size = 10;
  runBit.code = Game::kCheckRunBitMissing;
  patch_->failures->records.push_back(runBit);
  Record("data/lacking.pak", 20);  // nothing in the image
  Fail("data/b.pak", "fresh b");
  RecordingRepairer repairer(dir_ / "game");
  ASSERT_TRUE(RepairToTheEnd(&repairer));
  EXPECT_EQ(repairer.Code(), RepairThread::kMissingFromImage);
  EXPECT_TRUE(repairer.Questions().empty());
  struct stat info;
  ASSERT_EQ(stat(Game("bin/OBgame.exe").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  EXPECT_EQ(TempDir::Read(Game("bin/OBgame.exe")), "#!/bin/sh\n");
  EXPECT_EQ(CodeOf(0), 0);
  EXPECT_EQ(CodeOf(1), 5);
  EXPECT_EQ(CodeOf(2), 0);
  EXPECT_EQ(TempDir::Read(Game("data/b.pak")), "fresh b");
}

struct FullDisk : IDiskSpaceChecker {
  bool HasFreeSpace(double bytes) override {
    asked.store(bytes);
    return false;
  }
  static inline std::atomic<double> asked{0};
};

Strong<IDiskSpaceChecker> MakeFullDisk(const nstl::wstring&) {
  return Strong<IDiskSpaceChecker>(new FullDisk);
}

TEST_F(ThreadsRepair, NoRoomForTwiceTheFileFailsWithCode2) {
  ASSERT_NO_FATAL_FAILURE(HeldAndFailed("a.dll", "fresh a"));
  DiskSpaceCheckerFactory previous = SetDiskSpaceCheckerFactory(MakeFullDisk);
  RecordingRepairer repairer(dir_ / "game");
  const testing::AssertionResult ended = RepairToTheEnd(&repairer);
  SetDiskSpaceCheckerFactory(previous);
  ASSERT_TRUE(ended);
  EXPECT_EQ(repairer.Code(), RepairThread::kNoDiskSpace);
  EXPECT_EQ(FullDisk::asked.load(), 14.0);  // twice the size of "fresh a"
  EXPECT_TRUE(repairer.Questions().empty());
}

TEST_F(ThreadsRepair, PathsThatLeaveTheGameFolderAreRefused) {
  dir_.Write("patches/evil.txt", "outside");
  for (const char* path : {"../evil.txt", "/etc/evil.txt", "bin/../../evil.txt", "c:evil.txt"}) {
    SCOPED_TRACE(path);
    patch_->failures->records.clear();
    Record(path, 7);
    RecordingRepairer repairer(dir_ / "game");
    ASSERT_TRUE(RepairToTheEnd(&repairer));
    EXPECT_EQ(repairer.Code(), RepairThread::kGivenUp);
    EXPECT_EQ(CodeOf(0), 5);
    EXPECT_FALSE(Exists(dir_ / "evil.txt"));
  }
}

TEST(LockedFiles, AFileIsLockedWhileSomeoneHoldsItsLock) {
  TempDir dir;
  std::string path = dir.Write("a.bin", "x");
  nstl::string name(path.c_str());
  EXPECT_FALSE(IsFileLocked(name));
  EXPECT_FALSE(IsFileLocked(nstl::string((dir / "missing").c_str())));
  {
    FileLock lock(path);
    ASSERT_TRUE(lock.Locked());
    EXPECT_TRUE(IsFileLocked(name));
  }
  EXPECT_FALSE(IsFileLocked(name));
  EXPECT_TRUE(IsFileLocked(nstl::string(dir.Path().c_str())));  // a folder cannot be written
}

}  // namespace
