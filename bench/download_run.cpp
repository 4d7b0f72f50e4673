// One patch download as the launcher makes it, in a process of its own, so that its time, CPU
// and peak memory can be taken without the server's:
//   download_run <folder> <name.torrent>...
// Several torrents go into one session, as the patches of one update do.
// The session comes from the download step's own maker with the settings the step asks for
// when driven by a test (loopback only, any free port, no discovery): the payload's web seeds
// and trackers are the torrent's. Alerts are drained when the session wakes the loop and on the
// step's 2 s tick; when the torrent is finished every torrent is saved and removed, and the
// download counts as complete when the session says all are removed, as the page hears it.
// Prints the milliseconds from the start to complete; exit code 0 when it completed.
#include <glib.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "basic/str_proc.h"
#include "launcher/flow/torrentdownload/download_session.h"
#include "launcher/transfer/torrent/torrent.h"
#include "launcher/transfer/torrent/torrent_session.h"

namespace {

using Clock = std::chrono::steady_clock;

class DownloadRun : public RefCounter {
 public:
  static constexpr guint kTickMs = 2000;
  static constexpr auto kLimit = std::chrono::minutes(10);

  bool Run(const char* folder, char** names, int count) {
    nstl::wstring base = StrProc::Wide(nstl::string(folder));
    if (base.empty() || base.back() != L'/') base += L"/";
    session_ =
        TorrentsBased::CreateDownloadSession(TorrentsBased::MakeDownloadSessionSettings(), base, 0);
    if (!session_) return false;
    for (int i = 0; i < count; ++i) {
      Strong<ITorrent> torrent = session_->AddTorrent(base + StrProc::Wide(nstl::string(names[i])));
      if (!torrent) return false;
      torrent->FinishedEvent.Connect<&DownloadRun::OnFinished>(this);
      torrents_.push_back(torrent);
    }
    session_->AlertsReadyEvent.Connect<&DownloadRun::OnAlertsReady>(this);
    if (!session_->StartAlertDispatch()) return false;
    for (const Strong<ITorrent>& torrent : torrents_) torrent->Pause(false);
    guint tick = g_timeout_add(kTickMs, &DownloadRun::OnTick, this);
    const auto deadline = Clock::now() + kLimit;
    while (!done_ && Clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    session_->AlertsReadyEvent.Disconnect(this);
    torrents_.clear();
    session_ = nullptr;
    return done_;
  }

 protected:
  ~DownloadRun() override = default;

 private:
  bool OnFinished() {
    ++finished_;
    return true;
  }
  bool OnAlertsReady() {
    Drain();
    return true;
  }
  static gboolean OnTick(gpointer self) {
    auto* run = static_cast<DownloadRun*>(self);
    run->Drain();
    if (getenv("BENCH_VERBOSE")) run->Report();
    return G_SOURCE_CONTINUE;
  }
  // Where each torrent stands, for a run that takes longer than it should.
  void Report() {
    double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    for (size_t i = 0; i < torrents_.size(); ++i) {
      TorrentProgress progress;
      torrents_[i]->GetProgress(&progress);
      std::fprintf(stderr, "%.1f s: torrent %zu state %d, %u peers, %llu bytes, paused %d\n",
                   seconds, i, torrents_[i]->GetState(), progress.peers,
                   (unsigned long long)progress.downloaded, int(torrents_[i]->IsPaused()));
    }
  }
  void Drain() {
    session_->DispatchAlerts();
    if (finished_ == int(torrents_.size()) && !stopping_) {
      stopping_ = true;
      session_->StopAll();
    }
    if (stopping_ && session_->IsAllRemoved()) done_ = true;
  }

  Strong<ITorrentSession> session_;
  std::vector<Strong<ITorrent>> torrents_;
  const Clock::time_point start_ = Clock::now();
  int finished_ = 0;
  bool stopping_ = false;
  bool done_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: download_run <folder> <name.torrent>...\n");
    return 2;
  }
  // The download step's settings kept on this machine: loopback only, any free port, nothing
  // looked for.
  TorrentsBased::SetSessionFactory(
      [](const TorrentSessionSettings& settings, const nstl::wstring& folder, int32_t uploadLimit) {
        return TorrentSession::Create(TorrentsBased::LoopbackOnly(settings), folder, uploadLimit);
      });
  const auto start = Clock::now();
  Strong<DownloadRun> run(new DownloadRun);
  if (!run->Run(argv[1], argv + 2, argc - 2)) {
    std::fprintf(stderr, "the download did not complete\n");
    return 1;
  }
  std::printf("%.1f\n", std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  return 0;
}
