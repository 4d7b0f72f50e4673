/*
 * Confirms the full version as one flow step: Run makes the page timer and, unless params already
 * hold a confirmation, a FullCheckThread that checks the game's files. The worker's callbacks only
 * record a verdict under lock_ and raise done_. OnTimer picks the verdict up on the page's side,
 * stops the timer, has the worker publish it and tells the page. The destructor drops the worker
 * before the fields its callbacks write go.
 */
#include "launcher/flow/fullversioncheck/check_full_version_functor.h"

#include "launcher/flow/core/flow_flags.h"
#include "launcher/flow/core/state.h"

CheckFullVersionFunctor::CheckFullVersionFunctor(Strong<CheckFullVersionView> view,
                                                 Strong<AppParams> params,
                                                 Strong<Game::IGameVersion> game)
    : view_(std::move(view)), params_(std::move(params)), game_(std::move(game)) {
  // Without params the root stays empty and the worker is started on it.
  if (params_) root_ = params_->gameRoot;
}

CheckFullVersionFunctor::~CheckFullVersionFunctor() { worker_.Reset(); }

bool CheckFullVersionFunctor::Run() {
  if (view_) view_->OnStart();
  // A second Run while a worker or timer exists is refused, so only one check runs at a time.
  if (worker_ || timer_.IsHeld() || !view_ || !game_) return false;
  // Confirmed already: the first tick reports the success, without a check.
  bool confirmed =
      params_ && params_->fullVersionConfirmed && params_->fullVersionConfirmed->Value().AsBool();
  Strong<FullCheckThread> worker;
  // The lambda fills `worker`, and it becomes worker_ only when Start reports success.
  bool started = timer_.Start<&CheckFullVersionFunctor::OnTimer>(
      view_.Get(), this, confirmed ? kConfirmedTickMs : kCheckTickMs, [&] {
        {
          std::lock_guard<std::mutex> guard(lock_);
          // A confirmed run seeds the verdict itself: with done_ true, the first 1000 ms tick sees
          // kSucceeded, finds no worker to publish through, and shows success.
          result_ = confirmed ? kSucceeded : 0;
          done_ = confirmed;
        }
        if (confirmed) return true;
        // The minimum-mode check is chosen only when both the minimum-check and settings-mode
        // flags are non-zero.
        bool minimumMode = *GetMinimumCheckFlag() != 0 && *GetSettingsModeFlag() != 0;
        worker = new FullCheckThread(game_.Get(), this, minimumMode);
        return worker->Start(root_);
      });
  if (!started) return false;
  worker_ = std::move(worker);
  return true;
}

void CheckFullVersionFunctor::OnProgress(int percent) {
  std::lock_guard<std::mutex> guard(lock_);
  // Progress raises done_ without a verdict, so the next tick consumes it, reports progress and
  // keeps ticking.
  done_ = true;
}

void CheckFullVersionFunctor::OnSuccess() {
  std::lock_guard<std::mutex> guard(lock_);
  result_ = kSucceeded;
  done_ = true;
}

void CheckFullVersionFunctor::OnFail(Rip* failures) {
  std::lock_guard<std::mutex> guard(lock_);
  result_ = kFailed;
  done_ = true;
}

bool CheckFullVersionFunctor::OnTimer(int64_t elapsedMs) {
  // Held so that the view calls below cannot destroy this object mid-tick.
  Strong<CheckFullVersionFunctor> keep = KeepAlive(this);
  int32_t result = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!done_) return true;
    // Each report is consumed once, and the view is called after the lock is released.
    done_ = false;
    result = result_;
  }
  if (view_) view_->OnProgress(0);
  // Any result other than the two verdicts, such as the 0 left by progress, keeps the timer
  // running.
  if (result != kSucceeded && result != kFailed) return true;
  timer_.Stop();
  // The verdict belongs in "full_version_confirmed", which only this thread may write.
  if (worker_) worker_->PublishFullVersionConfirmed();
  if (!view_) return true;
  if (result == kSucceeded) {
    view_->OnSuccess();
  } else {
    view_->OnComplete();
  }
  return true;
}
