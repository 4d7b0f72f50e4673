#pragma once
// The page side of the launcher's files download (timer id 1718): "LauncherDownload.*" calls
// on top of the torrent downloads' shared ones, and the time-out after completion.

#include <cstdint>

#include "launcher/flow/torrentdownload/torrent_download_view.h"

namespace LauncherDownloadFiles {

class LauncherDownloadFilesView final : public TorrentsBased::TorrentBasedDownloadViewBase {
 public:
  // Complete for longer than this: the page hears of it, once.
  static constexpr uint64_t kCompleteTimeoutMs = 300000;

  explicit LauncherDownloadFilesView(IMainWindow* window)
      : TorrentBasedDownloadViewBase(window, TimerId::kLauncherDownloadFiles) {}

  void OnStart() override;         // "LauncherDownload.OnStartFilesDownload"
  void OnComplete() override;      // "LauncherDownload.OnFinishFilesDownload"
  void OnTorrentError() override;  // "LauncherDownload.OnTorrentError"
  void OnSourceChanged() override { Call(L"LauncherDownload.OnSourceChanged"); }
  void OnViewTick(uint32_t elapsedMs) override;

 private:
  ~LauncherDownloadFilesView() override = default;

  bool completed_ = false;
  bool timeoutReported_ = false;
  uint64_t completeMs_ = 0;
};

}  // namespace LauncherDownloadFiles
