#pragma once
// The check workers: the quick check (every file of the installed version file, stopping at
// the first fault), the full check (every file, collecting the faults into a Rip) and the
// attribute check (clears the read-only bit of the game's files). Each runs on a thread of its
// own and reports through its IChecker; the quick and full checks call OnSuccess or OnFail
// exactly once unless they were stopped or cancelled first.
//
// Ownership: the owner keeps the worker (a Strong held on the user-interface thread) and the
// listener alive together, and releases the worker first. Releasing a worker stops it (its
// WorkerGate, the one way a worker is stopped) and joins its thread: no thread is ever killed,
// a stop is seen between files (a file being read finishes first), and the thread never
// outlives the worker's memory. A stopped worker reports nothing more. The page's cancel
// (command 1002) releases the step, and so its worker.

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "basic/refcount.h"
#include "gamebase/game_version.h"
#include "launcher/params/app_params.h"
#include "launcher/transfer/checks/worker_gate.h"
#include "launcher/transfer/checks/worker_listeners.h"
#include "launcher/transfer/documents/rip.h"
#include "nstl/string.h"
#include "nstl/vector.h"

// Checks every installed file against the version file, stopping at the first fault.
class FastCheckThread : public RefCounter {
 public:
  // `markedOnly`: format 5 checks only the entries marked for a restricted check (the owner
  // passes the progressive-download mode, read on its own thread). Format 4 checks all.
  FastCheckThread(Game::IGameVersion* game, IChecker* listener, bool markedOnly);

  // False when a thread was started before or cannot be made.
  bool Start();

 protected:
  ~FastCheckThread() override;

 private:
  void Run();

  Strong<Game::IGameVersion> game_;
  IChecker* listener_;
  bool markedOnly_;
  WorkerGate gate_;
  std::thread thread_;
};

// Checks every file entry of the version file on all processors at once, largest file first.
// Faults go to a Rip passed to OnFail, grouped by the files' size on disk (smallest group
// first, file order within a group); OnProgress (percent of the entries) comes from several
// threads at once.
class FullCheckThread : public RefCounter {
 public:
  // `minimumMode`: the minimum-check and progressive-download modes are both on; entries not
  // marked for a restricted check are then counted without being opened. Reads the current
  // "full_version_confirmed" (user-interface thread).
  FullCheckThread(Game::IGameVersion* game, IChecker* listener, bool minimumMode);

  // Checks below `root` (the game root, as AppParams::gameRoot holds it). False when started
  // before or the thread cannot be made.
  bool Start(const nstl::wstring& root);
  void SetPaused(bool paused) { gate_.SetPaused(paused); }
  // Stops the check from any thread, without waiting: the entries left are skipped and nothing
  // is reported. Releasing the worker stops it too.
  void Stop() { gate_.Stop(); }

  // Stores the finished check's verdict in "full_version_confirmed": no fault, every entry
  // checked, and (outside minimum mode, or the variable was already true). The variables
  // belong to the user-interface thread, so the owner calls this there when the report
  // arrives; releasing the worker does it too, so a stopped or cancelled check leaves the
  // variable false. Does nothing before the check has finished, and only once.
  void PublishFullVersionConfirmed();

 protected:
  ~FullCheckThread() override;

 private:
  // One file entry of the check.
  struct CheckItem;

  // The phases of the check, in their order.
  void Run();
  // Every file entry of the version file, with the folders' paths below `root`.
  static std::vector<CheckItem> ListEntries(Game::IGameVersion* game, const nstl::string& root,
                                            std::vector<nstl::string>* folderPaths);
  // Size classes by the size on disk now. The classes only order the reported faults; the
  // checking itself is one pass over every entry.
  static void ClassifyBySize(std::vector<CheckItem>* items,
                             const std::vector<nstl::string>& folderPaths);
  // Checks every entry that is to be checked, on all processors, largest file first; the
  // number of entries gone through (all of them unless stopped).
  size_t CheckEntries(std::vector<CheckItem>* items, const std::vector<nstl::string>& folderPaths);
  // The faults, smallest size class first and in file order within a class, into `rip`; its
  // launcher-file flag is set when a faulty file is one of the `modules` this process has
  // loaded.
  static void CollectFaults(const std::vector<CheckItem>& items,
                            const nstl::vector<nstl::string>& modules, Rip* rip);

  Strong<Game::IGameVersion> game_;
  IChecker* listener_;
  bool minimumMode_;
  bool wasConfirmed_ = false;
  nstl::string root_;  // narrow, ends with "/"
  // Made here, filled by the worker, handed over through OnFail: the worker never touches its
  // counts, so they stay on the user-interface thread.
  Strong<Rip> rip_;
  std::atomic<int> verdict_{-1};  // -1 until the check finished, then 0 or 1
  bool published_ = false;
  WorkerGate gate_;
  std::thread thread_;
};

// Clears the read-only bit of the game's files ("bin/SyncVersion.exe" and every file of the
// version file, where a program that no one may run also gets its run bit), or synchronously
// of a few files in "Personal". Files that stay read-only
// after three tries 100 ms apart are listed (their folder for game files) and reported with
// OnFail (null); the game-folder pass gives up after three such faults.
class CheckAttributesThread : public RefCounter {
 public:
  // The live instance when there is one for the same listener and list (the parameters are
  // then ignored), else a new one. A live instance that reports to another listener is not
  // handed out: its report would never reach this caller, who gets null (and the warning)
  // instead and tells its page. `failed` belongs to the caller, who reads it only once the
  // report has arrived.
  static Strong<CheckAttributesThread> Instance(AppParams* params, IChecker* listener,
                                                nstl::vector<nstl::wstring>* failed);

  // async false: the "Personal" pass on this thread, then true. async true: false when a
  // thread was started before; else the game-folder pass on a new thread (the game object is
  // taken here, on the user-interface thread) and whether the thread could be made.
  bool Start(bool async);

 protected:
  ~CheckAttributesThread() override;

 private:
  CheckAttributesThread(AppParams* params, IChecker* listener, nstl::vector<nstl::wstring>* failed);
  void Run();
  void RunPersonal();
  // Three tries, 100 ms apart, for an existing file; true when it is (or became) writable.
  bool MakeWritable(const nstl::string& path);

  Strong<AppParams> params_;
  IChecker* listener_;
  nstl::vector<nstl::wstring>* failed_;
  Strong<Game::IGameVersion> game_;
  nstl::string root_;  // narrow, ends with "/"
  WorkerGate gate_;
  std::thread thread_;
};

// Tests replace how the attribute check clears a read-only bit (ClearReadOnly) to play files
// that stay read-only or take long; `gate` is the worker's, so a slow one can see its stop.
// Null restores the real one. Returns the previous one (null for the real one). Set it before
// the worker starts.
using ReadOnlyClearer = bool (*)(const nstl::string& path, const WorkerGate& gate);
ReadOnlyClearer SetReadOnlyClearer(ReadOnlyClearer clearer);

// Paths, relative to the absolute folder `root` and lower-cased, of the program files mapped
// executable in `maps` (the text of /proc/<pid>/maps) that lie below that folder.
nstl::vector<nstl::string> GameModulesInMaps(const nstl::string& maps, const nstl::string& root);
// The same for this process, `root` made absolute first.
nstl::vector<nstl::string> ListLoadedGameModules(const nstl::string& root);
