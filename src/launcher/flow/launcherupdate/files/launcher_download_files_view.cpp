/*
 * Forwards the files-download events to the page. OnViewTick counts time only while the download
 * is complete, resets the count otherwise, and reports the time-out once.
 */
#include "launcher/flow/launcherupdate/files/launcher_download_files_view.h"

namespace LauncherDownloadFiles {

void LauncherDownloadFilesView::OnStart() { Call(L"LauncherDownload.OnStartFilesDownload"); }

void LauncherDownloadFilesView::OnComplete() {
  completed_ = true;
  Call(L"LauncherDownload.OnFinishFilesDownload");
}

void LauncherDownloadFilesView::OnTorrentError() { Call(L"LauncherDownload.OnTorrentError"); }

void LauncherDownloadFilesView::OnViewTick(uint32_t elapsedMs) {
  // Every byte in, or the download reported complete.
  if (!completed_ && !IsFinished()) {
    completeMs_ = 0;
    return;
  }
  if (timeoutReported_) return;
  // With 2000 ms ticks, 300000 ms is first exceeded on the 151st complete tick.
  completeMs_ += elapsedMs;
  if (completeMs_ > kCompleteTimeoutMs) {
    timeoutReported_ = true;
    Call(L"LauncherDownload.OnDownloadCompleteTimeout");
  }
}

}  // namespace LauncherDownloadFiles
