#pragma once
// The HTTP family of functors: one request to a server client, polled from the view's timer on
// the user-interface thread. The client's events reach the functor inside the poll; once a
// derived functor has set its result, the tick ends the timer and reports once through the
// view.

#include <cstdint>

#include "basic/refcount.h"
#include "launcher/flow/core/abstract_functor.h"
#include "launcher/flow/core/step_timer.h"
#include "launcher/flow/core/view.h"
#include "launcher/transfer/servers/abstract_server.h"

namespace Downloading {

// The progress record of the download views: a copy of the torrent session's eight statistics
// words in which the functor has put the percentage done into word 0. Words 2 and 3 hold the
// downloaded byte count (low, high), word 4 the payload download rate, word 5 the uploaded byte
// count, words 6 and 7 the payload upload rate (low, high).
struct ProgressRecord {
  uint32_t words[8] = {};
};

}  // namespace Downloading

namespace HttpHandler {

class IHttpHandlerView : public IView {
 public:
  virtual void OnStart() {}
  virtual void OnAbort() {}
  virtual void OnComplete() {}
  virtual void OnNothing() {}
  virtual void OnDiskSpaceError() {}
  virtual void OnAccessRightsError() {}
  virtual void OnViewTick(uint32_t elapsedMs) {}
  IMainWindow* MainWindow() const { return GetWindow(); }
  // After "Downloader.OnProgress": the torrent views note there whether everything is in.
  virtual void OnAfterProgress(const Downloading::ProgressRecord& record, uint64_t total) {}
  virtual void OnServerError(int32_t code) {}
  virtual void OnLogicError(int32_t code) {}

 protected:
  using IView::IView;
  ~IHttpHandlerView() override = default;
};

class HttpHandlerFunctorBase : public AbstractFunctor::IAbstractFunctor {
 public:
  // Run of the family: subscribes to the view's new timer, requests the file named by `arg`
  // and starts the timer (10 ms). False without a client or view, with a timer already
  // present (a second Run sends nothing), without a timer from the view, or when the request
  // or the timer fails.
  bool Run(const wchar_t* arg) override;

  void StopAll();
  void StopTimer();
  void Unsubscribe();

  // Whether the step holds its timer: from its start until it ends or goes.
  bool HoldsTimer() const { return timer_.IsHeld(); }

 protected:
  // Subscribes to the client's four result events at once.
  HttpHandlerFunctorBase(Strong<AbstractServer::IAbstractServer> client, Strong<IView> view);
  // Stops the timer and leaves the client's events before anything else goes, so no tick and
  // no client event reaches a half-destroyed functor.
  ~HttpHandlerFunctorBase() override;

  // One tick: polls the client with the elapsed milliseconds (its events arrive inside the
  // poll), then, once ResultCode is set, ends the timer and reports through OnResult. A
  // functor whose result is still 0 keeps ticking.
  virtual void OnTimer(int64_t elapsedMs);
  // True keeps receiving (the bytes stay with the client).
  virtual bool OnData(HttpBodyArg body) { return true; }
  virtual bool OnComplete(HttpBodyArg body) = 0;
  virtual bool OnNetworkError(int32_t code) = 0;
  virtual bool OnHttpError(int32_t code) = 0;

  // 0 while running; a derived functor sets it from the client's events.
  virtual int32_t ResultCode() const = 0;
  // Reports the result through the view: one page call. The timer has already been released.
  virtual void OnResult(int32_t result) = 0;

  AbstractServer::IAbstractServer* Client() const { return client_.Get(); }
  IView* View() const { return view_.Get(); }

 private:
  bool Tick(int64_t elapsedMs);

  Strong<AbstractServer::IAbstractServer> client_;
  StepTimer timer_;
  Strong<IView> view_;
};

}  // namespace HttpHandler

namespace Downloading {
using IDownloadView = HttpHandler::IHttpHandlerView;

// "Downloader.OnProgress" with six decimal strings: the percentage, the downloaded bytes, the
// total bytes, the payload download rate, the payload upload rate and the uploaded bytes; then
// the view's after-progress with the record and the total.
void DownloadViewOnProgress(IDownloadView* view, const ProgressRecord& record, uint32_t totalLow,
                            uint32_t totalHigh);
}  // namespace Downloading
