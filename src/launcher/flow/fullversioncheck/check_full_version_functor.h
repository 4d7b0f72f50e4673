#pragma once
// Confirms that the installed game is the full version: at once when a finished full check
// already said so ("full_version_confirmed"), else by checking every file on a worker thread.
// The outcome reaches the page on a tick of the step's timer.

#include <cstdint>
#include <mutex>

#include "basic/refcount.h"
#include "gamebase/game_version.h"
#include "launcher/flow/core/step_timer.h"
#include "launcher/flow/fullcheck/full_check_interface.h"
#include "launcher/flow/fullversioncheck/check_full_version_view.h"
#include "launcher/params/app_params.h"
#include "launcher/transfer/checks/check_workers.h"
#include "launcher/transfer/checks/worker_listeners.h"
#include "nstl/string.h"

class CheckFullVersionFunctor final : public IFullCheckFunctor, public IChecker {
 public:
  static constexpr uint32_t kConfirmedTickMs = 1000;
  static constexpr uint32_t kCheckTickMs = 500;

  CheckFullVersionFunctor(Strong<CheckFullVersionView> view, Strong<AppParams> params,
                          Strong<Game::IGameVersion> game);

  // Tells the page the check starts; false with a worker or timer already present, or when
  // the timer or the worker cannot be made or started.
  bool Run() override;

  bool HasWorker() const { return bool(worker_); }

  // Worker side, from the check's threads.
  void OnProgress(int percent) override;
  void OnSuccess() override;
  void OnFail(Rip* failures) override;

 protected:
  // Stops and joins the worker before anything it reports into goes.
  ~CheckFullVersionFunctor() override;

 private:
  static constexpr int32_t kSucceeded = 1;
  static constexpr int32_t kFailed = 2;

  bool OnTimer(int64_t elapsedMs);

  Strong<CheckFullVersionView> view_;
  Strong<AppParams> params_;
  Strong<Game::IGameVersion> game_;
  nstl::wstring root_;
  StepTimer timer_;
  std::mutex lock_;
  bool done_ = false;   // guarded by lock_
  int32_t result_ = 0;  // guarded by lock_
  Strong<FullCheckThread> worker_;
};
