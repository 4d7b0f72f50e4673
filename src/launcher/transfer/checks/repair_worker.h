#pragma once
// The repair worker: puts the files of a downloaded full image into the game folder, one
// failed record after the other (a program that only misses its run bit gets it in place), and asks
// its listener what to do about a target it cannot replace (a locked file: it cannot be opened for
// writing, or someone holds an advisory lock on it). A file that cannot be placed keeps its record
// failed and the worker goes on with the next one. A link at a file's place is replaced by the
// file, never written through; an empty folder there is replaced, one with content is a failure of
// that record. Afterwards the image folder and the launcher's own download folder are removed.
//
// Ownership as for the check workers: the owner releases the worker before its listener, and
// the release stops the thread and joins it. Stop the worker only paused: the owner pauses
// it, answers a waiting question with 0 (LockedFileQuestion::Close), then releases it.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "basic/refcount.h"
#include "launcher/transfer/checks/worker_gate.h"
#include "launcher/transfer/checks/worker_listeners.h"
#include "launcher/transfer/documents/rip.h"
#include "nstl/string.h"

// The blocking locked-file question of IRepairer::OnLockedFile. The listener's OnLockedFile
// (on the worker thread) first poses the question, then shows the paths to its
// user-interface side, then waits; the page's answer arrives through Answer on the
// user-interface thread. Posing before showing means an answer can never come too early.
class LockedFileQuestion {
 public:
  static constexpr int kGiveUp = 0;
  static constexpr int kRetry = 1;

  // False when the question is closed or one is posed already (answer kGiveUp then).
  bool Pose();
  // Blocks until the posed question is answered or closed; kGiveUp when closed.
  int Wait();
  // Answers the posed question; false (and nothing changes) when none is posed or it has its
  // answer already.
  bool Answer(int answer);
  bool IsPosed() const;
  // Answers a posed question with kGiveUp, and every later one at once.
  void Close();

 private:
  mutable std::mutex lock_;
  std::condition_variable answered_;
  bool posed_ = false;
  bool hasAnswer_ = false;
  bool closed_ = false;
  int answer_ = kGiveUp;
};

class RepairThread : public RefCounter {
 public:
  // Failure codes passed to IRepairer::OnFail.
  static constexpr int kNoDiskSpace = 2;
  static constexpr int kGivenUp = 3;         // the player gave up, or a record could not be placed
  static constexpr int kFolderInTheWay = 4;  // a folder with content stands at a file's place
  // The downloaded image has no file for a record: the full image lacks it, so no retry
  // brings it.
  static constexpr int kMissingFromImage = 5;

  // `owner` holds the Rip whose records are repaired and the image folder. `question`
  // (optional, the listener's, outliving this worker): releasing the worker closes it, so a
  // worker blocked in OnLockedFile wakes with "give up". The patches folder of AppParams
  // (whose "Launcher" folder is removed at the end) is read here, on the user-interface thread.
  RepairThread(IRepairer* listener, RipPatch* owner, LockedFileQuestion* question = nullptr);

  // False when started before or the thread cannot be made.
  bool Start();
  void SetPaused(bool paused) { gate_.SetPaused(paused); }

 protected:
  ~RepairThread() override;

 private:
  void Run();
  // Puts one record's file in place; 0 when done, else the failure code.
  int Place(PathRecord* record, const nstl::string& root, const nstl::string& image);
  void RemoveDownloads();

  IRepairer* listener_;
  Strong<RipPatch> owner_;
  LockedFileQuestion* question_;
  nstl::string imagePath_;         // narrow
  nstl::string launcherDownload_;  // the patches folder's "Launcher" folder; empty without one
  WorkerGate gate_;
  std::thread thread_;
};

// Whether a file cannot be replaced now: it cannot be opened for writing, or someone holds an
// advisory lock on it. A file that does not exist is not locked.
bool IsFileLocked(const nstl::string& path);
