/*
 * Turns download events into page calls. For a regular update, it reports once when the download
 * counts as finished but completion has not arrived within the timeout.
 */
#include "launcher/flow/patchdownload/patches_download_view.h"

#include "basic/settings.h"
#include "launcher/flow/core/flow_flags.h"
#include "launcher/params/app_params.h"

void PatchesDownloadView::OnStart() { Call(L"Patching.OnDownloadStart"); }

void PatchesDownloadView::OnComplete() {
  if (*GetFutureUpdateFlag()) {
    // The next start knows the coming update is already on disk.
    Settings::prepatchReady.Set(*GetPrepatchVersionString());
    PersonalConfig().Save();
  }
  Call(L"Patching.OnDownloadComplete");
  completed_ = true;
}

void PatchesDownloadView::OnTorrentError() { Call(L"Patching.OnTorrentError"); }

void PatchesDownloadView::OnViewTick(uint32_t elapsedMs) {
  // Any of these resets the counter, so only an unbroken run of finished ticks can time out.
  if (*GetFutureUpdateFlag() || !IsFinished() || timeoutReported_ || completed_) {
    finishedMs_ = 0;
    return;
  }
  finishedMs_ += elapsedMs;
  if (finishedMs_ > kCompleteTimeoutMs) {
    timeoutReported_ = true;
    Call(L"Patching.OnDownloadCompleteTimeout");
  }
}
