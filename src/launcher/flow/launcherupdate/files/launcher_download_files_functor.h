#pragma once
// Downloads the files of the launcher's torrent into the folder the torrent was saved in, as
// one torrent of its own session.

#include <cstdint>

#include "launcher/flow/launcherupdate/files/launcher_download_files_view.h"
#include "launcher/flow/torrentdownload/download_session.h"
#include "launcher/flow/torrentdownload/torrent_download_functor.h"
#include "nstl/string.h"

namespace LauncherDownloadFiles {

class LauncherDownloadFilesFunctorBase : public TorrentsBased::TorrentBasedDownloadFunctorBase {
 public:
  const nstl::wstring& GetTorrentPath() const { return torrentPath_; }
  // The wanted bytes of the torrent.
  uint64_t GetTotalSize() const { return Total(); }

 protected:
  LauncherDownloadFilesFunctorBase(Strong<TorrentsBased::ITorrentBasedDownloadView> view,
                                   Strong<ITorrentSession> session, nstl::wstring downloadFolder,
                                   nstl::wstring torrentPath)
      : TorrentBasedDownloadFunctorBase(std::move(view), std::move(session),
                                        std::move(downloadFolder)),
        torrentPath_(std::move(torrentPath)) {}
  ~LauncherDownloadFilesFunctorBase() override = default;

 private:
  nstl::wstring torrentPath_;
};

class LauncherDownloadFilesFunctor final : public LauncherDownloadFilesFunctorBase {
 public:
  static constexpr uint32_t kDownloadPeriodMs = 2000;

  // The session works in the torrent's folder. Null without a view, a path or a session.
  static Strong<LauncherDownloadFilesFunctor> Create(Strong<LauncherDownloadFilesView> view,
                                                     const nstl::wstring& torrentPath);

  // Adds the torrent and starts the download. False with a timer already present, when the
  // torrent cannot be added ("LauncherDownload.OnTorrentError"), or when the disk checker or
  // the timer cannot be made.
  bool Start() override;

  void OnTimer(int64_t elapsedMs) override;

 protected:
  void OnDownloadFinished() override;

 private:
  LauncherDownloadFilesFunctor(Strong<LauncherDownloadFilesView> view,
                               Strong<ITorrentSession> session, nstl::wstring downloadFolder,
                               nstl::wstring torrentPath)
      : LauncherDownloadFilesFunctorBase(std::move(view), std::move(session),
                                         std::move(downloadFolder), std::move(torrentPath)) {}
  ~LauncherDownloadFilesFunctor() override = default;
};

// The folder part of `path`, without its trailing "/".
nstl::wstring FolderOf(const nstl::wstring& path);

}  // namespace LauncherDownloadFiles
