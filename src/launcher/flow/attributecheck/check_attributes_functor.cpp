#include "launcher/flow/attributecheck/check_attributes_functor.h"

#include "launcher/flow/core/state.h"

CheckAttributesFunctor::CheckAttributesFunctor(Strong<CheckAttributesView> view,
                                               Strong<AppParams> params)
    : view_(std::move(view)), params_(std::move(params)) {}

CheckAttributesFunctor::~CheckAttributesFunctor() {
  worker_.Reset();
  StopTimer();
}

bool CheckAttributesFunctor::Run(bool async) {
  if (view_) view_->OnStartChecking();
  if (worker_ || timer_ || !view_) return false;
  Strong<Timer> timer = view_->CreateTimer();
  if (!timer) return false;
  timer->TickEvent.Connect<&CheckAttributesFunctor::OnTimer>(this);
  failed_.clear();
  Strong<CheckAttributesThread> worker =
      CheckAttributesThread::Instance(params_.Get(), this, &failed_);
  if (!worker || !worker->Start(async) || !timer->Start(kTickMs)) {
    timer->Stop();
    timer->TickEvent.Disconnect(this);
    return false;
  }
  worker_ = std::move(worker);
  timer_ = std::move(timer);
  return true;
}

bool CheckAttributesFunctor::OnTimer(int64_t elapsedMs) {
  Strong<CheckAttributesFunctor> keep = KeepAlive(this);
  int32_t result = 0;
  if (!TakeResult(&result)) return true;
  StopTimer();
  if (!view_) return true;
  if (result == kSucceeded) {
    view_->OnSuccessChecking();
  } else {
    view_->OnFailedChecking(failed_);
  }
  return true;
}

void CheckAttributesFunctor::StopTimer() {
  if (!timer_) return;
  Strong<Timer> timer = std::move(timer_);
  timer->Stop();
  timer->TickEvent.Disconnect(this);
}
