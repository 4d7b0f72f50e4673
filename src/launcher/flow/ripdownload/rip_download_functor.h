#pragma once
// The repair download: the files that the full check found damaged are downloaded from the
// full image's torrent (only those files), into a folder named after the torrent below the
// download folder. The result, the image's folder with the failures, goes to the repair.

#include <cstdint>

#include "basic/path_util.h"
#include "launcher/flow/ripdownload/rip_download_view.h"
#include "launcher/flow/torrentdownload/download_session.h"
#include "launcher/flow/torrentdownload/torrent_download_functor.h"
#include "launcher/params/app_params.h"
#include "launcher/transfer/documents/rip.h"
#include "launcher/transfer/files/local_copies.h"
#include "launcher/transfer/servers/rip_server.h"

class RipDownloadFunctor final : public TorrentsBased::TorrentBasedDownloadFunctorBase {
 public:
  static constexpr uint32_t kDownloadPeriodMs = 2000;
  static constexpr uint32_t kNothingToDownloadPeriodMs = 10;
  static constexpr float kLimitEpsilon = 0.0001f;

  static constexpr uint32_t kCopyPeriodMs = 500;

  // Start ends in an error the page heard, or the launcher itself is to be repaired.
  // Null without a view, failures (or with none listed) or rip data, or when no session can
  // be made (the page then hears "Repair.OnError"). The download folder is the patches
  // folder, or its `subFolder` (created when missing) when one is given: that is the game
  // step's full install, whose files already in the game are copied into the download first
  // (LocalCopies), so that only what is missing or damaged is fetched.
  static Strong<RipDownloadFunctor> Create(Strong<RipDownloadView> view, AppParams* params,
                                           Strong<Rip> failures, Strong<RipPatchInfo> ripInfo,
                                           const wchar_t* subFolder = nullptr);

  // Saves the two torrent files and starts the download of the damaged files. When a damaged
  // file is one of the launcher's own, the page hears "Repair.OnLauncherRepair", nothing is
  // downloaded and the answer is true. Files that only miss their run bit are not downloaded;
  // when nothing else is damaged, the download completes at the first tick without a torrent.
  // For the full install the game's own files are copied into the download first, on a thread
  // of their own: the page hears "Downloader.OnChecking", then "Downloader.OnProgress" on the
  // ticks while the copies run (the bytes copied of the whole download), and the torrent is
  // added once they are done. A copy thread the system refuses is "Repair.OnError".
  // `torrentFile` (optional) receives the torrent file's path. False after a first start, and on
  // every failure (told to the page).
  bool Start(nstl::wstring* torrentFile);
  bool Start() override { return Start(nullptr); }

  // The downloaded image and the failures it repairs; null until every file is in.
  RipPatch* GetResult() const { return result_.Get(); }
  // The folder the image's files go to (the torrent's top folder below the download folder);
  // empty until a download has started.
  nstl::wstring ImageFolder() const {
    return imageName_.empty() ? nstl::wstring()
                              : PathUtil::JoinWithSlashes(DownloadFolder(), imageName_);
  }

  void OnTimer(int64_t elapsedMs) override;
  // A full download takes the game's limits (ApplySpeedLimit) before each progress tick. While
  // paused, the download reports nothing: no progress and no lost peers.
  void OnProgress(int64_t elapsedMs) override;
  // One torrent, so its pauses are not counted: a pause with room is kPausedWithSpace (without
  // room kNoDiskSpace), and a resume ends it.
  bool OnTorrentPaused() override;
  bool OnTorrentResumed() override;

 protected:
  void OnDownloadFinished() override;
  // Deletes the two torrent files it saved.
  ~RipDownloadFunctor() override;

 private:
  RipDownloadFunctor(Strong<RipDownloadView> view, Strong<ITorrentSession> session,
                     nstl::wstring downloadFolder, Strong<Rip> failures,
                     Strong<RipPatchInfo> ripInfo, nstl::wstring localRoot);

  RipDownloadView* RipView() const { return static_cast<RipDownloadView*>(View()); }
  bool IsLauncherFile(const nstl::vector<nstl::string>& wanted) const;
  // Starts the copies of the game's files; the download follows once they are done.
  bool StartCopies(nstl::vector<nstl::string> wanted, nstl::wstring* torrentFile);
  // A tick while the copies run: their progress to the page, and once they are done the
  // download.
  void TickCopies();
  // Adds the torrent with the `wanted` files and starts it. `tellAll`: a failure the page
  // would not hear of otherwise is told as "Repair.OnError" too (a start on the tick, when no
  // answer reaches the page).
  bool StartDownload(const nstl::vector<nstl::string>& wanted, nstl::wstring* torrentFile,
                     bool tellAll);
  // The result without an image: the repair has only run bits to set.
  bool FinishWithoutDownload();
  // The torrent's limit beside the game (GameLimit), changed only when it differs.
  void ApplySpeedLimit();

  Strong<Rip> failures_;
  Strong<RipPatchInfo> ripInfo_;
  Strong<ITorrent> torrent_;
  nstl::wstring imageName_;  // the torrent's top folder, a single name
  nstl::wstring localRoot_;  // where files of the image may be already; empty: nowhere
  // While the game's files are copied: the copies and the files the download wants then.
  Strong<LocalCopies> copies_;
  nstl::vector<nstl::string> copiesWanted_;
  uint64_t copiesReported_ = UINT64_MAX;  // the bytes last told to the page
  Strong<RipPatch> result_;
};
