#pragma once
// Pause and stop of one worker thread: the one way a worker is held or stopped. A pause holds
// the worker at its next wait; a stop wakes every wait at once and makes them answer false from
// then on. Every worker stops itself through its gate when it is released, and joins its thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class WorkerGate {
 public:
  // Counts only changes: pausing twice needs one resume.
  void SetPaused(bool paused);
  void Stop();
  bool Stopped() const { return stopped_.load(std::memory_order_acquire); }
  // Waits while paused; false once stopped.
  bool WaitWhilePaused();
  // Waits `ms` milliseconds unless stopped first; false when stopped.
  bool WaitFor(int ms);

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  bool paused_ = false;
  int32_t pauseCount_ = 0;
  std::atomic<bool> stopped_{false};
};
