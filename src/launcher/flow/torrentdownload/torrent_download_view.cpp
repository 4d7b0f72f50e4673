/*
 * Turns torrent-download events into named page calls through Call. Each call carries arguments
 * only when there are some, so the page gets a bare call rather than an empty list.
 * OnAfterProgress makes no call: it only records completion for IsFinished.
 */
#include "launcher/flow/torrentdownload/torrent_download_view.h"

namespace TorrentsBased {

void TorrentBasedDownloadViewBase::OnUncorrectableError(const nstl::wstring& cause,
                                                        const nstl::wstring& file) {
  // One call name serves both cases; the page tells them apart by whether arguments arrive.
  if (cause.empty() && file.empty()) {
    Call(L"Downloader.OnUncorrectableError");
  } else {
    Call(L"Downloader.OnUncorrectableError", {cause, file});
  }
}

void TorrentBasedDownloadViewBase::OnDiskSpaceError() { Call(L"Launcher.OnDiskSpaceError"); }

void TorrentBasedDownloadViewBase::OnAccessRightsError() { Call(L"Launcher.OnAccessRightsError"); }

void TorrentBasedDownloadViewBase::OnChecking() { Call(L"Downloader.OnChecking"); }

void TorrentBasedDownloadViewBase::OnConnecting() { Call(L"Downloader.OnConnecting"); }

void TorrentBasedDownloadViewBase::OnPeersInfo(const nstl::vector<TorrentPeerInfo>& peers) {
  PageArgs args;
  // Only the first kMaxPeersShown peers are sent, and each adds five texts; for example, 30 peers
  // give 20 peers and 100 arguments.
  size_t shown = peers.size() < kMaxPeersShown ? peers.size() : kMaxPeersShown;
  for (size_t i = 0; i < shown; ++i) {
    const TorrentPeerInfo& peer = peers[i];
    args.push_back(peer.address);
    args.push_back(DecimalText(peer.downloaded));
    args.push_back(DecimalText(peer.downloadRate));
    args.push_back(DecimalText(peer.uploaded));
    args.push_back(DecimalText(peer.uploadRate));
  }
  // An empty peer list sends the argumentless call.
  if (args.empty()) {
    Call(L"Downloader.OnPeersInfo");
  } else {
    Call(L"Downloader.OnPeersInfo", args);
  }
}

void TorrentBasedDownloadViewBase::OnPeersLost() { Call(L"Downloader.OnPeersLost"); }

void TorrentBasedDownloadViewBase::SetExitInstead(bool exitInstead) {
  // With no window there is nothing to set, and the call does nothing.
  if (IMainWindow* window = GetWindow()) window->SetTerminateOnClose(exitInstead);
}

void TorrentBasedDownloadViewBase::OnAfterProgress(const Downloading::ProgressRecord& record,
                                                   uint64_t total) {
  // The two 32-bit words form one 64-bit count, low word first; words[2]=5 and words[3]=1 give
  // 4294967301.
  uint64_t downloaded = uint64_t{record.words[2]} | (uint64_t{record.words[3]} << 32);
  // This is recomputed on every record, so it falls back to false whenever the count differs from
  // total.
  finished_ = downloaded == total;
}

}  // namespace TorrentsBased
