#pragma once
// The repair: the worker moves the downloaded image's files over the damaged ones, on a
// thread of its own. It reports through the repairer side under the lock; the view's timer
// (every 500 ms) takes the report on the user-interface thread. A target it cannot replace
// becomes a question to the page, which the worker waits for: command 800 retries, 8000 gives
// up.

#include <cstdint>
#include <mutex>

#include "basic/refcount.h"
#include "launcher/flow/core/step_timer.h"
#include "launcher/flow/repair/repair_view.h"
#include "launcher/params/app_params.h"
#include "launcher/transfer/checks/repair_worker.h"
#include "launcher/transfer/checks/worker_listeners.h"
#include "launcher/transfer/documents/rip.h"
#include "nstl/string.h"

class IRepairFunctor : public RefCounter {
 public:
  virtual bool Run() = 0;
  virtual void AbortLockedFile() = 0;
  virtual void RetryLockedFile() = 0;

 protected:
  ~IRepairFunctor() override = default;
};

class RepairFunctor final : public IRepairFunctor, public IRepairer {
 public:
  static constexpr uint32_t kTickMs = 500;
  // The page codes of "Repair.OnFail".
  static constexpr int32_t kPageOtherFailure = 0;
  static constexpr int32_t kPageNoDiskSpace = 1;
  static constexpr int32_t kPageGivenUp = 2;
  static constexpr int32_t kPageMissingFromImage = 3;  // the full image lacks a file

  RepairFunctor(Strong<RepairView> view, Strong<AppParams> params, Strong<RipPatch> patch);

  // Starts the worker and the timer and tells the page "Repair.OnApply" (also when the worker
  // did not start). The answer is whether the worker started; false at once with a worker or
  // timer already present or without a timer.
  bool Run() override;
  // Answers a question that waits; without one nothing changes.
  void AbortLockedFile() override;
  void RetryLockedFile() override;

  // Whether the worker waits for the page's answer.
  bool IsQuestionWaiting();

  // Repairer side, from the worker's thread.
  nstl::wstring GetRoot() override { return root_; }
  void OnProgress(uint8_t percent) override;
  void OnSuccess() override;
  void OnFail(int code) override;
  int OnLockedFile(const nstl::wstring& from, const nstl::wstring& to) override;

 protected:
  // Gives up a waiting question, then pauses and releases the worker (which stops and joins
  // it) before anything it reports into goes.
  ~RepairFunctor() override;

 private:
  enum Kind : int32_t { kProgress = 0, kQuestion = 1, kSucceeded = 2, kFailed = 3 };

  bool OnTimer(int64_t elapsedMs);
  // A repair that reports success may still leave files it could not mend.
  static void LogStillDamaged(const Rip* failures);
  void Answer(int answer);

  Strong<RepairView> view_;
  Strong<AppParams> params_;
  Strong<RipPatch> patch_;
  nstl::wstring root_;  // the game root, copied for the worker
  // A successful progressive repair clears what the player's partial download left; the flags
  // are copied for the worker when it starts.
  bool clearPartialDownload_ = false;
  StepTimer timer_;
  LockedFileQuestion question_;
  std::mutex lock_;
  // The report, guarded by lock_.
  bool updated_ = false;
  int32_t kind_ = kProgress;
  uint8_t progress_ = 0;
  int32_t failCode_ = 0;
  nstl::wstring lockedFrom_;
  nstl::wstring lockedTo_;
  // Last, so that it goes first: the worker calls into everything above.
  Strong<RepairThread> worker_;
};

// Null without a view or a downloaded image.
Strong<RepairFunctor> CreateRepairFunctor(Strong<RepairView> view, AppParams* params,
                                          Strong<RipPatch> patch);
