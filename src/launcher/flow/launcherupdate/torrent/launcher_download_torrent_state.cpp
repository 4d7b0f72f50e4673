/*
 * Registers the builder for command 2700 on the launcher download container. It releases the
 * current child before any check, so a refused fetch leaves no child. It needs a parameter record
 * with a launcher configuration and an HTTP client for the configured server. Only then does it
 * put the fetch step in and start the request for the torrent named by string 170.
 */
#include "launcher/flow/launcherupdate/torrent/launcher_download_torrent_state.h"

#include "launcher/flow/main/containers.h"
#include "launcher/flow/main/page_commands.h"
#include "launcher/params/app_params.h"
#include "launcher/params/string_table.h"
#include "launcher/transfer/servers/http_launcher_client.h"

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
  Strong<LauncherDownloadTorrentView> view(new LauncherDownloadTorrentView(site.GetWindow()));
  Strong<AbstractServer::IAbstractServer> client =
      LauncherServer::CreateHttpLauncherClient(params->server);
  if (!client) return false;
  Strong<LauncherDownloadTorrentFunctor> functor(
      new LauncherDownloadTorrentFunctor(client, view, params->gameRoot));
  Strong<LauncherDownloadTorrentState> state(new LauncherDownloadTorrentState(functor));
  site.SetChild(state.Get());
  return functor->Run(LoadResString(kLauncherTorrentId).c_str());
}

}  // namespace LauncherDownloadTorrent
