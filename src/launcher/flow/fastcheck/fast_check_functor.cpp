#include "launcher/flow/fastcheck/fast_check_functor.h"

#include "launcher/flow/core/flow_flags.h"
#include "launcher/flow/core/state.h"
#include "launcher/params/app_params.h"

namespace {

constexpr uint32_t kTickMs = 500;

}  // namespace

FastCheckFunctor::FastCheckFunctor(Strong<IFastCheckView> view, Strong<Game::IGameVersion> game)
    : view_(std::move(view)), game_(std::move(game)) {}

FastCheckFunctor::~FastCheckFunctor() {
  // The worker writes into this object's checker side until it has been joined.
  worker_.Reset();
}

bool FastCheckFunctor::Run() {
  view_->OnRun();
  if (worker_ || timer_.IsHeld() || !game_) return false;
  Strong<FastCheckThread> worker;
  bool started = timer_.Start<&FastCheckFunctor::OnTimer>(view_.Get(), this, kTickMs, [&] {
    // The mode flag belongs to the user-interface thread: the worker gets a copy.
    bool markedOnly = *GetSettingsModeFlag() != 0;
    worker = new FastCheckThread(game_.Get(), static_cast<IChecker*>(this), markedOnly);
    return worker->Start();
  });
  if (!started) {
    // The page was told the check runs: it hears that it failed instead of waiting for good.
    view_->OnFail();
    return false;
  }
  worker_ = std::move(worker);
  return true;
}

bool FastCheckFunctor::OnTimer(int64_t elapsedMs) {
  int32_t result = 0;
  if (!TakeResult(&result)) return true;
  // The page may answer by replacing this step, which releases the functor.
  Strong<FastCheckFunctor> keep = KeepAlive(this);
  if (result == kSucceeded) {
    timer_.Stop();
    view_->OnSuccess();
  } else if (result == kFailed) {
    timer_.Stop();
    view_->OnFail();
  }
  return true;
}

Strong<FastCheckFunctor> CreateFastCheckFunctor(Strong<IFastCheckView> view) {
  if (!view) return nullptr;
  AppParams* params = GetAppParams();
  Strong<Game::IGameVersion> game = params ? params->GetGame() : nullptr;
  if (!game) return nullptr;
  return Strong<FastCheckFunctor>(new FastCheckFunctor(std::move(view), game));
}
