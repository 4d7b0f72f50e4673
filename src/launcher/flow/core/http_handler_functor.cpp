/*
 * Wires a server client's four events to the functor's handlers and sends one request inside the
 * view's timer start. Each tick polls the client and reports the derived functor's result once. A
 * free helper turns a progress record into the download view's progress call.
 */
#include "launcher/flow/core/http_handler_functor.h"

#include "launcher/flow/core/state.h"

namespace HttpHandler {

HttpHandlerFunctorBase::HttpHandlerFunctorBase(Strong<AbstractServer::IAbstractServer> client,
                                               Strong<IView> view)
    : client_(std::move(client)), view_(std::move(view)) {
  if (!client_) return;
  client_->DataEvent.Connect<&HttpHandlerFunctorBase::OnData>(this);
  client_->CompleteEvent.Connect<&HttpHandlerFunctorBase::OnComplete>(this);
  client_->NetworkErrorEvent.Connect<&HttpHandlerFunctorBase::OnNetworkError>(this);
  client_->HttpErrorEvent.Connect<&HttpHandlerFunctorBase::OnHttpError>(this);
}

HttpHandlerFunctorBase::~HttpHandlerFunctorBase() { StopAll(); }

bool HttpHandlerFunctorBase::Run(const wchar_t* arg) {
  if (!client_ || !view_ || timer_.IsHeld()) return false;
  // The request goes out inside the timer's start, so its failure makes Run false; a missing
  // argument requests an empty name.
  return timer_.Start<&HttpHandlerFunctorBase::Tick>(view_.Get(), this, 10, [&] {
    return client_->Request(arg ? nstl::wstring(arg) : nstl::wstring());
  });
}

void HttpHandlerFunctorBase::StopAll() {
  StopTimer();
  Unsubscribe();
}

void HttpHandlerFunctorBase::StopTimer() { timer_.Stop(); }

void HttpHandlerFunctorBase::Unsubscribe() {
  if (!client_) return;
  // Moving client_ out first makes a second call do nothing and keeps the client alive while its
  // events are left.
  Strong<AbstractServer::IAbstractServer> client = std::move(client_);
  client->DataEvent.Disconnect(this);
  client->CompleteEvent.Disconnect(this);
  client->NetworkErrorEvent.Disconnect(this);
  client->HttpErrorEvent.Disconnect(this);
}

bool HttpHandlerFunctorBase::Tick(int64_t elapsedMs) {
  // A page call made from the tick may release the step that owns this functor.
  Strong<HttpHandlerFunctorBase> keep = KeepAlive(this);
  OnTimer(elapsedMs);
  return true;
}

void HttpHandlerFunctorBase::OnTimer(int64_t elapsedMs) {
  if (client_) {
    // The local reference keeps the client alive through the poll, even if an event handler clears
    // client_.
    Strong<AbstractServer::IAbstractServer> client = client_;
    client->Poll(elapsedMs);
  }
  int32_t result = ResultCode();
  // The held check stops a result from being reported again once the timer has been stopped.
  if (result == 0 || !timer_.IsHeld()) return;
  StopTimer();
  OnResult(result);
}

}  // namespace HttpHandler

namespace Downloading {

void DownloadViewOnProgress(IDownloadView* view, const ProgressRecord& record, uint32_t totalLow,
                            uint32_t totalHigh) {
  if (!view) return;
  const uint32_t* w = record.words;
  // Example: words 2 and 3 holding 5 and 1 give 5 + 2^32 = 4294967301 bytes.
  uint64_t downloaded = uint64_t{w[2]} | (uint64_t{w[3]} << 32);
  uint64_t total = uint64_t{totalLow} | (uint64_t{totalHigh} << 32);
  int64_t uploadRate = static_cast<int64_t>(uint64_t{w[6]} | (uint64_t{w[7]} << 32));
  view->Call(L"Downloader.OnProgress",
             {DecimalText(w[0]), DecimalText(downloaded), DecimalText(total),
              DecimalText(static_cast<int32_t>(w[4])), DecimalText(uploadRate), DecimalText(w[5])});
  view->OnAfterProgress(record, total);
}

}  // namespace Downloading
