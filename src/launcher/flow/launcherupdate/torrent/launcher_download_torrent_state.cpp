#include "launcher/flow/launcherupdate/torrent/launcher_download_torrent_state.h"

#include <new>

#include "launcher/flow/main/containers.h"
#include "launcher/flow/main/page_commands.h"
#include "launcher/params/app_params.h"
#include "launcher/params/string_table.h"
#include "launcher/transfer/http_launcher_client.h"

namespace LauncherDownloadTorrent {

namespace {

constexpr uint32_t kLauncherTorrentId = 170;

const StepBuilders<LauncherDownloadState>::Registration kBuilder(PageCommand::kNewLauncher,
                                                                 &BuildTorrentFetch);

}  // namespace

bool BuildTorrentFetch(LauncherDownloadState& site, int id, const wchar_t* arg) {
  site.SetChild(nullptr);
  AppParams* params = GetAppParams();
  if (!params || params->launcherConfig.empty()) return false;
  Strong<LauncherDownloadTorrentView> view(new (std::nothrow)
                                               LauncherDownloadTorrentView(site.GetWindow()));
  Strong<AbstractServer::IAbstractServer> client =
      LauncherServer::CreateHttpLauncherClient(params->server);
  if (!view || !client) return false;
  Strong<LauncherDownloadTorrentFunctor> functor(
      new (std::nothrow) LauncherDownloadTorrentFunctor(client, view, params->gameRoot));
  if (!functor) return false;
  Strong<LauncherDownloadTorrentState> state(new (std::nothrow)
                                                 LauncherDownloadTorrentState(functor));
  if (!state) return false;
  site.SetChild(state.Get());
  return functor->Run(LoadResString(kLauncherTorrentId).c_str());
}

}  // namespace LauncherDownloadTorrent
