#include "launcher/flow/ripdownload/rip_download_functor.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "basic/path_util.h"
#include "basic/settings.h"
#include "basic/str_proc.h"
#include "gamebase/game_version.h"
#include "launcher/flow/core/flow_flags.h"
#include "nstl/diag.h"

namespace {

// The image's folder is removed with everything in it once the repair has run, so the
// torrent's top folder must be one ordinary name below the download folder.
bool ImageNameOf(ITorrent* torrent, nstl::wstring* name) {
  torrent->GetName(name);
  size_t size = name->size();
  if (size > 0 && (*name)[size - 1] == L'/') name->erase(size - 1);
  return IsSingleFileName(*name);
}

void RemoveTorrentFile(const nstl::wstring& folder, const nstl::wstring& name) {
  // Names from the server: never anything but a file of the download folder.
  if (!IsSingleFileName(name)) return;
  unlink(StrProc::NarrowStrict(PathUtil::JoinWithSlashes(folder, name)).c_str());
}

}  // namespace

Strong<RipDownloadFunctor> RipDownloadFunctor::Create(Strong<RipDownloadView> view,
                                                      AppParams* params, Strong<Rip> failures,
                                                      Strong<RipPatchInfo> ripInfo,
                                                      const wchar_t* subFolder) {
  if (!view || !params || !failures || failures->records.empty() || !ripInfo) return nullptr;
  nstl::wstring folder = params->patchesDir;
  if (subFolder) folder = PathUtil::JoinWithSlashes(folder, subFolder);
  Strong<ITorrentSession> session = TorrentsBased::CreateStepSession(folder, view.Get());
  if (!session) return nullptr;
  nstl::wstring localRoot = subFolder ? params->gameRoot : nstl::wstring();
  return Strong<RipDownloadFunctor>(
      new RipDownloadFunctor(std::move(view), std::move(session), std::move(folder),
                             std::move(failures), std::move(ripInfo), std::move(localRoot)));
}

RipDownloadFunctor::RipDownloadFunctor(Strong<RipDownloadView> view,
                                       Strong<ITorrentSession> session,
                                       nstl::wstring downloadFolder, Strong<Rip> failures,
                                       Strong<RipPatchInfo> ripInfo, nstl::wstring localRoot)
    : TorrentBasedDownloadFunctorBase(std::move(view), std::move(session),
                                      std::move(downloadFolder)),
      failures_(std::move(failures)),
      ripInfo_(std::move(ripInfo)),
      localRoot_(std::move(localRoot)) {}

RipDownloadFunctor::~RipDownloadFunctor() {
  // The copies stop first: a copy cut short goes with them, and their thread ends here.
  copies_.Reset();
  if (ripInfo_) {
    RemoveTorrentFile(DownloadFolder(), ripInfo_->ripTorrentName);
    RemoveTorrentFile(DownloadFolder(), ripInfo_->launcherTorrentName);
  }
}

bool RipDownloadFunctor::IsLauncherFile(const nstl::vector<nstl::string>& wanted) const {
  nstl::vector<nstl::string> launcherFiles;
  if (!ListTorrentFiles(PathUtil::JoinWithSlashes(DownloadFolder(), ripInfo_->launcherTorrentName),
                        &launcherFiles)) {
    return false;
  }
  for (const nstl::string& file : launcherFiles) {
    nstl::string launcherPath = PathUtil::ToForwardSlashes(file);
    for (const nstl::string& path : wanted) {
      if (PathUtil::ToForwardSlashes(path) == launcherPath) return true;
    }
  }
  return false;
}

bool RipDownloadFunctor::Start(nstl::wstring* torrentFile) {
  if (torrent_ || copies_ || HasTimer()) return false;
  nstl::vector<nstl::string> wanted;
  bool runBitsToSet = false;
  for (const PathRecord& record : failures_->records) {
    // A program whose bytes are right needs only its run bit, which the repair sets in place.
    if (record.code == Game::kCheckRunBitMissing) {
      runBitsToSet = true;
    } else if (record.size != 0) {
      wanted.push_back(StrProc::NarrowStrict(record.path));
    }
  }
  if (!ripInfo_->SaveRipTorrent(DownloadFolder()) ||
      !ripInfo_->SaveLauncherTorrent(DownloadFolder())) {
    View()->OnDiskSpaceError();
    return false;
  }
  if (wanted.empty()) {
    if (runBitsToSet) return FinishWithoutDownload();
    View()->OnTorrentError();
    return false;
  }
  if (IsLauncherFile(wanted)) {
    RipView()->OnLauncherRepair();
    return true;
  }
  if (!localRoot_.empty()) return StartCopies(std::move(wanted), torrentFile);
  if (!StartDownload(wanted, torrentFile, false)) return false;
  View()->OnStart();
  return true;
}

bool RipDownloadFunctor::StartCopies(nstl::vector<nstl::string> wanted,
                                     nstl::wstring* torrentFile) {
  const nstl::wstring torrentPath =
      PathUtil::JoinWithSlashes(DownloadFolder(), ripInfo_->ripTorrentName);
  // The image's folder is told with the start (the game step moves the files from there),
  // before the torrent that names it is added.
  nstl::vector<nstl::string> files;
  const size_t cut = ListTorrentFiles(torrentPath, &files) && !files.empty() ? files[0].find('/')
                                                                             : nstl::string::npos;
  if (cut != nstl::string::npos) {
    StrProc::MultiByteToWide(&imageName_, nstl::string(files[0].c_str(), cut));
  }
  if (!IsSingleFileName(imageName_)) {
    imageName_.clear();
    View()->OnTorrentError();
    return false;
  }
  Strong<LocalCopies> copies(new LocalCopies(torrentPath, DownloadFolder(), wanted, localRoot_));
  if (!CreateTimer()) return false;
  // Copied on the user-interface thread, a game of some gigabytes would hold the window for
  // minutes; without a thread of their own, the page hears the failure at once.
  if (!copies->Start()) {
    ReleaseTimer();
    View()->OnTorrentError();
    return false;
  }
  copies_ = std::move(copies);
  copiesWanted_ = std::move(wanted);
  if (!StartTimer(kCopyPeriodMs)) {
    copies_.Reset();
    ReleaseTimer();
    return false;
  }
  if (torrentFile) *torrentFile = torrentPath;
  View()->OnStart();
  View()->OnChecking();
  return true;
}

void RipDownloadFunctor::TickCopies() {
  const LocalCopyControl& progress = copies_->Progress();
  const bool ended = copies_->HasEnded();
  const uint64_t placed = progress.Placed();
  const uint64_t total = progress.Wanted();
  if (placed != copiesReported_ && total > 0) {
    copiesReported_ = placed;
    Downloading::ProgressRecord record;
    record.words[0] = static_cast<uint32_t>(static_cast<double>(std::min(placed, total)) * 100.0 /
                                            static_cast<double>(total));
    record.words[2] = static_cast<uint32_t>(placed);
    record.words[3] = static_cast<uint32_t>(placed >> 32);
    Downloading::DownloadViewOnProgress(View(), record, static_cast<uint32_t>(total),
                                        static_cast<uint32_t>(total >> 32));
  }
  if (!ended) return;
  const size_t copied = copies_->Copied();
  copies_.Reset();
  if (copied > 0) {
    DIAG_WARNF(
        "%zu file(s) of the full game are in the game already: only what they lack is "
        "downloaded",
        copied);
  }
  nstl::vector<nstl::string> wanted = std::move(copiesWanted_);
  copiesWanted_.clear();
  if (!StartDownload(wanted, nullptr, true)) {
    StopTicks();
    ReleaseTimer();
  }
}

bool RipDownloadFunctor::StartDownload(const nstl::vector<nstl::string>& wanted,
                                       nstl::wstring* torrentFile, bool tellAll) {
  // Only the damaged files: the selection goes in with the torrent, before anything can start.
  ITorrent* torrent = AddTorrent(ripInfo_->ripTorrentName, &wanted);
  if (!torrent) {
    View()->OnTorrentError();
    return false;
  }
  if (torrentFile) *torrentFile = torrent->GetTorrentPath();
  uint64_t wantedBytes = torrent->GetWantedSize();
  if (!ImageNameOf(torrent, &imageName_)) {
    ClearTorrents();
    View()->OnTorrentError();
    return false;
  }
  if (!CreateDiskChecker() || (!HasTimer() && !CreateTimer())) {
    ClearTorrents();
    ReleaseTimer();
    if (tellAll) View()->OnTorrentError();
    return false;
  }
  torrent_ = torrent;
  SetTotal(wantedBytes);
  Session()->StartAlertDispatch();
  if (*GetFullDownloadFlag()) ApplySpeedLimit();
  if (!StartTimer(kDownloadPeriodMs)) {
    if (tellAll) View()->OnTorrentError();
    return false;
  }
  torrent_->Pause(false);
  return true;
}

bool RipDownloadFunctor::FinishWithoutDownload() {
  DIAG_WARN("nothing to download: the damaged files only lack their run bits");
  Strong<RipPatch> result(new RipPatch());
  if (!CreateTimer()) return false;
  result->failures = failures_;
  result_ = result;
  SetStateWord(TorrentsBased::kAllFinished);
  // The page hears of the start before the first tick tells it the download is complete.
  if (!StartTimer(kNothingToDownloadPeriodMs)) return false;
  View()->OnStart();
  return true;
}

void RipDownloadFunctor::ApplySpeedLimit() {
  if (!torrent_) return;
  const float limit = GameLimit();
  if (std::fabs(torrent_->GetDownloadLimit() - static_cast<double>(limit)) > kLimitEpsilon) {
    torrent_->SetDownloadLimit(limit);
  }
}

void RipDownloadFunctor::OnTimer(int64_t elapsedMs) {
  if (copies_) {
    TickCopies();
    return;
  }
  // Without a torrent there was nothing to download: the result stands from the start.
  const bool done = torrent_ ? TickDownloadStates(elapsedMs) == TickOutcome::kAllRemoved
                             : result_.Get() != nullptr;
  if (!done) return;
  StopTicks();
  ReleaseTimer();
  RipView()->OnComplete();
  if (Settings::fullVersionConfirmed.Get()) {
    RipView()->SetDemoState();
  }
}

void RipDownloadFunctor::OnProgress(int64_t elapsedMs) {
  // Also while paused: a limit of 0 pauses the torrent, and only a later limit resumes it.
  if (*GetFullDownloadFlag()) ApplySpeedLimit();
  if (GetStateWord() == TorrentsBased::kPausedWithSpace) return;
  TorrentBasedDownloadFunctorBase::OnProgress(elapsedMs);
}

bool RipDownloadFunctor::OnTorrentPaused() {
  // A finished or failed download stays so, whatever a late pause says (libtorrent pauses a
  // torrent after a file error).
  if (HasEnded()) return true;
  SetStateWord(HasFreeSpace(kRunningSpaceBytes) ? TorrentsBased::kPausedWithSpace
                                                : TorrentsBased::kNoDiskSpace);
  return true;
}

bool RipDownloadFunctor::OnTorrentResumed() {
  if (!HasEnded()) SetStateWord(ResumedState());
  return true;
}

void RipDownloadFunctor::OnDownloadFinished() {
  Strong<RipPatch> result(new RipPatch());
  result->failures = failures_;
  result->imagePath = PathUtil::JoinWithSlashes(DownloadFolder(), imageName_);
  result_ = result;
  SetStateWord(TorrentsBased::kAllFinished);
}
