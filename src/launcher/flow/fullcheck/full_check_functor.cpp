#include "launcher/flow/fullcheck/full_check_functor.h"

#include "launcher/flow/core/flow_flags.h"
#include "launcher/flow/core/repair_mark.h"
#include "launcher/flow/core/state.h"

FullCheckFunctor::FullCheckFunctor(Strong<FullCheckView> view, Strong<Game::IGameVersion> game,
                                   nstl::wstring root, nstl::wstring patchesFolder)
    : view_(std::move(view)),
      game_(std::move(game)),
      root_(std::move(root)),
      patchesFolder_(std::move(patchesFolder)) {}

FullCheckFunctor::~FullCheckFunctor() {
  if (worker_) worker_->SetPaused(true);
  worker_.Reset();
}

bool FullCheckFunctor::Run() {
  if (view_) view_->OnStart();
  if (worker_ || timer_.IsHeld() || !view_ || !game_) return false;
  Strong<FullCheckThread> worker;
  bool started = timer_.Start<&FullCheckFunctor::OnTimer>(view_.Get(), this, kTickMs, [&] {
    updated_.store(0);
    progress_.store(0);
    {
      std::lock_guard<std::mutex> guard(lock_);
      kind_ = kNone;
      reported_ = nullptr;
    }
    // The flags belong to this thread; the worker gets the mode they make now.
    minimumMode_ = *GetMinimumCheckFlag() != 0 && *GetSettingsModeFlag() != 0;
    worker = new FullCheckThread(game_.Get(), this, minimumMode_);
    return worker->Start(root_);
  });
  if (!started) {
    // The page was told the check runs: it hears that it failed instead of waiting for good.
    view_->OnFail();
    return false;
  }
  worker_ = std::move(worker);
  return true;
}

Rip* FullCheckFunctor::GetFailures() const {
  return failures_ && !failures_->launcherFileFailed ? failures_.Get() : nullptr;
}

void FullCheckFunctor::OnProgress(int percent) {
  progress_.store(percent);
  updated_.store(1);
}

void FullCheckFunctor::OnSuccess() {
  std::lock_guard<std::mutex> guard(lock_);
  kind_ = kSucceeded;
  updated_.store(1);
}

void FullCheckFunctor::OnFail(Rip* failures) {
  std::lock_guard<std::mutex> guard(lock_);
  reported_ = failures;
  kind_ = kFailed;
  updated_.store(1);
}

bool FullCheckFunctor::OnTimer(int64_t elapsedMs) {
  int32_t expected = 1;
  if (!updated_.compare_exchange_strong(expected, 0)) return true;
  // The page may answer by replacing this step, which releases the functor.
  Strong<FullCheckFunctor> keep = KeepAlive(this);
  view_->OnProgress(progress_.load());
  int32_t kind;
  Rip* reported;
  {
    std::lock_guard<std::mutex> guard(lock_);
    kind = kind_;
    reported = reported_;
  }
  if (kind == kNone) return true;
  timer_.Stop();
  // The verdict belongs in "full_version_confirmed", which only this thread may write.
  worker_->PublishFullVersionConfirmed();
  if (kind == kSucceeded) {
    // Every file is whole: no repair is left unfinished. A minimum check saw only some.
    if (!minimumMode_) RepairMark::Clear(patchesFolder_);
    view_->OnSuccess();
    return true;
  }
  failures_ = reported;
  if (failures_ && failures_->launcherFileFailed) {
    view_->OnSystemCrash(failures_.Get());
  } else {
    view_->OnComplete(failures_.Get());
  }
  return true;
}

Strong<FullCheckFunctor> CreateFullCheckFunctor(Strong<FullCheckView> view, AppParams* params) {
  if (!view) return nullptr;
  Strong<Game::IGameVersion> game = params ? params->GetGame() : nullptr;
  if (!game) {
    view->OnFailGameVersion();
    return nullptr;
  }
  return Strong<FullCheckFunctor>(
      new FullCheckFunctor(std::move(view), game, params->gameRoot, params->patchesDir));
}
