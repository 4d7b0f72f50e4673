#pragma once
// The patch download: the torrent files that the patch request brought are written into the
// download folder, each becomes a torrent of one session, and once all have finished their
// files are sorted into the list that "SyncVersion.exe" applies.

#include <cstdint>

#include "launcher/flow/patchdownload/cumulative_patch.h"
#include "launcher/flow/patchdownload/patches_download_view.h"
#include "launcher/flow/torrentdownload/download_session.h"
#include "launcher/flow/torrentdownload/torrent_download_functor.h"
#include "launcher/params/app_params.h"
#include "launcher/transfer/documents/patch_documents.h"

class PatchesDownloadFunctor final : public TorrentsBased::TorrentBasedDownloadFunctorBase {
 public:
  static constexpr uint32_t kDownloadPeriodMs = 2000;
  // A start that failed reports at the first tick.
  static constexpr uint32_t kReportPeriodMs = 10;
  // A torrent file is written only while this many times its size is free.
  static constexpr double kTorrentFileRoom = 1.3;

  // Preparation codes of the torrent files.
  enum PrepareCode : int32_t {
    kPrepared = 0,
    kCannotCreate = 1,
    kNoTorrentData = 2,  // also a torrent name that is no single safe file name
    kCannotWrite = 3,
    kAccessDenied = 4,
    kNoDiskSpace = 5,
  };

  // The folder below the patches folder where the torrent files and the payload go.
  static nstl::wstring DownloadFolderOf(const AppParams& params);

  // Null without a view, parameters or patches, or when no session can be made.
  static Strong<PatchesDownloadFunctor> Create(Strong<PatchesDownloadView> view,
                                               Strong<AppParams> params,
                                               Strong<PatchInfos> patches);

  // Writes the torrent files and starts their download. False with a timer already present,
  // when the timer or the disk checker cannot be made, or when the start failed (which the
  // first tick then reports). `fullUpdates` is what the page chose; every file of each patch
  // is downloaded either way.
  bool Start(bool fullUpdates);
  bool Start() override { return Start(true); }

  // The patches to apply once every torrent has finished; null before.
  CumulativePatch* GetPatchInfos() const { return result_.Get(); }

  void OnTimer(int64_t elapsedMs) override;
  // Each downloading tick sets the limit before it measures the progress.
  void OnProgress(int64_t elapsedMs) override;

 protected:
  void OnDownloadFinished() override;
  ~PatchesDownloadFunctor() override = default;

 private:
  PatchesDownloadFunctor(Strong<PatchesDownloadView> view, Strong<ITorrentSession> session,
                         nstl::wstring downloadFolder, Strong<AppParams> params,
                         Strong<PatchInfos> patches);

  int32_t PrepareTorrentFiles();
  void DeleteTorrentFiles();

  Strong<AppParams> params_;
  Strong<PatchInfos> patches_;
  nstl::vector<nstl::wstring> torrentFiles_;  // the names the preparation wrote
  Strong<CumulativePatch> result_;
  nstl::wstring syncVersionName_;  // lower case
  nstl::wstring gameVersionName_;  // lower case
};
