#pragma once
// The page side of the torrent downloads (patches, repair image, the launcher's own files).
// The base makes the page calls that every torrent download shares; a derived view adds its
// module's start, completion, tick and torrent-error calls.

#include <cstdint>

#include "launcher/flow/core/http_handler_functor.h"
#include "launcher/transfer/torrent/torrent_session.h"
#include "nstl/vector.h"

namespace TorrentsBased {

class ITorrentBasedDownloadView : public Downloading::IDownloadView {
 public:
  // The file libtorrent could not use and why: a system error number as decimal text, or the
  // system's own words when it has no number. Both empty when unknown.
  virtual void OnUncorrectableError(const nstl::wstring& cause, const nstl::wstring& file) {}
  virtual void OnChecking() {}
  virtual void OnConnecting() {}
  // The peers fastest first; at most the first kMaxPeersShown reach the page.
  virtual void OnPeersInfo(const nstl::vector<TorrentPeerInfo>& peers) {}
  virtual void OnPeersLost() {}
  // While set, closing the window ends the process at once.
  virtual void SetExitInstead(bool exitInstead) {}
  virtual void OnTorrentError() {}
  // The sources' data no longer matches the torrent: the files on the server were published
  // again. Each download names its own callback, so the page asks again for what it fetched.
  virtual void OnSourceChanged() {}

  static constexpr size_t kMaxPeersShown = 20;

 protected:
  using HttpHandler::IHttpHandlerView::IHttpHandlerView;
  ~ITorrentBasedDownloadView() override = default;
};

class TorrentBasedDownloadViewBase : public ITorrentBasedDownloadView {
 public:
  // "Downloader.OnUncorrectableError" [cause, file], without arguments when both are empty.
  void OnUncorrectableError(const nstl::wstring& cause, const nstl::wstring& file) override;
  void OnDiskSpaceError() override;     // "Launcher.OnDiskSpaceError"
  void OnAccessRightsError() override;  // "Launcher.OnAccessRightsError"
  void OnChecking() override;           // "Downloader.OnChecking"
  void OnConnecting() override;         // "Downloader.OnConnecting"
  void OnPeersInfo(const nstl::vector<TorrentPeerInfo>& peers) override;
  void OnPeersLost() override;  // "Downloader.OnPeersLost"
  void SetExitInstead(bool exitInstead) override;
  // Notes whether every byte is in: the completion time-out of the derived views runs on it.
  void OnAfterProgress(const Downloading::ProgressRecord& record, uint64_t total) override;

  bool IsFinished() const { return finished_; }

 protected:
  using ITorrentBasedDownloadView::ITorrentBasedDownloadView;
  ~TorrentBasedDownloadViewBase() override = default;

 private:
  bool finished_ = false;
};

}  // namespace TorrentsBased
