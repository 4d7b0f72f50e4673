#pragma once
// Fetches "Launcher.torrent" from the update server and saves it into a fresh folder below
// "Patches/Temp", where the files download (command 2701) then puts the torrent's files.

#include <cstdint>

#include "launcher/flow/core/http_handler_functor.h"
#include "launcher/flow/launcherupdate/torrent/launcher_download_torrent_view.h"
#include "nstl/string.h"

namespace LauncherDownloadTorrent {

class LauncherDownloadTorrentFunctorBase : public HttpHandler::HttpHandlerFunctorBase {
 public:
  // Where the torrent file was saved; empty until then.
  const nstl::wstring& GetTorrentPath() const { return torrentPath_; }

 protected:
  using HttpHandlerFunctorBase::HttpHandlerFunctorBase;
  ~LauncherDownloadTorrentFunctorBase() override = default;

  nstl::wstring torrentPath_;
};

class LauncherDownloadTorrentFunctor final : public LauncherDownloadTorrentFunctorBase {
 public:
  static constexpr int32_t kRunning = 0;
  static constexpr int32_t kSaved = 1;
  static constexpr int32_t kNetworkError = 2;
  static constexpr int32_t kHttpError = 3;
  // Nothing to save, or it could not be saved: the page is not told.
  static constexpr int32_t kNotSaved = 4;

  // `gameRoot` holds "Patches/Temp".
  LauncherDownloadTorrentFunctor(Strong<AbstractServer::IAbstractServer> client,
                                 Strong<ILauncherDownloadTorrentView> view, nstl::wstring gameRoot);

  // Requests the file `name`; "LauncherDownload.OnStartTorrentDownload" once the request runs.
  bool Run(const wchar_t* name) override;

 private:
  ~LauncherDownloadTorrentFunctor() override = default;

  // The body stays with the client until it is complete.
  bool OnData(HttpBodyArg body) override { return false; }
  bool OnComplete(HttpBodyArg body) override;
  bool OnNetworkError(int32_t code) override;
  bool OnHttpError(int32_t code) override;
  int32_t ResultCode() const override { return result_; }
  void OnResult(int32_t result) override;

  Strong<ILauncherDownloadTorrentView> view_;
  nstl::wstring gameRoot_;
  nstl::wstring fileName_;
  int32_t result_ = kRunning;
  int32_t errorCode_ = 0;
};

// A new empty folder "LAUNCHER" + six unique characters inside "Patches/Temp" (string 190)
// below `gameRoot`, which is created when missing; its absolute path, or empty on failure.
nstl::wstring MakeTempFolder(const nstl::wstring& gameRoot);

}  // namespace LauncherDownloadTorrent
