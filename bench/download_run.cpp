// One patch download as the launcher makes it, in a process of its own, so that its time, CPU
// and peak memory can be taken without the server's:
//   download_run <folder> <name.torrent>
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

#include "basic/str_proc.h"
#include "launcher/flow/torrentdownload/torrent_download_functor.h"
#include "launcher/transfer/torrent.h"
#include "launcher/transfer/torrent_session.h"

namespace {

using Clock = std::chrono::steady_clock;

class DownloadRun : public RefCounter {
 public:
  static constexpr guint kTickMs = 2000;
  static constexpr auto kLimit = std::chrono::minutes(10);

  bool Run(const char* folder, const char* torrentName) {
    nstl::wstring base = StrProc::Wide(nstl::string(folder));
    if (base.empty() || base.back() != L'/') base += L"/";
    session_ =
        TorrentsBased::CreateDownloadSession(TorrentsBased::MakeDownloadSessionSettings(), base, 0);
    if (!session_) return false;
    torrent_ = session_->AddTorrent(base + StrProc::Wide(nstl::string(torrentName)));
    if (!torrent_) return false;
    torrent_->FinishedEvent.Connect<&DownloadRun::OnFinished>(this);
    session_->AlertsReadyEvent.Connect<&DownloadRun::OnAlertsReady>(this);
    if (!session_->StartAlertDispatch()) return false;
    torrent_->Pause(false);
    guint tick = g_timeout_add(kTickMs, &DownloadRun::OnTick, this);
    const auto deadline = Clock::now() + kLimit;
    while (!done_ && Clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    session_->AlertsReadyEvent.Disconnect(this);
    torrent_ = nullptr;
    session_ = nullptr;
    return done_;
  }

 protected:
  ~DownloadRun() override = default;

 private:
  bool OnFinished() {
    finished_ = true;
    return true;
  }
  bool OnAlertsReady() {
    Drain();
    return true;
  }
  static gboolean OnTick(gpointer self) {
    static_cast<DownloadRun*>(self)->Drain();
    return G_SOURCE_CONTINUE;
  }
  void Drain() {
    session_->DispatchAlerts();
    if (finished_ && !stopping_) {
      stopping_ = true;
      session_->StopAll();
    }
    if (stopping_ && session_->IsAllRemoved()) done_ = true;
  }

  Strong<ITorrentSession> session_;
  Strong<ITorrent> torrent_;
  bool finished_ = false;
  bool stopping_ = false;
  bool done_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: download_run <folder> <name.torrent>\n");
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
  if (!run->Run(argv[1], argv[2])) {
    std::fprintf(stderr, "the download did not complete\n");
    return 1;
  }
  std::printf("%.1f\n", std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  return 0;
}
