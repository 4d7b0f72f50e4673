/*
 * Start and finish call their "LauncherDownload" page functions with no argument, while both error
 * notices pass the code as decimal text.
 */
#pragma once
// The page side of the launcher torrent's fetch (timer id 718).

#include "launcher/flow/core/http_handler_functor.h"

namespace LauncherDownloadTorrent {

class ILauncherDownloadTorrentView : public HttpHandler::IHttpHandlerView {
 public:
  virtual void OnStartTorrentDownload() = 0;
  virtual void OnFinishTorrentDownload() = 0;

 protected:
  using IHttpHandlerView::IHttpHandlerView;
  ~ILauncherDownloadTorrentView() override = default;
};

class LauncherDownloadTorrentView final : public ILauncherDownloadTorrentView {
 public:
  explicit LauncherDownloadTorrentView(IMainWindow* window)
      : ILauncherDownloadTorrentView(window, TimerId::kLauncherDownloadTorrent) {}

  void OnStartTorrentDownload() override { Call(L"LauncherDownload.OnStartTorrentDownload"); }
  void OnFinishTorrentDownload() override { Call(L"LauncherDownload.OnFinishTorrentDownload"); }
  // The functor reports network errors here and HTTP errors through OnLogicError, so the page
  // tells them apart by function name.
  void OnServerError(int32_t code) override {
    Call(L"LauncherDownload.OnServerError", {DecimalText(code)});
  }
  void OnLogicError(int32_t code) override {
    Call(L"LauncherDownload.OnLogicError", {DecimalText(code)});
  }

 private:
  ~LauncherDownloadTorrentView() override = default;
};

}  // namespace LauncherDownloadTorrent
