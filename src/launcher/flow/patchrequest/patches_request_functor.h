#pragma once
// Asks the patch server which patches lead from the installed version to the current one and
// tells the page exactly one outcome. The client's events only queue a code; the timer
// delivers the oldest code on the first tick at which 1500 ms have passed since the step
// started, and that delivery ends the timer and the subscription, so whatever else the client
// might raise never reaches the page. A stalled client's error still waits out the 1500 ms.

#include <cstdint>
#include <deque>

#include "basic/refcount.h"
#include "launcher/flow/core/step_timer.h"
#include "launcher/flow/patchrequest/patches_request_view.h"
#include "launcher/transfer/servers/patch_server.h"
#include "nstl/string.h"

class IPatchesRequestFunctor : public RefCounter {
 public:
  virtual bool Run() = 0;

 protected:
  ~IPatchesRequestFunctor() override = default;
};

class PatchesRequestFunctor final : public IPatchesRequestFunctor {
 public:
  // The queued codes, one per client event.
  static constexpr int32_t kPatches = 1;
  static constexpr int32_t kNoUpdate = 2;
  static constexpr int32_t kLauncherOutdated = 3;
  static constexpr int32_t kNetworkError = 5;
  static constexpr int32_t kHttpError = 6;
  // Reported as a logic error when the server's answer holds no patch.
  static constexpr int32_t kEmptyAnswer = -3;
  static constexpr uint32_t kDeliveryDelayMs = 1500;

  // Subscribes to the client's five events; `installedVersion` is what the page is shown.
  PatchesRequestFunctor(Strong<PatchesRequestView> view, Strong<IPatchServer> client,
                        const nstl::wstring& installedVersion);

  // Sends the request and starts the timer (10 ms); only then tells the page. False without a
  // client, with a timer already present, or when the request or the timer fails.
  bool Run() override;

  // The patches the server named, in chain order: null until the client found them, and
  // kept for the download step after the report.
  PatchInfos* GetPatches() const { return patches_.Get(); }
  // The installed version is not newer than the history's oldest supported one.
  bool IsOldVersion() const { return answerFlag_ != 0; }
  // Codes waiting for delivery.
  size_t QueuedCodes() const { return queue_.size(); }

 protected:
  ~PatchesRequestFunctor() override;

 private:
  bool OnPatches(PatchesArg arg);
  bool OnNoUpdate();
  bool OnLauncherOutdated();
  bool OnNetworkError(int32_t code);
  bool OnHttpError(int32_t code);
  bool OnTimer(int64_t elapsedMs);
  void Deliver(int32_t code);
  void Unsubscribe();

  Strong<PatchesRequestView> view_;
  Strong<IPatchServer> client_;
  Strong<PatchInfos> patches_;
  StepTimer timer_;
  std::deque<int32_t> queue_;  // oldest first
  int32_t serverError_ = 1;
  int32_t logicError_ = 0;
  uint8_t answerFlag_ = 0;
  uint32_t accumulatedMs_ = 0;
  bool pollEnded_ = false;  // the client stalled for good: nothing more comes from it
  nstl::wstring installedVersion_;
};
