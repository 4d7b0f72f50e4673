/*
 * Builds every download step's torrent session from shared settings, with the mirror list as web
 * seeds and a clamped upload limit, through a factory that can be replaced. CreateStepSession
 * makes the folder, creates the session, and tells the view when none comes back.
 */
#include "launcher/flow/torrentdownload/download_session.h"

#include <climits>

#include "basic/path_util.h"
#include "basic/settings.h"
#include "basic/str_proc.h"
#include "launcher/flow/torrentdownload/torrent_download_view.h"
#include "launcher/params/string_table.h"

namespace TorrentsBased {

namespace {

constexpr uint32_t kMirrorListId = 147;

SessionFactory g_sessionFactory = nullptr;

// Bytes per second for every torrent; the configuration may hold anything a double does.
int32_t UploadLimit() {
  const double value = static_cast<double>(Settings::uploadLimit.Get());
  // Zero, negative and NaN values all fail this test and give 0.
  if (!(value > 0)) return 0;
  // Large values are clamped and fractions are cut: 3e9 gives INT32_MAX, and 2048.7 gives 2048.
  return value >= INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

}  // namespace

TorrentSessionSettings MakeDownloadSessionSettings() {
  TorrentSessionSettings settings;
  settings.SetWebSeeds(LoadResString(kMirrorListId));
  settings.localDiscovery = Settings::torrentLocalDiscovery.Get();
  return settings;
}

TorrentSessionSettings LoopbackOnly(TorrentSessionSettings settings) {
  settings.webSeeds.clear();
  settings.discovery = false;
  settings.localDiscovery = false;
  settings.listenInterface = "127.0.0.1";
  settings.portFirst = 0;
  settings.portLast = 0;
  return settings;
}

Strong<ITorrentSession> CreateDownloadSession(const TorrentSessionSettings& settings,
                                              const nstl::wstring& folder, int32_t uploadLimit) {
  // A null factory, the default, means the real TorrentSession::Create.
  if (g_sessionFactory) return g_sessionFactory(settings, folder, uploadLimit);
  return TorrentSession::Create(settings, folder, uploadLimit);
}

SessionFactory SetSessionFactory(SessionFactory factory) {
  SessionFactory previous = g_sessionFactory;
  g_sessionFactory = factory;
  return previous;
}

Strong<ITorrentSession> CreateStepSession(const nstl::wstring& folder,
                                          ITorrentBasedDownloadView* view) {
  PathUtil::CreateDirectories(StrProc::NarrowStrict(folder));
  Strong<ITorrentSession> session =
      CreateDownloadSession(MakeDownloadSessionSettings(), folder, UploadLimit());
  // Without a view, the failure is only returned as a null session.
  if (!session && view) view->OnTorrentError();
  return session;
}

}  // namespace TorrentsBased
