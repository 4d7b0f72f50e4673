/*
 * Implements the common part of the torrent download steps: it owns the session, its torrents and
 * one bookkeeping object per torrent. Torrent events reach the functor only while alerts are
 * dispatched, either in TickDownloadStates or in OnAlertsReady. Their handlers only move state_.
 * The tick then acts on state_: it runs the progress tick and the stall watch while downloading,
 * or it stops the ticks and tells the view of a failure. The finish runs from the count of
 * finished torrents to OnDownloadFinished, then StopAll, and then kAllRemoved once the session is
 * empty. ApplySpeedLimit feeds RateControl from the session's received bytes and gives its limit
 * back to the session.
 */
#include "launcher/flow/torrentdownload/torrent_download_functor.h"

#include <errno.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>

#include "basic/clock.h"
#include "basic/log_stream.h"
#include "basic/settings.h"
#include "basic/str_proc.h"
#include "launcher/flow/core/flow_flags.h"
#include "launcher/flow/core/game_process.h"
#include "launcher/flow/core/state.h"
#include "launcher/flow/torrentdownload/downloader_log.h"
#include "nstl/diag.h"

namespace TorrentsBased {

TorrentBasedDownloadFunctorBase::TorrentBasedDownloadFunctorBase(
    Strong<ITorrentBasedDownloadView> view, Strong<ITorrentSession> session,
    nstl::wstring downloadFolder)
    : view_(std::move(view)),
      session_(std::move(session)),
      downloadFolder_(std::move(downloadFolder)) {
  torrentStateEvent_.Connect<&TorrentBasedDownloadFunctorBase::OnTorrentStateChanged>(this);
  torrentFinishedEvent_.Connect<&TorrentBasedDownloadFunctorBase::OnTorrentFinished>(this);
  // OnAllFinished is connected after OnTorrentFinished on the same event. It acts only once the
  // state word is kAllFinished, which OnDownloadFinished sets.
  torrentFinishedEvent_.Connect<&TorrentBasedDownloadFunctorBase::OnAllFinished>(this);
  if (session_) {
    session_->AlertsReadyEvent.Connect<&TorrentBasedDownloadFunctorBase::OnAlertsReady>(this);
  }
}

TorrentBasedDownloadFunctorBase::~TorrentBasedDownloadFunctorBase() {
  timer_.Stop();
  if (session_) session_->AlertsReadyEvent.Disconnect(this);
}

// Disconnecting before the reset means the session can no longer wake a functor that has let it
// go.
void TorrentBasedDownloadFunctorBase::ReleaseSession() {
  if (!session_) return;
  session_->AlertsReadyEvent.Disconnect(this);
  session_.Reset();
}

// Returning true in every case keeps the subscription; the early return only skips the draining.
bool TorrentBasedDownloadFunctorBase::OnAlertsReady() {
  // Only a running step drains: before its start and after its end the tick owns the session.
  if (!session_ || !timer_.IsHeld()) return true;
  // The reference keeps the functor alive while alert handlers run, even if one of them drops its
  // last outside owner.
  Strong<TorrentBasedDownloadFunctorBase> self = KeepAlive(this);
  session_->DispatchAlerts();
  // The session can finish removing the torrents during this drain. A tick with 0 elapsed then
  // lets the step end now, not up to a period later.
  if (state_ == kAllFinished && session_ && timer_.IsHeld() && session_->IsAllRemoved()) {
    OnTimer(0);
  }
  return true;
}

bool TorrentBasedDownloadFunctorBase::Tick(int64_t elapsedMs) {
  // The same keep-alive as in OnAlertsReady, since OnTimer can end the step and release the
  // functor.
  Strong<TorrentBasedDownloadFunctorBase> self = KeepAlive(this);
  OnTimer(elapsedMs);
  return true;
}

// Each failure stops the ticks before the view hears of it, so a report reaches the page once.
// kPausedWithSpace shares the progress path with kDownloading.
TorrentBasedDownloadFunctorBase::TickOutcome TorrentBasedDownloadFunctorBase::TickDownloadStates(
    int64_t elapsedMs) {
  // The torrents' events arrive in here and move the state word.
  if (session_) session_->DispatchAlerts();
  switch (state_) {
    case kDownloading:
    case kPausedWithSpace:
      OnProgress(elapsedMs);
      return TickOutcome::kGoOn;
    case kNoDiskSpace:
      OnDiskSpaceNotEnough();
      return TickOutcome::kGoOn;
    case kStartTorrentError:
      StopTicks();
      view_->OnTorrentError();
      return TickOutcome::kReported;
    case kStartAccessError:
      StopTicks();
      view_->OnAccessRightsError();
      return TickOutcome::kReported;
    case kFileError:
      StopTicks();
      ReportFileError();
      return TickOutcome::kReported;
    case kAllFinished:
      // This stays kFinishing on every tick until the session reports that every torrent has left.
      return session_ && session_->IsAllRemoved() ? TickOutcome::kAllRemoved
                                                  : TickOutcome::kFinishing;
    default:
      return TickOutcome::kGoOn;
  }
}

bool TorrentBasedDownloadFunctorBase::CreateTimer() {
  if (!timer_.Create<&TorrentBasedDownloadFunctorBase::Tick>(view_.Get(), this)) {
    DIAG_WARN("Can't create timer");
    return false;
  }
  return true;
}

bool TorrentBasedDownloadFunctorBase::CreateDiskChecker() {
  diskChecker_ = CreateDiskSpaceChecker(downloadFolder_);
  if (!diskChecker_) {
    DIAG_WARN("Can't create space checker");
    return false;
  }
  return true;
}

bool TorrentBasedDownloadFunctorBase::HasFreeSpace(double bytes) const {
  // Without a checker, any amount counts as free, so a failed CreateDiskChecker never turns a
  // pause into a full disk.
  return !diskChecker_ || diskChecker_->HasFreeSpace(bytes);
}

ITorrent* TorrentBasedDownloadFunctorBase::AddTorrent(const nstl::wstring& torrentFile,
                                                      const nstl::vector<nstl::string>* wanted) {
  if (!session_) return nullptr;
  uint64_t wantedBytes = 0;
  // With `wanted`, the session downloads only the named files; the total below still comes from
  // GetWantedSize.
  Strong<ITorrent> torrent = wanted ? session_->AddTorrent(torrentFile, *wanted, &wantedBytes)
                                    : session_->AddTorrent(torrentFile);
  if (!torrent) return nullptr;
  Strong<TorrentState> state(
      new (std::nothrow) TorrentState(torrent.Get(), &torrentStateEvent_, &torrentFinishedEvent_));
  if (!state) return nullptr;
  if (LogStream* log = LogStream::Open("torrents.log")) {
    log->Write(L"Starting downloading torrent: ");
    log->Write(torrentFile);
    log->EndLine();
  }
  // State changes and finishes go through the bookkeeping object to the functor's own events.
  // Pause, resume and file errors come straight to the functor.
  torrent->StateChangedEvent.Connect<&TorrentState::SetState>(state.Get());
  torrent->FinishedEvent.Connect<&TorrentState::WriteTorrentsLog>(state.Get());
  torrent->PausedEvent.Connect<&TorrentBasedDownloadFunctorBase::OnTorrentPaused>(this);
  torrent->ResumedEvent.Connect<&TorrentBasedDownloadFunctorBase::OnTorrentResumed>(this);
  torrent->FileErrorEvent.Connect<&TorrentBasedDownloadFunctorBase::OnTorrentFileError>(this);
  total_ += torrent->GetWantedSize();
  torrents_.push_back(torrent);
  torrentStates_.push_back(state);
  return torrent.Get();
}

void TorrentBasedDownloadFunctorBase::ResumeTorrents() {
  for (const Strong<ITorrent>& torrent : torrents_) torrent->Pause(false);
}

void TorrentBasedDownloadFunctorBase::UpdatePeers() {
  for (const Strong<TorrentState>& state : torrentStates_) state->UpdatePeers();
}

void TorrentBasedDownloadFunctorBase::ClearTorrents() {
  // The bookkeeping objects are dropped first, before the torrents whose plain pointers they were
  // given.
  torrentStates_.clear();
  torrents_.clear();
}

void TorrentBasedDownloadFunctorBase::OnDiskSpaceNotEnough() {
  StopTicks();
  if (view_) view_->OnDiskSpaceError();
}

// Values -1, queued, finished and seeding change nothing. Checking and connecting only update the
// page. Only downloading moves the state word. Any value not listed is told to the page as a
// torrent error.
bool TorrentBasedDownloadFunctorBase::OnTorrentStateChanged(int32_t state) {
  switch (state) {
    case -1:
    case kTorrentQueuedForChecking:
    case kTorrentFinished:
    case kTorrentSeeding:
      break;
    case kTorrentCheckingFiles:
    case kTorrentCheckingResumeData:
      if (state_ == kWaiting || state_ == kDownloading) view_->OnChecking();
      break;
    case kTorrentDownloadingMetadata:
    case kTorrentAllocating:
      if (state_ == kWaiting) view_->OnConnecting();
      break;
    case kTorrentDownloading:
      // A finished or failed download stays so, whatever a late state says.
      if (!HasEnded()) state_ = kDownloading;
      break;
    default:
      view_->OnTorrentError();
      break;
  }
  return true;
}

bool TorrentBasedDownloadFunctorBase::OnTorrentPaused() {
  // libtorrent pauses a torrent after a file error: the error stands.
  if (HasEnded()) return true;
  if (!HasFreeSpace(kRunningSpaceBytes)) {
    state_ = kNoDiskSpace;
    return true;
  }
  // The count rises with each pause. If resumes have left it at -2, this pause brings it to -1 and
  // the state word stays as it was.
  if (++pausedCount_ >= 0) state_ = kPausedWithSpace;
  return true;
}

bool TorrentBasedDownloadFunctorBase::OnTorrentResumed() {
  // The post-decrement lowers the count on every resume. Only the resume that takes it from 1 to 0
  // restores the state word, so with two torrents paused, the first resume changes nothing.
  if (pausedCount_-- != 1 || HasEnded()) return true;
  state_ = ResumedState();
  return true;
}

int32_t TorrentBasedDownloadFunctorBase::ResumedState() const {
  for (const Strong<TorrentState>& state : torrentStates_) {
    if (state->GetLastState() == kTorrentDownloading) return kDownloading;
  }
  return kWaiting;
}

bool TorrentBasedDownloadFunctorBase::HasEnded() const {
  // Waiting, downloading and kPausedWithSpace are the states still open. A full disk counts as
  // ended, so a later pause or state cannot override it.
  switch (state_) {
    case kAllFinished:
    case kStartTorrentError:
    case kStartAccessError:
    case kNoDiskSpace:
    case kFileError:
    case kSourceChanged:
      return true;
    default:
      return false;
  }
}

bool TorrentBasedDownloadFunctorBase::OnTorrentFileError(TorrentFileErrorArg arg) {
  // The first failure is the one the page hears of.
  if (HasEnded()) return true;
  const TorrentFileError& error = FromArg(arg);
  // An I/O error on a disk that is nearly full is most likely the full disk.
  if (error.kind == TorrentFileError::kNoDiskSpace || !HasFreeSpace(kRunningSpaceBytes)) {
    state_ = kNoDiskSpace;
  } else if (error.kind == TorrentFileError::kAccessDenied) {
    state_ = kStartAccessError;
  } else {
    state_ = kFileError;
    // The page says why, so that a player can put it right before trying again: a folder in
    // the file's place fails every retry the same way.
    const int32_t code = error.folderInPlace ? EISDIR : error.systemCode;
    // A positive code becomes its decimal text; for example, systemCode 13 gives "13". Otherwise
    // the message is converted from multibyte text.
    if (code > 0) {
      fileErrorCause_ = StrProc::Wide(nstl::string(std::to_string(code).c_str()));
    } else {
      StrProc::MultiByteToWide(&fileErrorCause_, error.message);
    }
    fileErrorFile_ = error.file;
  }
  return true;
}

void TorrentBasedDownloadFunctorBase::ReportFileError() {
  view_->OnUncorrectableError(fileErrorCause_, fileErrorFile_);
}

uint64_t TorrentBasedDownloadFunctorBase::WantedBytesDone() const {
  uint64_t done = 0;
  // A torrent whose GetProgress fails adds nothing to this tick's sum.
  for (const Strong<ITorrent>& torrent : torrents_) {
    TorrentProgress progress;
    if (torrent->GetProgress(&progress)) done += progress.downloaded;
  }
  return done;
}

void TorrentBasedDownloadFunctorBase::OnProgress(int64_t elapsedMs) {
  TorrentStatistics statistics;
  // Without a session, the statistics keep their defaults.
  if (session_) session_->GetStatistics(&statistics);
  // The session counts every byte received, protocol included; the page's count is the
  // payload wanted, so that it ends exactly at the total.
  uint64_t downloaded = WantedBytesDone();
  Downloading::ProgressRecord record;
  // The page's whole percent; for example, 512 MiB of a 2 GiB total gives 25. An empty total gives
  // 0 instead of a division by zero.
  record.words[0] = total_ == 0 ? 0
                                : static_cast<uint32_t>(static_cast<double>(downloaded) * 100.0 /
                                                        static_cast<double>(total_));
  record.words[1] = statistics.peers;
  // 64-bit counts travel as a low and a high 32-bit word, here and in words 6 and 7.
  record.words[2] = static_cast<uint32_t>(downloaded);
  record.words[3] = static_cast<uint32_t>(downloaded >> 32);
  record.words[4] = statistics.downloadRate;
  record.words[5] = statistics.uploaded;
  record.words[6] = static_cast<uint32_t>(static_cast<uint64_t>(statistics.uploadRate));
  record.words[7] = static_cast<uint32_t>(static_cast<uint64_t>(statistics.uploadRate) >> 32);
  uint32_t totalLow = static_cast<uint32_t>(total_);
  uint32_t totalHigh = static_cast<uint32_t>(total_ >> 32);

  // The page hears of progress only when wanted bytes grew. During a stall it hears only through a
  // lost-sources report.
  if (downloaded == lastDownloaded_) {
    OnStalled(elapsedMs, &record);
    // A stall can end the download (kSourceChanged); the ticks have then stopped, and the peers'
    // bookkeeping is left as it was.
    if (HasEnded()) return;
  } else {
    lastDownloaded_ = downloaded;
    stall_.Progressed();
    Downloading::DownloadViewOnProgress(view_.Get(), record, totalLow, totalHigh);
    nstl::vector<TorrentPeerInfo> peers;
    if (session_) session_->GetPeersInfo(&peers);
    // The view gets the peers fastest first.
    std::sort(peers.begin(), peers.end(), [](const TorrentPeerInfo& a, const TorrentPeerInfo& b) {
      return a.downloadRate > b.downloadRate;
    });
    view_->OnPeersInfo(peers);
    double rate = 0;
    for (const TorrentPeerInfo& peer : peers) rate += peer.downloadRate;
    // The peers' rates summed and divided by 1024; for example, a sum of 2048000 gives 2000 KiB/s.
    currentSpeed_ = static_cast<float>(rate * 0.0009765625);
  }
  UpdatePeers();
}

void TorrentBasedDownloadFunctorBase::OnStalled(int64_t elapsedMs,
                                                Downloading::ProgressRecord* record) {
  nstl::wstring mismatched;
  // Collects the paths of every mismatched torrent, comma-separated, for the warning alone; the
  // watch only needs to know whether the list is empty.
  for (const Strong<ITorrent>& torrent : torrents_) {
    if (!torrent->IsDataMismatched()) continue;
    if (!mismatched.empty()) mismatched += L", ";
    mismatched += torrent->GetTorrentPath();
  }
  StallWatch::Verdict verdict =
      stall_.Stalled(elapsedMs > 0 ? static_cast<uint64_t>(elapsedMs) : 0, !mismatched.empty());
  if (verdict.sourceChanged) {
    DIAG_WARNF(
        "the data the sources give no longer matches %s: the update on the server was "
        "published again since this download began",
        StrProc::Narrow(mismatched).c_str());
    // The state word is set before the ticks stop and the view hears, so HasEnded holds for any
    // event that arrives afterwards.
    state_ = kSourceChanged;
    StopTicks();
    view_->OnSourceChanged();
    return;
  }
  if (verdict.retryWebSeeds) {
    bool asked = false;
    for (const Strong<ITorrent>& torrent : torrents_) asked |= torrent->RetryWebSeeds();
    // The warning is written only when some torrent actually asked a web seed. On the first retry
    // it reads "no data for 5 s ... next in 10 s".
    if (asked) {
      DIAG_WARNF("no data for %llu s: the web seeds are asked again (next in %llu s)",
                 static_cast<unsigned long long>(stall_.StalledMs() / 1000),
                 static_cast<unsigned long long>(stall_.RetryPauseMs() / 1000));
    }
  }
  if (verdict.peersLost) {
    view_->OnPeersLost();
    // The page is told that nothing comes: words 4 and 1 (the download rate and the peers) are
    // zeroed before the record is sent again.
    record->words[4] = 0;
    record->words[1] = 0;
    Downloading::DownloadViewOnProgress(view_.Get(), *record, static_cast<uint32_t>(total_),
                                        static_cast<uint32_t>(total_ >> 32));
    for (const Strong<ITorrent>& torrent : torrents_) {
      // One checking torrent is enough to put the page back to checking.
      if (torrent->GetState() == kTorrentCheckingFiles) {
        view_->OnChecking();
        break;
      }
    }
  }
}

bool TorrentBasedDownloadFunctorBase::OnTorrentFinished() {
  // OnDownloadFinished is called when the count equals the number of torrents added.
  if (++finishedCount_ == torrents_.size()) OnDownloadFinished();
  return true;
}

bool TorrentBasedDownloadFunctorBase::OnAllFinished() {
  if (state_ == kAllFinished && session_) session_->StopAll();
  return true;
}

void TorrentBasedDownloadFunctorBase::ApplySpeedLimit() {
  if (!session_) return;
  // The session is resumed first, so the limit below governs a running session.
  if (session_->IsPaused()) session_->Resume();
  RateControl::Input input;
  input.nowMs = Clock::NowMs();
  input.receivedBytes = session_->ReceivedBytes();
  // The reserve is read on every call, so a channel changed between steps takes effect at the next
  // one.
  input.channel = *GetRequestedChannel();
  input.futureUpdate = *GetFutureUpdateFlag() != 0;
  // The game's limit is read only beside a future update; otherwise it stays at -1 (none).
  if (input.futureUpdate) input.gameLimit = GameLimit();
  const RateControl::Decision decision = rate_.Step(input);
  measuredSpeed_ = decision.speed;
  if (Settings::logEnabled.Get()) {
    char line[160];
    // Tied to the variable "logEnabled", which also gates WriteDownloaderLog. The limit logged is
    // the reserve's, and snprintf cuts the line to the buffer's 159 characters.
    snprintf(line, sizeof(line), "curDownSpeed = %f curDownLimit = %f requestedChannel = %f",
             static_cast<double>(decision.speed), static_cast<double>(decision.reserveLimit),
             static_cast<double>(input.channel));
    WriteDownloaderLog(line);
  }
  // The session gets whole KiB/s, or -1 for no limit.
  session_->SetRateLimit(decision.sessionLimit);
}

float TorrentBasedDownloadFunctorBase::GameLimit() {
  // The foreground check comes first, so a game in front takes the active limit even though it
  // also runs.
  if (IsGameWindowForeground()) return static_cast<float>(Settings::prepatchLimitActive.Get());
  if (IsGameRunning()) return static_cast<float>(Settings::prepatchLimitRun.Get());
  return -1.0f;
}

}  // namespace TorrentsBased
