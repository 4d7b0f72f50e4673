/*
 * Turns the patch server client's events into a single page report. The constructor subscribes to
 * the five events, and each handler only stores its data and queues a code. Run sends the request
 * as it starts the timer, then tells the page. OnTimer polls the client on each tick, adds up the
 * elapsed time, and hands the oldest code to Deliver once 1500 ms have gathered. Deliver stops the
 * timer, drops the subscription and the rest of the queue, and then makes the one page call.
 */
#include "launcher/flow/patchrequest/patches_request_functor.h"

#include <algorithm>

#include "basic/settings.h"
#include "launcher/flow/core/flow_flags.h"
#include "launcher/flow/core/state.h"

PatchesRequestFunctor::PatchesRequestFunctor(Strong<PatchesRequestView> view,
                                             Strong<IPatchServer> client,
                                             const nstl::wstring& installedVersion)
    : view_(std::move(view)), client_(std::move(client)), installedVersion_(installedVersion) {
  // Without a client nothing is subscribed, and Run then refuses as well.
  if (!client_) return;
  client_->PatchesEvent.Connect<&PatchesRequestFunctor::OnPatches>(this);
  client_->NoUpdateEvent.Connect<&PatchesRequestFunctor::OnNoUpdate>(this);
  client_->LauncherOutdatedEvent.Connect<&PatchesRequestFunctor::OnLauncherOutdated>(this);
  client_->NetworkErrorEvent.Connect<&PatchesRequestFunctor::OnNetworkError>(this);
  client_->HttpErrorEvent.Connect<&PatchesRequestFunctor::OnHttpError>(this);
}

PatchesRequestFunctor::~PatchesRequestFunctor() { Unsubscribe(); }

bool PatchesRequestFunctor::Run() {
  // A held timer means a request is already running, so a second Run does not send again.
  if (!client_ || timer_.IsHeld() || !view_) return false;
  if (!timer_.Start<&PatchesRequestFunctor::OnTimer>(view_.Get(), this, 10,
                                                     [this] { return client_->Request(); })) {
    return false;
  }
  // The page hears of the request only after both the request and the timer succeeded.
  view_->OnRequest(installedVersion_);
  return true;
}

bool PatchesRequestFunctor::OnPatches(PatchesArg arg) {
  const PatchesAnswer& answer = FromArg(arg);
  patches_ = answer.patches;
  // Stored as 0 or 1; both IsOldVersion and the flag passed to OnAnswer read it.
  answerFlag_ = answer.oldVersion ? 1 : 0;
  queue_.push_back(kPatches);
  return true;
}

bool PatchesRequestFunctor::OnNoUpdate() {
  queue_.push_back(kNoUpdate);
  return true;
}

bool PatchesRequestFunctor::OnLauncherOutdated() {
  queue_.push_back(kLauncherOutdated);
  return true;
}

bool PatchesRequestFunctor::OnNetworkError(int32_t code) {
  serverError_ = code;
  queue_.push_back(kNetworkError);
  return true;
}

bool PatchesRequestFunctor::OnHttpError(int32_t code) {
  logicError_ = code;
  queue_.push_back(kHttpError);
  return true;
}

bool PatchesRequestFunctor::OnTimer(int64_t elapsedMs) {
  // A page call made from here may release the step that owns this functor.
  Strong<PatchesRequestFunctor> keep = KeepAlive(this);
  // Once Poll has returned false, the client is not polled again.
  if (client_ && !pollEnded_) {
    // Poll runs on a local reference, so the client outlives the call even if client_ is released
    // meanwhile.
    Strong<IPatchServer> client = client_;
    if (!client->Poll(elapsedMs)) pollEnded_ = true;
  }
  // A stalled client has just queued its network error. That code must still reach the page
  // after the 1500 ms, so the timer only goes when nothing is left to deliver.
  if (pollEnded_ && queue_.empty()) timer_.Stop();
  // Negative elapsed time counts as 0, and the sum saturates instead of wrapping: 4294967000 plus
  // 1000 stays at 4294967295.
  uint64_t sum = uint64_t{accumulatedMs_} + static_cast<uint64_t>(std::max<int64_t>(elapsedMs, 0));
  accumulatedMs_ = static_cast<uint32_t>(std::min<uint64_t>(sum, UINT32_MAX));
  // With 10 ms ticks, 1500 is reached on the 150th tick. The counter restarts at 0 only when a
  // code goes out. With an empty queue it keeps growing, so a code queued later goes out on the
  // very next tick.
  if (accumulatedMs_ >= kDeliveryDelayMs && !queue_.empty()) {
    accumulatedMs_ = 0;
    int32_t code = queue_.front();
    queue_.pop_front();
    // Deliver stops the timer and releases the client, so a functor delivers at most one code.
    Deliver(code);
  }
  return true;
}

void PatchesRequestFunctor::Deliver(int32_t code) {
  // One request, one report: whatever is queued behind this code is dropped with the client.
  timer_.Stop();
  // Unsubscribe also releases client_, so a later Run returns false.
  Unsubscribe();
  queue_.clear();
  // A local reference keeps the view alive through the page call, which may release this functor's
  // step.
  Strong<PatchesRequestView> view = view_;
  if (!view) return;
  switch (code) {
    case kPatches:
      // An answer without patches, or with an empty list, is reported as logic error kEmptyAnswer
      // (-3) instead.
      if (patches_ && !patches_->items.empty()) {
        view->OnAnswer(*patches_, answerFlag_ != 0);
      } else {
        view->OnLogicError(kEmptyAnswer);
      }
      break;
    case kNoUpdate:
      // The server announced a coming update whose download has not completed yet.
      view->OnResponse(*GetFuturePatchKnownFlag() != 0 &&
                       CompareVersions(Settings::prepatchReady.Get(), *GetPrepatchVersionString()) <
                           0);
      break;
    case kLauncherOutdated:
      view->OnUpdateLauncher();
      break;
    case kNetworkError:
      view->OnServerError(serverError_);
      break;
    case kHttpError:
      view->OnLogicError(logicError_);
      break;
    default:
      break;
  }
}

// client_ is moved out first, so a second call, such as the destructor's after Deliver, returns at
// once.
void PatchesRequestFunctor::Unsubscribe() {
  if (!client_) return;
  Strong<IPatchServer> client = std::move(client_);
  client->PatchesEvent.Disconnect(this);
  client->NoUpdateEvent.Disconnect(this);
  client->LauncherOutdatedEvent.Disconnect(this);
  client->NetworkErrorEvent.Disconnect(this);
  client->HttpErrorEvent.Disconnect(this);
}
