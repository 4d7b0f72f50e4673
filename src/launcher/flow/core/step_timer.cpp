#include "launcher/flow/core/step_timer.h"

bool StepTimer::Start(uint32_t periodMs) {
  if (!timer_) return false;
  // A running timer refuses a second start; the period given last is the one that counts.
  timer_->Stop();
  return timer_->Start(periodMs);
}

void StepTimer::Stop() {
  if (!timer_) return;
  // Emptied before the calls: the tick being delivered may be the one that stops it, and a
  // second Stop from there must find nothing to do.
  Strong<Timer> timer = std::move(timer_);
  timer->Stop();
  timer->TickEvent.Disconnect(owner_);
  owner_ = nullptr;
}

void StepTimer::StopTicks() {
  if (timer_) timer_->TickEvent.Disconnect(owner_);
}
