#pragma once
// The page side of the patch download: "Patching.*" calls on top of the torrent download's
// shared ones, and the completion time-out.

#include <cstdint>

#include "launcher/flow/torrentdownload/torrent_download_view.h"

class PatchesDownloadView : public TorrentsBased::TorrentBasedDownloadViewBase {
 public:
  // Finished but not completed for longer than this: the page hears of it, once.
  static constexpr uint64_t kCompleteTimeoutMs = 300000;

  explicit PatchesDownloadView(IMainWindow* window)
      : TorrentBasedDownloadViewBase(window, TimerId::kPatchesDownload) {}

  void OnStart() override;         // "Patching.OnDownloadStart"
  void OnComplete() override;      // "Patching.OnDownloadComplete"
  void OnTorrentError() override;  // "Patching.OnTorrentError"
  void OnSourceChanged() override { Call(L"Patching.OnSourceChanged"); }
  void OnViewTick(uint32_t elapsedMs) override;

 protected:
  ~PatchesDownloadView() override = default;

 private:
  bool timeoutReported_ = false;
  bool completed_ = false;
  uint64_t finishedMs_ = 0;
};
