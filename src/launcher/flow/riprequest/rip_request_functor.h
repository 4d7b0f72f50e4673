#pragma once
// The repair request: the rip client fetches the history, the full image's torrent, the
// launcher's torrent and the version file, polled from the view's timer. The plain request
// keeps what arrived for the repair download; the version-only request (command 6) writes the
// version file into the game and is done.

#include <cstdint>

#include "basic/refcount.h"
#include "launcher/flow/core/step_timer.h"
#include "launcher/flow/riprequest/rip_request_view.h"
#include "launcher/params/app_params.h"
#include "launcher/transfer/servers/rip_server.h"

class IRipRequestFunctor : public RefCounter {
 public:
  virtual bool Run() = 0;
  // What the request brought; null before and after a failure.
  virtual RipPatchInfo* GetAnswer() const = 0;

 protected:
  ~IRipRequestFunctor() override = default;
};

class RipRequestFunctor final : public IRipRequestFunctor {
 public:
  static constexpr uint32_t kPollMs = 10;

  // Subscribes to the client's three events.
  RipRequestFunctor(Strong<RipRequestView> view, Strong<IRipServer> client,
                    Strong<AppParams> params, bool versionOnly);

  // Sends the request and starts the timer; only then tells the page. False without a client
  // (a request was sent before), with a timer present, or when the request or timer fails.
  bool Run() override;
  RipPatchInfo* GetAnswer() const override { return answer_.Get(); }
  // Whether the step holds its timer: from its start until it ends or goes.
  bool HoldsTimer() const { return timer_.IsHeld(); }

 protected:
  ~RipRequestFunctor() override;

 private:
  bool OnTimer(int64_t elapsedMs);
  bool OnAnswerReady(RipPatchInfoArg arg);
  bool OnNetworkError(int32_t code);
  bool OnHttpError(int32_t code);
  void ReleaseClient();

  Strong<RipRequestView> view_;
  Strong<IRipServer> client_;
  Strong<AppParams> params_;
  bool versionOnly_;
  StepTimer timer_;
  Strong<RipPatchInfo> answer_;
};

// Null without a view or parameters, or when the client cannot be made. The client asks the
// update server of AppParams.
Strong<RipRequestFunctor> CreateRipRequestFunctor(Strong<RipRequestView> view, AppParams* params,
                                                  bool versionOnly);
