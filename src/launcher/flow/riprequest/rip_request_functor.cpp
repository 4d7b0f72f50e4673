/*
 * Drives one repair request. The constructor subscribes to the rip client's answer and error
 * events, Run starts a step timer whose tick polls the client, and whichever event comes first
 * stops the timer, drops the client and makes one page call. Because the client is released after
 * the first outcome, a functor sends at most one request, and a second Run returns false.
 */
#include "launcher/flow/riprequest/rip_request_functor.h"

#include "launcher/flow/core/state.h"

RipRequestFunctor::RipRequestFunctor(Strong<RipRequestView> view, Strong<IRipServer> client,
                                     Strong<AppParams> params, bool versionOnly)
    : view_(std::move(view)),
      client_(std::move(client)),
      params_(std::move(params)),
      versionOnly_(versionOnly) {
  if (!client_) return;
  client_->FilesReadyEvent.Connect<&RipRequestFunctor::OnAnswerReady>(this);
  client_->NetworkErrorEvent.Connect<&RipRequestFunctor::OnNetworkError>(this);
  client_->HttpErrorEvent.Connect<&RipRequestFunctor::OnHttpError>(this);
}

RipRequestFunctor::~RipRequestFunctor() { ReleaseClient(); }

bool RipRequestFunctor::Run() {
  if (!client_ || timer_.IsHeld() || !view_) return false;
  // When the timer cannot start or the request it runs reports failure, Run returns false before
  // any page call.
  if (!timer_.Start<&RipRequestFunctor::OnTimer>(view_.Get(), this, kPollMs,
                                                 [this] { return client_->Request(); })) {
    return false;
  }
  view_->OnRequest();
  return true;
}

bool RipRequestFunctor::OnTimer(int64_t elapsedMs) {
  // The client's events fire inside the poll and let the client go; it stays alive until the
  // poll has returned, and the functor until the page calls made there have returned.
  Strong<RipRequestFunctor> keep = KeepAlive(this);
  // A local copy, because an event fired inside Poll moves client_ out through ReleaseClient.
  Strong<IRipServer> client = client_;
  if (client && !client->Poll(elapsedMs)) timer_.Stop();
  return true;
}

bool RipRequestFunctor::OnAnswerReady(RipPatchInfoArg arg) {
  answer_ = FromArg(arg);
  timer_.Stop();
  ReleaseClient();
  // An answer that cannot be read is reported as a logic error with kUnreadableHistory, and
  // GetAnswer stays null.
  if (!answer_) return OnHttpError(IRipServer::kUnreadableHistory);
  if (!versionOnly_) {
    view_->OnAnswer();
    return true;
  }
  // Version-only path: missing parameters or a failed save give the save-error call, and the
  // answer is kept either way.
  if (params_ && answer_->SaveVersionFile(params_->gameRoot, params_->gameVersionFile)) {
    // The game content read from the old file is out of date now.
    params_->game = nullptr;
    view_->OnGameVersionRepaired();
  } else {
    view_->OnSaveError();
  }
  return true;
}

bool RipRequestFunctor::OnNetworkError(int32_t code) {
  timer_.Stop();
  ReleaseClient();
  view_->OnServerError(code);
  return true;
}

bool RipRequestFunctor::OnHttpError(int32_t code) {
  timer_.Stop();
  ReleaseClient();
  view_->OnLogicError(code);
  return true;
}

void RipRequestFunctor::ReleaseClient() {
  if (!client_) return;
  // Moving out leaves client_ null, so later calls here and in Run see no client; the local
  // reference lets the client go once its events are disconnected.
  Strong<IRipServer> client = std::move(client_);
  client->FilesReadyEvent.Disconnect(this);
  client->NetworkErrorEvent.Disconnect(this);
  client->HttpErrorEvent.Disconnect(this);
}

Strong<RipRequestFunctor> CreateRipRequestFunctor(Strong<RipRequestView> view, AppParams* params,
                                                  bool versionOnly) {
  if (!view || !params) return nullptr;
  Strong<IRipServer> client = HttpRipClient::Create(params->server);
  if (!client) return nullptr;
  return Strong<RipRequestFunctor>(new RipRequestFunctor(std::move(view), std::move(client),
                                                         Strong<AppParams>(params), versionOnly));
}
