/*
 * Run tells the page the check starts, then starts the view's timer and, inside that start, a
 * worker given this object as its checker and failed_ to fill. Each tick asks TakeResult. The
 * first tick that finds a report stops the timer and makes one page call: success, or failure with
 * the list.
 */
#include "launcher/flow/attributecheck/check_attributes_functor.h"

#include "launcher/flow/core/state.h"

CheckAttributesFunctor::CheckAttributesFunctor(Strong<CheckAttributesView> view,
                                               Strong<AppParams> params)
    : view_(std::move(view)), params_(std::move(params)) {}

CheckAttributesFunctor::~CheckAttributesFunctor() { worker_.Reset(); }

bool CheckAttributesFunctor::Run(bool async) {
  if (view_) view_->OnStartChecking();
  if (worker_ || timer_.IsHeld() || !view_) return false;
  Strong<CheckAttributesThread> worker;
  // The worker is made and started inside the timer's start, so either failing makes the start
  // fail.
  bool started = timer_.Start<&CheckAttributesFunctor::OnTimer>(view_.Get(), this, kTickMs, [&] {
    failed_.clear();
    worker = CheckAttributesThread::Instance(params_.Get(), this, &failed_);
    return worker && worker->Start(async);
  });
  if (!started) {
    // The page was told the check runs: it hears that it failed instead of waiting for good.
    failed_.clear();
    view_->OnFailedChecking(failed_);
    return false;
  }
  // The worker is kept only once both the timer and the worker have started.
  worker_ = std::move(worker);
  return true;
}

bool CheckAttributesFunctor::OnTimer(int64_t elapsedMs) {
  Strong<CheckAttributesFunctor> keep = KeepAlive(this);
  int32_t result = 0;
  // No report yet, so the timer keeps ticking.
  if (!TakeResult(&result)) return true;
  timer_.Stop();
  if (!view_) return true;
  if (result == kSucceeded) {
    view_->OnSuccessChecking();
  } else {
    view_->OnFailedChecking(failed_);
  }
  return true;
}
