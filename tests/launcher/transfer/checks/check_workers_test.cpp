/*
 * Runs the launcher's check workers against real files in a temporary game tree. FullCheckThread
 * compares every version entry's size and checksum and confirms the full version on a clean pass.
 * FastCheckThread gives a single yes or no. CheckAttributesThread clears read-only bits and
 * restores run bits. GameModulesInMaps picks the game's loaded modules out of a maps listing.
 * GameTree writes the files, builds a format-4 version file from them and publishes an AppParams
 * whose fullVersionConfirmed flag the workers read and write. RecordingChecker receives the
 * reports, which come from worker threads, so every field it keeps sits behind one mutex and the
 * test waits on its condition variable.
 */
#include "launcher/transfer/checks/check_workers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "basic/str_proc.h"
#include "gamebase/game_version.h"
#include "launcher/params/app_params.h"
#include "support/game_version_writer.h"
#include "support/temp_dir.h"
#include "support/warnings.h"
#include "support/wide_text.h"

namespace {

using namespace TestSupport;

// A generous bound for every wait, so a worker that never reports fails the test instead of
// hanging it.
constexpr auto kDeadline = std::chrono::seconds(60);

// Records what a worker reports, from whichever threads it reports on.
class RecordingChecker : public IChecker {
 public:
  using Record = std::tuple<std::string, uint32_t, int32_t>;

  // Each callback notifies under the lock, so a waiter cannot miss a report that arrives between
  // checking its predicate and sleeping.
  void OnProgress(int percent) override {
    std::lock_guard<std::mutex> guard(lock_);
    progress_.push_back(percent);
    progressed_.notify_all();
  }
  void OnSuccess() override {
    std::lock_guard<std::mutex> guard(lock_);
    ++successes_;
    progressed_.notify_all();
  }
  // Records and paths pile up over every call, while hadRip_ and launcherFileFailed_ keep only the
  // last Rip. The set ignores the order of reports and the vector keeps it, which
  // FaultsComeBySizeClassThenInFileOrder depends on.
  void OnFail(Rip* rip) override {
    std::lock_guard<std::mutex> guard(lock_);
    ++failures_;
    hadRip_ = rip != nullptr;
    if (rip) {
      launcherFileFailed_ = rip->launcherFileFailed;
      for (const PathRecord& record : rip->records) {
        records_.insert({Utf8(record.path), record.size, record.code});
        paths_.push_back(Utf8(record.path));
      }
    }
    progressed_.notify_all();
  }

  // Waits for the one report; false when none came in time.
  bool WaitForReport() {
    std::unique_lock<std::mutex> guard(lock_);
    // wait_for with a predicate checks it again after each wakeup and returns its last value. The
    // result is true as soon as any success or failure is counted, and false only once kDeadline
    // has passed with none.
    return progressed_.wait_for(guard, kDeadline, [this] { return successes_ + failures_ > 0; });
  }
  bool WaitForProgress() {
    std::unique_lock<std::mutex> guard(lock_);
    return progressed_.wait_for(guard, kDeadline, [this] { return !progress_.empty(); });
  }

  int Successes() {
    std::lock_guard<std::mutex> guard(lock_);
    return successes_;
  }
  int Failures() {
    std::lock_guard<std::mutex> guard(lock_);
    return failures_;
  }
  bool HadRip() {
    std::lock_guard<std::mutex> guard(lock_);
    return hadRip_;
  }
  std::vector<int> Progress() {
    std::lock_guard<std::mutex> guard(lock_);
    return progress_;
  }
  std::set<Record> Records() {
    std::lock_guard<std::mutex> guard(lock_);
    return records_;
  }
  // The faulty paths in the order they were reported.
  std::vector<std::string> Paths() {
    std::lock_guard<std::mutex> guard(lock_);
    return paths_;
  }
  int LauncherFileFailed() {
    std::lock_guard<std::mutex> guard(lock_);
    return launcherFileFailed_;
  }

 protected:
  std::mutex lock_;
  std::condition_variable progressed_;
  std::vector<int> progress_;
  std::set<Record> records_;
  std::vector<std::string> paths_;
  int successes_ = 0;
  int failures_ = 0;
  // -1 means that no Rip has arrived yet, so it cannot be mistaken for the 0 or 1 a worker
  // reports.
  int launcherFileFailed_ = -1;
  bool hadRip_ = false;
};

// An installed game below a temporary root, published through AppParams.
class GameTree : public ::testing::Test {
 protected:
  // fullVersionConfirmed starts false in every test, so any true value seen later was set by the
  // test or by a worker. SetAppParams makes this object the one the workers consult.
  void SetUp() override {
    params_ = new AppParams;
    params_->gameRoot = Wide(Root());
    params_->fullVersionConfirmed->SetBool(false);
    SetAppParams(params_.Get());
  }
  // Attribute tests switch GameContentFormat() to 4. It is reset to 5 here because the setting
  // outlives the test.
  void TearDown() override {
    SetAppParams(nullptr);
    GameContentFormat() = 5;
  }

  std::string Root() const { return dir_.Path() + "/"; }
  VersionEntry File(const std::string& relative, const std::string& content, uint8_t flags = 3) {
    dir_.Write(relative, content);
    // The entry name is everything after the first '/', so "bin/a.exe" becomes "a.exe" in folder
    // "bin/". Without a '/', find gives npos, npos + 1 wraps to 0 and the whole name is used.
    return Entry4(relative.substr(relative.find('/') + 1), dir_ / relative, flags);
  }
  // A file of `size` zero bytes that takes no room on disk.
  VersionEntry Sparse(const std::string& relative, uint64_t size) {
    dir_.Write(relative, "");
    // resize_file pads the empty file with zero bytes up to size, which gives a large file at no
    // cost to write.
    std::filesystem::resize_file(dir_ / relative, size);
    return Entry4(relative.substr(relative.find('/') + 1), dir_ / relative);
  }
  Strong<Game::IGameVersion> Load(const std::vector<VersionFolder>& folders) {
    // Each call overwrites Profiles/game.version, but an already loaded version object stays
    // usable, so a test can load two versions in turn.
    dir_.Write("Profiles/game.version", MakeVersion4("1", folders));
    return Game::LoadGameVersion4(Root().c_str(), "Profiles/game.version", 0);
  }
  bool Confirmed() { return params_->fullVersionConfirmed->Value().AsBool(); }

  TempDir dir_;
  Strong<AppParams> params_;
};

using ThreadsFullCheck = GameTree;

TEST_F(ThreadsFullCheck, ReportsEveryFaultWithItsCode) {
  VersionEntry good = File("bin/a.exe", "program");
  VersionEntry wrongSize = File("bin/b.dll", "library");
  wrongSize.size = 3;
  VersionEntry wrongCrc = File("bin/c.dll", "library");
  wrongCrc.crc ^= 1;
  VersionEntry big = Sparse("data/big.pak", 5u << 20);  // a larger size class
  VersionEntry bigWrong = Sparse("data/huge.pak", 20u << 20);
  bigWrong.crc ^= 1;
  VersionEntry missing{.name = "gone.txt", .size = 9};
  Strong<Game::IGameVersion> game = Load({{.name = "bin/", .entries = {good, wrongSize, wrongCrc}},
                                          {.name = "data\\", .entries = {big, bigWrong}},
                                          {.name = "/nope/", .entries = {missing}}});
  ASSERT_TRUE(game);
  // Set to true so that the later false shows that a failed full check clears an earlier
  // confirmation.
  params_->fullVersionConfirmed->SetBool(true);

  RecordingChecker checker;
  Strong<FullCheckThread> worker(new FullCheckThread(game.Get(), &checker, false));
  ASSERT_TRUE(worker->Start(Wide(dir_.Path())));
  EXPECT_FALSE(worker->Start(Wide(dir_.Path())));  // no restart
  ASSERT_TRUE(checker.WaitForReport());
  // Writes the worker's verdict into AppParams; after this failed run, Confirmed() reads false.
  worker->PublishFullVersionConfirmed();

  EXPECT_EQ(checker.Failures(), 1);
  EXPECT_EQ(checker.Successes(), 0);
  std::set<RecordingChecker::Record> expected = {
      {"bin/b.dll", 3, Game::kCheckSizeMismatch},
      {"bin/c.dll", wrongCrc.size, Game::kCheckChecksumMismatch},
      {"data\\huge.pak", 20u << 20, Game::kCheckChecksumMismatch},
      {"nope/gone.txt", 9, Game::kCheckCannotOpen},  // the leading separator is dropped
  };
  EXPECT_EQ(checker.Records(), expected);
  // 0 here means a Rip did arrive, but none of the faulty files was mapped by the launcher.
  EXPECT_EQ(checker.LauncherFileFailed(), 0);
  std::vector<int> progress = checker.Progress();
  // There is one progress report per entry, including the missing one: six entries give six
  // reports, the largest being 100.
  EXPECT_EQ(progress.size(), 6u);
  EXPECT_EQ(*std::max_element(progress.begin(), progress.end()), 100);
  EXPECT_FALSE(Confirmed());
}

TEST_F(ThreadsFullCheck, FaultsComeBySizeClassThenInFileOrder) {
  // The files are checked largest first, yet the report keeps the order of the size classes
  // (smallest first) and, within a class, the order of the version file.
  std::vector<VersionEntry> entries = {Sparse("data/d.pak", 17u << 20), File("data/a.txt", "a"),
                                       Sparse("data/c.pak", 5u << 20), File("data/b.txt", "b"),
                                       Sparse("data/e.pak", 6u << 20)};
  // Every entry is made faulty, so all five appear in the report and their order can be checked.
  for (VersionEntry& entry : entries) entry.crc ^= 1;
  Strong<Game::IGameVersion> game = Load({{.name = "data/", .entries = entries}});
  ASSERT_TRUE(game);
  RecordingChecker checker;
  Strong<FullCheckThread> worker(new FullCheckThread(game.Get(), &checker, false));
  ASSERT_TRUE(worker->Start(Wide(Root())));
  ASSERT_TRUE(checker.WaitForReport());
  // d.pak (17 MiB) is listed first in the version file yet reported last, so the size class
  // outranks the file order. The small a and b keep their file order within their class.
  EXPECT_EQ(checker.Paths(), (std::vector<std::string>{"data/a.txt", "data/b.txt", "data/c.pak",
                                                       "data/e.pak", "data/d.pak"}));
}

TEST_F(ThreadsFullCheck, GoodGameSucceedsAndConfirmsTheFullVersion) {
  std::vector<VersionEntry> entries;
  for (int i = 0; i < 40; ++i)
    entries.push_back(File(std::string("data/f").append(std::to_string(i)),
                           std::string("x").append(std::to_string(i))));
  // Flags 2: the checksum is compared in a full check all the same.
  VersionEntry unmarkedCrc = File("data/g", "contents", 2);
  unmarkedCrc.crc ^= 1;
  Strong<Game::IGameVersion> game = Load({{.name = "data/", .entries = entries}});
  // broken is loaded after game from an overwritten version file; game was already read, so it
  // keeps its 40 entries.
  Strong<Game::IGameVersion> broken =
      Load({{.name = "data/", .entries = {entries[0], unmarkedCrc}}});
  ASSERT_TRUE(game && broken);

  RecordingChecker checker;
  Strong<FullCheckThread> worker(new FullCheckThread(game.Get(), &checker, false));
  ASSERT_TRUE(worker->Start(Wide(Root())));
  ASSERT_TRUE(checker.WaitForReport());
  EXPECT_EQ(checker.Successes(), 1);
  std::vector<int> progress = checker.Progress();
  // There are 40 progress reports for 40 entries; unmarkedCrc belongs only to broken.
  EXPECT_EQ(progress.size(), 40u);
  EXPECT_EQ(*std::max_element(progress.begin(), progress.end()), 100);
  worker = nullptr;  // releasing publishes the verdict
  EXPECT_TRUE(Confirmed());

  RecordingChecker brokenChecker;
  worker = new FullCheckThread(broken.Get(), &brokenChecker, false);
  ASSERT_TRUE(worker->Start(Wide(Root())));
  ASSERT_TRUE(brokenChecker.WaitForReport());
  EXPECT_EQ(brokenChecker.Records(),
            (std::set<RecordingChecker::Record>{
                {"data/g", unmarkedCrc.size, Game::kCheckChecksumMismatch}}));
  worker = nullptr;
  // Releasing the failed worker publishes false.
  EXPECT_FALSE(Confirmed());
}

TEST_F(ThreadsFullCheck, MinimumModeCountsUnmarkedEntriesWithoutOpeningThem) {
  VersionEntry marked = File("data/a", "a");
  // The entry has flags 1 and no file on disk. A minimum check still counts it for progress
  // without opening it.
  VersionEntry unmarkedMissing{.name = "absent", .size = 5, .flags = 1};
  Strong<Game::IGameVersion> game = Load({{.name = "data/", .entries = {marked, unmarkedMissing}}});
  ASSERT_TRUE(game);
  for (bool wasConfirmed : {false, true}) {
    params_->fullVersionConfirmed->SetBool(wasConfirmed);
    RecordingChecker checker;
    Strong<FullCheckThread> worker(new FullCheckThread(game.Get(), &checker, true));
    ASSERT_TRUE(worker->Start(Wide(Root())));
    ASSERT_TRUE(checker.WaitForReport());
    EXPECT_EQ(checker.Successes(), 1);
    std::vector<int> progress = checker.Progress();
    // Sorted because the two entries can be finished by different threads in either order. Two
    // entries give the steps 50 and 100.
    std::sort(progress.begin(), progress.end());
    EXPECT_EQ(progress, (std::vector<int>{50, 100}));
    worker->PublishFullVersionConfirmed();
    // A minimum check only keeps a confirmation it had.
    EXPECT_EQ(Confirmed(), wasConfirmed);
  }
}

TEST_F(ThreadsFullCheck, ReleasingAPausedCheckStopsItWithoutAReport) {
  VersionEntry good = File("data/a", "a");
  Strong<Game::IGameVersion> game = Load({{.name = "data/", .entries = {good}}});
  ASSERT_TRUE(game);
  params_->fullVersionConfirmed->SetBool(true);
  RecordingChecker checker;
  Strong<FullCheckThread> worker(new FullCheckThread(game.Get(), &checker, false));
  // Pausing before Start means that no entry is checked before the release.
  worker->SetPaused(true);
  ASSERT_TRUE(worker->Start(Wide(Root())));
  worker = nullptr;  // the stop wakes the paused worker, and the release joins it
  EXPECT_EQ(checker.Successes() + checker.Failures(), 0);
  EXPECT_TRUE(checker.Progress().empty());
  // The flag was true before this run. A stopped check clears it even though it sent no report.
  EXPECT_FALSE(Confirmed());
}

// Stops its worker on the first progress report, from the worker's own thread.
class StoppingChecker : public RecordingChecker {
 public:
  // Stop is called from inside a worker callback, on the worker's own thread, so the test would
  // hang if Stop waited for the workers to end.
  void OnProgress(int percent) override {
    if (worker) worker->Stop();
    RecordingChecker::OnProgress(percent);
  }
  FullCheckThread* worker = nullptr;
};

TEST_F(ThreadsFullCheck, AStopSkipsTheRestAndLeavesTheVersionUnconfirmed) {
  // hardware_concurrency may return 0, hence the floor of 1.
  size_t threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<VersionEntry> entries;
  // 2 * threads + 8 entries are more than the threads can hold at once, so a stop after the first
  // progress leaves some entries unchecked.
  for (size_t i = 0; i < 2 * threads + 8; ++i) {
    entries.push_back(File("data/f" + std::to_string(i), std::string(100, 'a')));
  }
  Strong<Game::IGameVersion> game = Load({{.name = "data/", .entries = entries}});
  ASSERT_TRUE(game);
  params_->fullVersionConfirmed->SetBool(true);
  StoppingChecker checker;
  Strong<FullCheckThread> worker(new FullCheckThread(game.Get(), &checker, false));
  checker.worker = worker.Get();
  ASSERT_TRUE(worker->Start(Wide(Root())));
  ASSERT_TRUE(checker.WaitForProgress());
  worker = nullptr;
  // Each thread finishes at most the entry it had begun.
  EXPECT_LE(checker.Progress().size(), threads);
  EXPECT_EQ(checker.Successes() + checker.Failures(), 0);
  EXPECT_FALSE(Confirmed());
}

TEST_F(ThreadsFullCheck, AFaultyFileThatTheLauncherHasLoadedIsFlagged) {
  VersionEntry module = File("bin/engine.so", std::string(8192, 'm'));
  module.crc ^= 1;
  Strong<Game::IGameVersion> game = Load({{.name = "bin/", .entries = {module}}});
  ASSERT_TRUE(game);
  int fd = open((dir_ / "bin/engine.so").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // An executable private mapping makes the file show up in this process's maps listing as a
  // loaded module below the game root. Closing fd right away is fine because the mapping keeps the
  // file.
  void* mapped = mmap(nullptr, 8192, PROT_READ | PROT_EXEC, MAP_PRIVATE, fd, 0);
  close(fd);
  // Some temporary folders are mounted without exec rights, so mmap with PROT_EXEC fails there and
  // the test is skipped instead of failed.
  if (mapped == MAP_FAILED) GTEST_SKIP() << "the temporary folder does not allow executable maps";
  RecordingChecker checker;
  Strong<FullCheckThread> worker(new FullCheckThread(game.Get(), &checker, false));
  ASSERT_TRUE(worker->Start(Wide(Root())));
  ASSERT_TRUE(checker.WaitForReport());
  // The worker is released before munmap, so the mapping was present for the whole check.
  worker = nullptr;
  munmap(mapped, 8192);
  // 1 flags that a faulty file is one the launcher itself has loaded.
  EXPECT_EQ(checker.LauncherFileFailed(), 1);
}

TEST(LoadedModules, OnlyExecutableMappingsBelowTheRootCount) {
  nstl::string maps =
      "7f00-7f10 r-xp 00000000 08:01 11 /games/ombrel/bin/Engine.so\n"
      "7f10-7f20 r--p 00001000 08:01 11 /games/ombrel/bin/Engine.so\n"
      "7f20-7f30 r--p 00000000 08:01 12 /games/ombrel/data/pack.pak\n"
      "7f30-7f40 r-xp 00000000 08:01 13 /games/ombrel2/bin/other.so\n"
      "7f40-7f50 r-xp 00000000 08:01 14 /games/ombrel/Bin/Old.so (deleted)\n"
      "7f50-7f60 rw-p 00000000 00:00 0 \n"
      "7f60-7f70 r-xp 00000000 00:00 0 [vdso]\n"
      "7f70-7f80 r-xp 00000000 08:01 15 /usr/lib/libc.so.6";
  nstl::vector<nstl::string> modules = GameModulesInMaps(maps, "/games/ombrel/");
  std::vector<std::string> got;
  for (const nstl::string& module : modules) got.push_back(module.c_str());
  // Only the r-x mapping below the root counts. The prefix's trailing '/' rules out ombrel2, the "
  // (deleted)" suffix is cut off, names become relative and lower-case, and the module mapped
  // twice appears once. Anonymous mappings, [vdso], libc and the read-only pack are left out.
  EXPECT_EQ(got, (std::vector<std::string>{"bin/engine.so", "bin/old.so"}));
  EXPECT_TRUE(GameModulesInMaps(maps, "games/ombrel").empty());  // not absolute
}

using ThreadsQuickCheck = GameTree;

TEST_F(ThreadsQuickCheck, SucceedsOnlyWhenEveryFileIsGood) {
  VersionEntry good = File("bin/a.exe", "program");
  VersionEntry wrongCrc = File("bin/b.dll", "library");
  wrongCrc.crc ^= 1;
  VersionEntry wrongSize = File("bin/c.dll", "library");
  wrongSize.size = 1;
  struct Case {
    const char* what;
    std::vector<VersionFolder> folders;
    bool good;
  } cases[] = {
      {"good", {{.name = "bin/", .entries = {good}}}, true},
      {"checksum", {{.name = "bin/", .entries = {good, wrongCrc}}}, false},
      {"size", {{.name = "bin/", .entries = {wrongSize}}}, false},
      {"missing folder",
       {{.name = "bin/", .entries = {good}}, {.name = "gone/", .entries = {good}}},
       false},
      {"unsafe folder", {{.name = "../bin/", .entries = {good}}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Strong<Game::IGameVersion> game = Load(c.folders);
    ASSERT_TRUE(game);
    RecordingChecker checker;
    // Format 4 has no marked-only check: everything is checked.
    Strong<FastCheckThread> worker(new FastCheckThread(game.Get(), &checker, true));
    ASSERT_TRUE(worker->Start());
    EXPECT_FALSE(worker->Start());
    ASSERT_TRUE(checker.WaitForReport());
    worker = nullptr;
    EXPECT_EQ(checker.Successes(), c.good ? 1 : 0);
    EXPECT_EQ(checker.Failures(), c.good ? 0 : 1);
    // A quick check fails without a Rip, so no per-file records are sent; a missing folder and a
    // "../" folder name fail it as well.
    EXPECT_FALSE(checker.HadRip());
  }
}

using ThreadsAttributeCheck = GameTree;

// The attribute check's game-folder pass, run to its report and released.
bool RunGameFolderPass(AppParams* params, RecordingChecker* checker,
                       nstl::vector<nstl::wstring>* failed) {
  // Instance gives null while a live instance belongs to another listener, and && stops at the
  // first failure. The worker is released on return, after its report.
  Strong<CheckAttributesThread> worker = CheckAttributesThread::Instance(params, checker, failed);
  return worker && worker->Start(true) && checker->WaitForReport();
}

// Checks only the owner's write bit, and gives false when stat fails, so a missing file counts as
// not writable.
bool IsWritable(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && (info.st_mode & S_IWUSR);
}

TEST_F(ThreadsAttributeCheck, ClearsTheReadOnlyBitOfGameFiles) {
  VersionEntry a = File("bin/a.exe", "a");
  VersionEntry b = File("data/b.pak", "b");
  // SyncVersion.exe is not in the version file, yet the pass must also make it writable.
  dir_.Write("bin/SyncVersion.exe", "patcher");
  dir_.Write("Profiles/game.version", MakeVersion4("1", {{.name = "bin/", .entries = {a}},
                                                         {.name = "data/", .entries = {b}}}));
  // Format 4 and gameVersionFile tell the game-folder pass which version file lists the files to
  // fix.
  GameContentFormat() = 4;
  params_->gameVersionFile = L"Profiles/game.version";
  for (const char* file : {"bin/a.exe", "data/b.pak", "bin/SyncVersion.exe"}) {
    ASSERT_EQ(chmod((dir_ / file).c_str(), 0444), 0);
  }
  RecordingChecker checker;
  nstl::vector<nstl::wstring> failed;
  Strong<CheckAttributesThread> worker =
      CheckAttributesThread::Instance(params_.Get(), &checker, &failed);
  // The live instance goes to its own listener again, never to another one, whose report
  // would be lost.
  EXPECT_EQ(CheckAttributesThread::Instance(nullptr, &checker, &failed).Get(), worker.Get());
  RecordingChecker stranger;
  nstl::vector<nstl::wstring> strangerFailed;
  std::string warnings = TestSupport::CaptureWarnings([&] {
    EXPECT_EQ(CheckAttributesThread::Instance(params_.Get(), &stranger, &strangerFailed).Get(),
              nullptr);
  });
  EXPECT_NE(warnings.find("the permission check runs for another step"), std::string::npos)
      << warnings;
  ASSERT_TRUE(worker->Start(true));
  // Like the other workers, an instance starts only once.
  EXPECT_FALSE(worker->Start(true));
  ASSERT_TRUE(checker.WaitForReport());
  worker = nullptr;
  EXPECT_EQ(checker.Successes(), 1);
  EXPECT_TRUE(failed.empty());
  for (const char* file : {"bin/a.exe", "data/b.pak", "bin/SyncVersion.exe"}) {
    EXPECT_TRUE(IsWritable(dir_ / file)) << file;
  }
  // The released instance is gone: the next call makes a new one.
  RecordingChecker other;
  Strong<CheckAttributesThread> next = CheckAttributesThread::Instance(nullptr, &other, nullptr);
  ASSERT_TRUE(next->Start(false));
  EXPECT_EQ(other.Failures(), 1);  // without AppParams the "Personal" pass fails
}

// "Fix file permissions" also lets a program of the game run again (as an older launcher left
// it, without its run bit); a data file gets no run bit.
TEST_F(ThreadsAttributeCheck, AProgramWithoutItsRunBitGetsIt) {
  VersionEntry program = File("bin/OBgame.exe", "#!/bin/sh\nexec true\n");
  VersionEntry data = File("data/b.pak", "#x data");
  dir_.Write("Profiles/game.version", MakeVersion4("1", {{.name = "bin/", .entries = {program}},
                                                         {.name = "data/", .entries = {data}}}));
  GameContentFormat() = 4;
  params_->gameVersionFile = L"Profiles/game.version";
  // 0444 becomes 0755: owner write comes back and the run bits are added for all.
  ASSERT_EQ(chmod((dir_ / "bin/OBgame.exe").c_str(), 0444), 0);
  // The data file also begins with '#', but it keeps its 0644.
  ASSERT_EQ(chmod((dir_ / "data/b.pak").c_str(), 0644), 0);
  RecordingChecker checker;
  nstl::vector<nstl::wstring> failed;
  ASSERT_TRUE(RunGameFolderPass(params_.Get(), &checker, &failed));
  EXPECT_EQ(checker.Successes(), 1);
  struct stat info;
  ASSERT_EQ(stat((dir_ / "bin/OBgame.exe").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  ASSERT_EQ(stat((dir_ / "data/b.pak").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

// Files whose names contain "stuck" stay read-only; "late" ones give way on the second try.
std::mutex g_triesLock;
std::vector<std::string> g_tries;
// Every call is recorded before the verdict. "stuck" always fails. For "late", earlier is 0 on the
// first call, which returns false, and 1 on the second, which returns true.
bool FakeClearReadOnly(const nstl::string& path, const WorkerGate&) {
  std::string name = path.c_str();
  std::lock_guard<std::mutex> guard(g_triesLock);
  size_t earlier = std::count(g_tries.begin(), g_tries.end(), name);
  g_tries.push_back(name);
  if (name.find("stuck") != std::string::npos) return false;
  if (name.find("late") != std::string::npos) return earlier >= 1;
  return true;
}

TEST_F(ThreadsAttributeCheck, ListsTheFolderOfAFileThatStaysReadOnly) {
  std::vector<VersionEntry> stuck;
  for (int i = 0; i < 4; ++i) stuck.push_back(File("locked/stuck" + std::to_string(i), "s"));
  VersionEntry late = File("bin/late.dll", "l");
  dir_.Write("Profiles/game.version", MakeVersion4("1", {{.name = "bin/", .entries = {late}},
                                                         {.name = "locked/", .entries = stuck}}));
  GameContentFormat() = 4;
  params_->gameVersionFile = L"Profiles/game.version";
  // g_tries is global and must start empty for the counts below.
  g_tries.clear();
  // The fake is installed only for this pass and removed right after, before any assertion can end
  // the test early.
  SetReadOnlyClearer(FakeClearReadOnly);
  RecordingChecker checker;
  nstl::vector<nstl::wstring> failed;
  ASSERT_TRUE(RunGameFolderPass(params_.Get(), &checker, &failed));
  SetReadOnlyClearer(nullptr);
  EXPECT_EQ(checker.Failures(), 1);
  EXPECT_FALSE(checker.HadRip());
  ASSERT_EQ(failed.size(), 1u);
  // One entry for the whole folder, not one for each of the four stuck files.
  EXPECT_EQ(Utf8(failed[0]), dir_ / "locked/");
  std::lock_guard<std::mutex> guard(g_triesLock);
  // Three tries for the first stuck file, none for the others; two for the late one.
  EXPECT_EQ(std::count(g_tries.begin(), g_tries.end(), dir_ / "locked/stuck0"), 3);
  EXPECT_EQ(std::count(g_tries.begin(), g_tries.end(), dir_ / "locked/stuck1"), 0);
  EXPECT_EQ(std::count(g_tries.begin(), g_tries.end(), dir_ / "bin/late.dll"), 2);
}

TEST_F(GameTree, PersonalPassRunsOnTheCallersThread) {
  for (const char* file : {"Personal/global.cfg", "Personal/User.cfg"}) {
    dir_.Write(file, "x");
    ASSERT_EQ(chmod((dir_ / file).c_str(), 0444), 0);
  }
  RecordingChecker checker;
  nstl::vector<nstl::wstring> failed;
  Strong<CheckAttributesThread> worker =
      CheckAttributesThread::Instance(params_.Get(), &checker, &failed);
  // The check runs inside Start(false). Its report is counted at once, without WaitForReport.
  ASSERT_TRUE(worker->Start(false));
  EXPECT_EQ(checker.Successes(), 1);
  EXPECT_TRUE(IsWritable(dir_ / "Personal/global.cfg"));
  EXPECT_TRUE(IsWritable(dir_ / "Personal/User.cfg"));  // found whatever its case
}

}  // namespace
