/*
 * Pause and stop share one mutex and one condition variable, and each change wakes all waiters so
 * every wait re-tests its own condition.
 */
#include "launcher/transfer/checks/worker_gate.h"

#include <chrono>

void WorkerGate::SetPaused(bool paused) {
  std::lock_guard<std::mutex> guard(lock_);
  if (paused == paused_) return;
  paused_ = paused;
  pauseCount_ += paused ? 1 : -1;
  wake_.notify_all();
}

void WorkerGate::Stop() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The flag is set under the lock so that a waiter cannot test Stopped, miss the store and then
    // sleep through the notify.
    stopped_.store(true, std::memory_order_release);
  }
  wake_.notify_all();
}

bool WorkerGate::WaitWhilePaused() {
  std::unique_lock<std::mutex> guard(lock_);
  wake_.wait(guard, [this] { return Stopped() || pauseCount_ <= 0; });
  return !Stopped();
}

bool WorkerGate::WaitFor(int ms) {
  std::unique_lock<std::mutex> guard(lock_);
  wake_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return Stopped(); });
  return !Stopped();
}
