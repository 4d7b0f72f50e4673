#pragma once
// The checker side that the quick check and the attribute check share: a worker thread reports
// success or failure under the lock, and the step's timer tick takes the result under the same
// lock. Progress is not reported, and a failure list passed in is not kept.

#include <cstdint>
#include <mutex>

#include "launcher/transfer/checks/worker_listeners.h"

class CheckResult : public IChecker {
 public:
  static constexpr int32_t kSucceeded = 1;
  static constexpr int32_t kFailed = 2;

  void OnProgress(int percent) override {}
  void OnSuccess() override { Set(kSucceeded); }
  void OnFail(Rip* failures) override { Set(kFailed); }

  // True once the worker has reported; its result (1 success, 2 failure) goes to `result`.
  bool TakeResult(int32_t* result) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!done_) return false;
    *result = result_;
    return true;
  }

 private:
  void Set(int32_t result) {
    std::lock_guard<std::mutex> guard(lock_);
    result_ = result;
    done_ = true;
  }

  std::mutex lock_;
  int32_t result_ = 0;
  bool done_ = false;
};
