#pragma once
// The page side of the repair download: "Repair.*" calls on top of the torrent downloads'
// shared ones. No completion time-out: the tick and the finished hooks do nothing.

#include <cstdint>

#include "launcher/flow/torrentdownload/torrent_download_view.h"

class RipDownloadView final : public TorrentsBased::TorrentBasedDownloadViewBase {
 public:
  explicit RipDownloadView(IMainWindow* window)
      : TorrentBasedDownloadViewBase(window, TimerId::kRipDownload) {}

  void OnStart() override { Call(L"Repair.OnDownloadStart"); }
  void OnComplete() override { Call(L"Repair.OnDownloadComplete"); }
  void OnViewTick(uint32_t elapsedMs) override {}
  void OnAfterProgress(const Downloading::ProgressRecord& record, uint64_t total) override {}
  void OnTorrentError() override { Call(L"Repair.OnError"); }
  void OnSourceChanged() override { Call(L"Repair.OnSourceChanged"); }
  // A damaged file belongs to the launcher itself: the launcher must be repaired instead.
  void OnLauncherRepair() { Call(L"Repair.OnLauncherRepair"); }
  // The game is the full version now.
  void SetDemoState() { Call(L"App.SetDemoState", {L"0"}); }

 private:
  ~RipDownloadView() override = default;
};
