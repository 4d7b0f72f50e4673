#pragma once
// The quick check: every file of the installed version file is checked on a worker thread of
// its own, and the page hears only whether all of them are good. The worker reports through
// the checker side under its lock; the view's timer (every 500 ms) takes the result on the
// user-interface thread and tells the page once.

#include <cstdint>

#include "basic/refcount.h"
#include "gamebase/game_version.h"
#include "launcher/flow/core/check_result.h"
#include "launcher/flow/core/step_timer.h"
#include "launcher/flow/fastcheck/fast_check_view.h"
#include "launcher/transfer/checks/check_workers.h"

class IFastCheckFunctor : public RefCounter {
 public:
  virtual bool Run() = 0;

 protected:
  ~IFastCheckFunctor() override = default;
};

class FastCheckFunctor final : public IFastCheckFunctor, public CheckResult {
 public:
  FastCheckFunctor(Strong<IFastCheckView> view, Strong<Game::IGameVersion> game);

  // Tells the page "FastCheck.Run", then starts the worker and the timer. False when a check
  // was started before (a step checks once) or the worker or the timer cannot be started; the
  // page then hears nothing more.
  bool Run() override;

  // Whether the step holds its timer: from its start until it ends or goes.
  bool HoldsTimer() const { return timer_.IsHeld(); }

 protected:
  // Stops and joins the worker before anything it reports into goes.
  ~FastCheckFunctor() override;

 private:
  bool OnTimer(int64_t elapsedMs);

  Strong<IFastCheckView> view_;
  Strong<Game::IGameVersion> game_;
  Strong<FastCheckThread> worker_;
  StepTimer timer_;
};

// Null without a view, or when there is no installed game to check (AppParams::GetGame).
Strong<FastCheckFunctor> CreateFastCheckFunctor(Strong<IFastCheckView> view);
