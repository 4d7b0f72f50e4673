#pragma once
// The torrent family of functors: one torrent session with its torrents, driven from the
// view's timer on the user-interface thread. Every tick first drains the session's alerts, so
// the torrents' events (state, pause, file error, finish) reach the functor inside the tick;
// they only change the state word, which the tick then acts on. Between ticks the session
// wakes the functor when libtorrent has alerts: it drains them at once, and a download whose
// torrents have all finished and left ends then, not up to a tick later. Progress still goes
// to the page on the tick.

#include <cstdint>

#include "basic/event.h"
#include "basic/refcount.h"
#include "launcher/flow/core/abstract_functor.h"
#include "launcher/flow/core/step_timer.h"
#include "launcher/flow/torrentdownload/rate_control.h"
#include "launcher/flow/torrentdownload/stall_watch.h"
#include "launcher/flow/torrentdownload/torrent_download_view.h"
#include "launcher/transfer/files/disk_space.h"
#include "launcher/transfer/torrent/torrent.h"
#include "launcher/transfer/torrent/torrent_session.h"
#include "launcher/transfer/torrent/torrent_state.h"
#include "nstl/string.h"
#include "nstl/vector.h"

namespace TorrentsBased {

class IDiskSpaceEnoughHandler : public AbstractFunctor::IAbstractFunctor {
 public:
  virtual void OnDiskSpaceNotEnough() = 0;

 protected:
  ~IDiskSpaceEnoughHandler() override = default;
};

class ITorrentBasedDownloadFunctor : public IDiskSpaceEnoughHandler {
 public:
  virtual void OnTimer(int64_t elapsedMs) = 0;
  virtual bool OnTorrentStateChanged(int32_t state) = 0;
  virtual bool OnTorrentPaused() = 0;
  virtual bool OnTorrentResumed() = 0;
  virtual bool OnTorrentFileError(TorrentFileErrorArg error) = 0;
  // The progress tick: statistics, stall watch and peers to the view.
  virtual void OnProgress(int64_t elapsedMs) = 0;
  virtual bool OnTorrentFinished() = 0;
  virtual bool OnAllFinished() = 0;

 protected:
  ~ITorrentBasedDownloadFunctor() override = default;
};

// The state word.
enum DownloadState : int32_t {
  kWaiting = 0,
  kDownloading = 1,
  kStartTorrentError = 2,
  kStartAccessError = 3,  // at the start, or later for a torrent's file: no permission
  kNoDiskSpace = 4,
  kPausedWithSpace = 6,  // ticks as kDownloading
  kAllFinished = 7,
  kFileError = 8,  // a torrent's file failed for another cause than access or space
  // The sources' data no longer matches a torrent (StallWatch).
  kSourceChanged = 9,
};

class TorrentBasedDownloadFunctorBase : public ITorrentBasedDownloadFunctor {
 public:
  // Free bytes a running torrent needs on the download folder's file system.
  static constexpr double kRunningSpaceBytes = 4194304.0;

  void OnDiskSpaceNotEnough() override;
  bool OnTorrentStateChanged(int32_t state) override;
  bool OnTorrentPaused() override;
  bool OnTorrentResumed() override;
  // A file of a torrent cannot be read or written, and libtorrent has stopped the torrent:
  // the next tick reports it as the page's disk-space, access or uncorrectable error.
  bool OnTorrentFileError(TorrentFileErrorArg error) override;
  void OnProgress(int64_t elapsedMs) override;
  // Counts finished torrents; once all have finished, OnDownloadFinished.
  bool OnTorrentFinished() override;
  // Starts the orderly stop once the download has finished.
  bool OnAllFinished() override;

  int32_t GetStateWord() const { return state_; }
  ITorrentSession* Session() const { return session_.Get(); }
  // The download speed the last progress tick measured from the peers, KiB/s.
  float CurrentSpeed() const { return currentSpeed_; }
  // The speed the last limit step measured from the bytes received, KiB/s.
  float MeasuredSpeed() const { return measuredSpeed_; }

 protected:
  TorrentBasedDownloadFunctorBase(Strong<ITorrentBasedDownloadView> view,
                                  Strong<ITorrentSession> session, nstl::wstring downloadFolder);
  // Leaves the timer first, so no tick reaches a half-destroyed functor.
  ~TorrentBasedDownloadFunctorBase() override;

  // Every torrent has finished: build the result and set kAllFinished, or report the error.
  virtual void OnDownloadFinished() = 0;

  // What the common part of a tick leaves to the step.
  enum class TickOutcome {
    // Waiting, downloading (the progress tick ran), or a full disk the page has heard of: the
    // step's own part of the tick follows.
    kGoOn,
    // A failure was told to the page and the ticks stopped.
    kReported,
    // Every torrent has finished; the session is still removing them.
    kFinishing,
    // Every torrent has finished and left the session: the step ends its own way.
    kAllRemoved,
  };
  // The common part of a tick: drains the session's alerts, then acts on the state word (the
  // progress tick while downloading, the report of a failure).
  TickOutcome TickDownloadStates(int64_t elapsedMs);

  // The view's timer, subscribed to OnTimer; false (with the warning) without one.
  bool CreateTimer();
  bool StartTimer(uint32_t periodMs) { return timer_.Start(periodMs); }
  // No further ticks; the timer stays.
  void StopTicks() { timer_.StopTicks(); }
  void ReleaseTimer() { timer_.Stop(); }
  bool HasTimer() const { return timer_.IsHeld(); }
  // The checker of the download folder; false (with the warning) when it cannot be made.
  bool CreateDiskChecker();
  bool HasFreeSpace(double bytes) const;

  // Adds the torrent file (a name in the session's folder) with its bookkeeping and
  // subscriptions, notes it in "torrents.log" and adds its wanted bytes to the total. With
  // `wanted`, only those files are downloaded (ITorrentSession::AddTorrent). Null when the
  // session refuses it.
  ITorrent* AddTorrent(const nstl::wstring& torrentFile,
                       const nstl::vector<nstl::string>* wanted = nullptr);
  // Lets every torrent run under the session's queue.
  void ResumeTorrents();
  // Each torrent's bookkeeping takes the torrents' current peers.
  void UpdatePeers();
  void ClearTorrents();
  // Lets the session go (after ClearTorrents); the functor then works without one.
  void ReleaseSession();

  // The session's download limit (RateControl) from the bytes received since the previous call;
  // resumes a session that a previous step paused. Called at the start and on every
  // downloading tick.
  void ApplySpeedLimit();
  // The limit beside the game, KiB/s: the variable "prepatch_limit_active" while the game's
  // window is in front, "prepatch_limit_run" while the game runs, else none (negative).
  static float GameLimit();

  ITorrentBasedDownloadView* View() const { return view_.Get(); }
  const nstl::wstring& DownloadFolder() const { return downloadFolder_; }
  const nstl::vector<Strong<ITorrent>>& Torrents() const { return torrents_; }
  const nstl::vector<Strong<TorrentState>>& TorrentStates() const { return torrentStates_; }
  uint64_t Total() const { return total_; }
  // A download that wants only some files of its torrents counts those bytes alone.
  void SetTotal(uint64_t bytes) { total_ = bytes; }
  void SetStateWord(int32_t state) { state_ = state; }
  // "Downloader.OnUncorrectableError" with the first file error's file and cause.
  void ReportFileError();
  // Every torrent has finished, or a failure is reported (or about to be): the state word no
  // longer follows the torrents' pauses and states.
  bool HasEnded() const;
  // The state word after a pause has ended: a pause does not change the torrents' states, so no
  // state event would bring the tick back to downloading; it goes back to what they are doing.
  int32_t ResumedState() const;

 private:
  bool Tick(int64_t elapsedMs);
  bool OnAlertsReady();
  // Wanted bytes done over all torrents.
  uint64_t WantedBytesDone() const;
  // A progress tick without new bytes: what the stall watch asks for.
  void OnStalled(int64_t elapsedMs, Downloading::ProgressRecord* record);

  Strong<ITorrentBasedDownloadView> view_;
  Strong<ITorrentSession> session_;
  StepTimer timer_;
  Strong<IDiskSpaceChecker> diskChecker_;
  nstl::wstring downloadFolder_;
  uint64_t lastDownloaded_ = 0;
  uint64_t total_ = 0;
  StallWatch stall_;
  int32_t state_ = kWaiting;
  int32_t pausedCount_ = 0;
  size_t finishedCount_ = 0;
  float currentSpeed_ = 0.0f;
  RateControl rate_;
  float measuredSpeed_ = 0.0f;
  // The bookkeeping objects fire these; the functor owns them for as long as it owns those.
  Event<int32_t> torrentStateEvent_;
  Event<> torrentFinishedEvent_;
  nstl::vector<Strong<ITorrent>> torrents_;
  nstl::vector<Strong<TorrentState>> torrentStates_;
  // The first file error: the one the page hears of.
  nstl::wstring fileErrorCause_;
  nstl::wstring fileErrorFile_;
};

}  // namespace TorrentsBased
