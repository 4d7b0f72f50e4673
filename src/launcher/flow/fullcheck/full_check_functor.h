#pragma once
// The full check: every file entry of the installed version file is checked on the worker's
// threads, and the failures are kept for the repair. The worker reports through the checker
// side (progress by atomics, the outcome under the lock); the view's timer (every 500 ms)
// takes the report on the user-interface thread.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "basic/refcount.h"
#include "gamebase/game_version.h"
#include "launcher/flow/core/step_timer.h"
#include "launcher/flow/fullcheck/full_check_interface.h"
#include "launcher/flow/fullcheck/full_check_view.h"
#include "launcher/params/app_params.h"
#include "launcher/transfer/checks/check_workers.h"
#include "launcher/transfer/checks/worker_listeners.h"
#include "launcher/transfer/documents/rip.h"
#include "nstl/string.h"

class FullCheckFunctor final : public IFullCheckFunctor, public IChecker {
 public:
  static constexpr uint32_t kTickMs = 500;

  // A success of a check of every file takes away the mark of an unfinished repair in
  // `patchesFolder` (RepairMark).
  FullCheckFunctor(Strong<FullCheckView> view, Strong<Game::IGameVersion> game, nstl::wstring root,
                   nstl::wstring patchesFolder);

  // Tells the page the check starts, then starts the worker and the timer. False with a
  // worker or timer already present, or when either cannot be started (nothing is kept).
  bool Run() override;

  // The failures of the finished check; null before, after a success, and when a damaged file
  // is one the launcher has loaded (that list must not reach the repair).
  Rip* GetFailures() const;

  // Worker side, from the check's threads.
  void OnProgress(int percent) override;
  void OnSuccess() override;
  void OnFail(Rip* failures) override;

 protected:
  // Pauses and releases the worker (which stops and joins it) before anything it reports
  // into goes.
  ~FullCheckFunctor() override;

 private:
  static constexpr int32_t kNone = 0;
  static constexpr int32_t kSucceeded = 1;
  static constexpr int32_t kFailed = 2;

  bool OnTimer(int64_t elapsedMs);

  Strong<FullCheckView> view_;
  Strong<Game::IGameVersion> game_;
  nstl::wstring root_;
  nstl::wstring patchesFolder_;
  bool minimumMode_ = false;  // only the entries of the minimal install are checked
  Strong<FullCheckThread> worker_;
  StepTimer timer_;
  std::atomic<int32_t> updated_{0};
  std::atomic<int32_t> progress_{0};
  std::mutex lock_;
  int32_t kind_ = kNone;     // guarded by lock_
  Rip* reported_ = nullptr;  // guarded by lock_; the worker holds it until it is released
  // Taken from reported_ on this thread: reference counts stay on the user-interface thread.
  Strong<Rip> failures_;
};

// Null without a view. Without an installed game (AppParams::GetGame) the page hears
// "FullCheck.OnFailGameVersion" and the answer is null.
Strong<FullCheckFunctor> CreateFullCheckFunctor(Strong<FullCheckView> view, AppParams* params);
