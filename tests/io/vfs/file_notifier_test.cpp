/*
 * Tests FileNotifier, which watches a folder tree and reports changed file names relative to that
 * folder, each beginning with a slash. Seen wraps a notifier: it polls WaitForChange, drains
 * TakeChanged into a count map, and lets a test wait for a name or check how often it came. The
 * tests cover folders made or moved in after the watch starts, renames, TestAndClearChanged
 * leaving names pending, and a missing folder. They also cover prompt destruction under load,
 * notifiers made through CWinVFS, and a process that cannot start the watch thread.
 */
#include "io/vfs/file_notifier.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "nstl/diag.h"
#include "support/temp_dir.h"
#include "support/thread_denial.h"
#include "support/wait_until.h"

namespace {

using NVFS::FileNotifier;

// Every name a notifier reported, with how often.
class Seen {
 public:
  // Takes no ownership; the notifier must outlive this object.
  explicit Seen(FileNotifier* notifier) : notifier_(notifier) {}

  // Takes reports until `name` was among them; false after ten seconds without it.
  bool WaitFor(const std::string& name) {
    // Each step blocks for at most 100 ms inside WaitForChange and drains the names only when it
    // reports a change, so the check runs right after each drain.
    return TestSupport::WaitUntil([&] { return counts_.count(name) != 0; },
                                  std::chrono::seconds(10),
                                  [&] {
                                    if (notifier_->WaitForChange(100)) Take();
                                  },
                                  std::chrono::milliseconds(0));
  }
  void Take() {
    nstl::list<nstl::string> names;
    // A false return means nothing is pending, and the counts stay as they are.
    if (!notifier_->TakeChanged(&names)) return;
    // Repeated reports of one name add up, so Count can tell a name that came twice from one that
    // came once.
    for (const nstl::string& name : names) ++counts_[std::string(name.c_str(), name.size())];
  }
  int Count(const std::string& name) const {
    // Uses find rather than operator[] so asking about an unreported name gives 0 without adding
    // it to the map.
    auto it = counts_.find(name);
    return it == counts_.end() ? 0 : it->second;
  }

 private:
  FileNotifier* notifier_;
  std::map<std::string, int> counts_;
};

// Puts a whole file into place with one rename, so that it changes the watched folder exactly
// once.
void PlaceFile(const TestSupport::TempDir& outside, const std::string& target,
               const std::string& bytes) {
  const std::string staged = outside.Write("staged", bytes);
  ASSERT_EQ(rename(staged.c_str(), target.c_str()), 0) << target;
}

TEST(FileNotifier, ReportsChangedNamesRelativeToTheFolder) {
  TestSupport::TempDir dir;
  dir.Write("sub/old.txt", "old");
  Strong<FileNotifier> notifier(new FileNotifier(dir.Path().c_str()));
  ASSERT_TRUE(notifier->IsWatching());
  EXPECT_EQ(std::string(notifier->GetDirectory().c_str()), dir.Path());
  nstl::list<nstl::string> names;
  // Nothing has changed yet, so a fresh notifier has no names to give.
  EXPECT_FALSE(notifier->TakeChanged(&names));

  Seen seen(notifier.Get());
  dir.Write("a.txt", "a");
  ASSERT_TRUE(seen.WaitFor("/a.txt"));
  ASSERT_EQ(unlink((dir / "sub/old.txt").c_str()), 0);
  ASSERT_TRUE(seen.WaitFor("/sub/old.txt"));
  // Only the rename's destination is waited for; the permission change before it need not produce
  // a report of its own.
  ASSERT_EQ(chmod((dir / "a.txt").c_str(), 0400), 0);
  ASSERT_EQ(rename((dir / "a.txt").c_str(), (dir / "sub/b.txt").c_str()), 0);
  ASSERT_TRUE(seen.WaitFor("/sub/b.txt"));
}

TEST(FileNotifier, FileInAFolderMadeLaterIsReportedOnce) {
  TestSupport::TempDir dir, outside;
  Strong<FileNotifier> notifier(new FileNotifier(dir.Path().c_str()));
  Seen seen(notifier.Get());
  // Both folders are made after the watch started, so they must be picked up while it runs.
  ASSERT_EQ(mkdir((dir / "new").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "new/deeper").c_str(), 0755), 0);
  // Once the probe is reported the new folders are watched.
  PlaceFile(outside, dir / "new/deeper/probe", "p");
  ASSERT_TRUE(seen.WaitFor("/new/deeper/probe"));

  PlaceFile(outside, dir / "new/deeper/file.txt", "content");
  ASSERT_TRUE(seen.WaitFor("/new/deeper/file.txt"));
  PlaceFile(outside, dir / "flush", "f");
  ASSERT_TRUE(seen.WaitFor("/flush"));
  // Waiting for /flush, placed after file.txt, gives a repeated report of file.txt the chance to
  // arrive before the counts are checked.
  EXPECT_EQ(seen.Count("/new/deeper/file.txt"), 1);
  EXPECT_EQ(seen.Count("/flush"), 1);
}

TEST(FileNotifier, FolderMovedInIsWatchedAndItsFilesReported) {
  TestSupport::TempDir dir, outside;
  outside.Write("tree/inner/x.txt", "x");
  Strong<FileNotifier> notifier(new FileNotifier(dir.Path().c_str()));
  Seen seen(notifier.Get());
  // The moved folder already holds inner/x.txt, which must be reported although it was never
  // written while watched.
  ASSERT_EQ(rename((outside / "tree").c_str(), (dir / "tree").c_str()), 0);
  ASSERT_TRUE(seen.WaitFor("/tree/inner/x.txt"));
  PlaceFile(outside, dir / "tree/inner/y.txt", "y");
  ASSERT_TRUE(seen.WaitFor("/tree/inner/y.txt"));

  // Moved within the tree, the folder's names follow its new place.
  ASSERT_EQ(rename((dir / "tree").c_str(), (dir / "moved").c_str()), 0);
  PlaceFile(outside, dir / "moved/inner/z.txt", "z");
  ASSERT_TRUE(seen.WaitFor("/moved/inner/z.txt"));
  // No report uses the folder's old name after the move.
  EXPECT_EQ(seen.Count("/tree/inner/z.txt"), 0);
}

TEST(FileNotifier, TestAndClearChangedLeavesTheNamesPending) {
  TestSupport::TempDir dir;
  Strong<FileNotifier> notifier(new FileNotifier(dir.Path().c_str()));
  EXPECT_FALSE(notifier->TestAndClearChanged());
  dir.Write("a.txt", "a");
  // Waits up to ten seconds for the write to be signalled.
  ASSERT_TRUE(notifier->WaitForChange(10000));
  // True once a change was signalled, but the names stay queued for TakeChanged.
  EXPECT_TRUE(notifier->TestAndClearChanged());
  nstl::list<nstl::string> names;
  EXPECT_TRUE(notifier->TakeChanged(&names));
  ASSERT_FALSE(names.empty());
  // Only the first name is checked, since one write may produce more than one report.
  EXPECT_EQ(std::string(names.front().c_str()), "/a.txt");
}

TEST(FileNotifier, MissingFolderReportsNothing) {
  TestSupport::TempDir dir;
  Strong<FileNotifier> notifier(new FileNotifier((dir / "missing").c_str()));
  EXPECT_FALSE(notifier->IsWatching());
  // A zero timeout returns at once; with no watch there is never a change.
  EXPECT_FALSE(notifier->WaitForChange(0));
  nstl::list<nstl::string> names;
  EXPECT_FALSE(notifier->TakeChanged(&names));
  EXPECT_FALSE(notifier->TestAndClearChanged());
}

TEST(FileNotifier, DestructionReturnsPromptlyAlsoWhileFilesChange) {
  TestSupport::TempDir dir;
  for (int round = 0; round < 2; ++round) {
    // The raw pointer is used only to hand the notifier to hold.
    auto* notifier = new FileNotifier(dir.Path().c_str());
    Strong<FileNotifier> hold(notifier);
    if (round == 1) {
      // Round 1 queues 200 new files before release; round 0 releases an idle notifier.
      for (int i = 0; i < 200; ++i) dir.Write(std::string("f").append(std::to_string(i)), "x");
    }
    // The watch thread is woken to stop, not left to notice on its own: a release that waited
    // for more changes or a poll's timeout would not return here.
    auto owner = std::make_shared<Strong<FileNotifier>>(std::move(hold));
    // The Strong is moved into a shared_ptr captured by value, so the last reference is dropped by
    // Reset inside the timed call, which must finish within one minute.
    EXPECT_TRUE(TestSupport::EndsWithin([owner] { owner->Reset(); }, std::chrono::minutes(1)))
        << round;
  }
}

TEST(FileNotifier, FileSystemWatchesItsRootOrTheGivenFolder) {
  TestSupport::TempDir dir;
  dir.Write("other/keep", "k");
  // The root is given with a trailing slash, and the root notifier reports that same spelling.
  Strong<NVFS::CWinVFS> vfs(NVFS::CreateWinVFS((dir.Path() + "/").c_str(), "", {}));
  Strong<NVFS::IFileNotifier> root(vfs->CreateNotifier(""));
  EXPECT_EQ(std::string(root->GetDirectory().c_str()), dir.Path() + "/");
  const std::string otherPath = dir / "other";
  Strong<NVFS::IFileNotifier> other(vfs->CreateNotifier(otherPath.c_str()));
  EXPECT_EQ(std::string(other->GetDirectory().c_str()), otherPath);

  // Relies on the VFS's notifier being a FileNotifier.
  Seen seen(static_cast<FileNotifier*>(other.Get()));
  dir.Write("other/new.txt", "n");
  // Names are relative to the watched subfolder, not to the VFS root.
  ASSERT_TRUE(seen.WaitFor("/new.txt"));
}

// Without a thread to spare the folder is not watched and the warning says why; the process
// carries on. Run in a child process that cannot make threads (exit 2: no denial there).
TEST(FileNotifier, NoThreadForTheWatchIsReportedNotFatal) {
  // The threadsafe style re-executes the test binary for the child, so the thread denial applies
  // only there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!TestSupport::DenyNewThreads()) std::_Exit(2);
        static bool warned = false;
        Diag::SetSink([](const char* line) {
          // warned is static so the capture-free sink can set it; it stays true once any line
          // holds the warning.
          warned = warned || std::strstr(line, "Can't start the folder watch of") != nullptr;
        });
        bool watching = true;
        {
          TestSupport::TempDir dir;
          Strong<FileNotifier> notifier(new FileNotifier(dir.Path().c_str()));
          watching = notifier->IsWatching();
        }
        Diag::SetSink(nullptr);
        std::_Exit(!watching && warned ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
