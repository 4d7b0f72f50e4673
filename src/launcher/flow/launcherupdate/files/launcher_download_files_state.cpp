/*
 * Registers two commands on the launcher download container. The first turns the saved torrent
 * into a files download, and the second starts the downloaded launcher. Each finds the earlier
 * step by state id to read the torrent path it needs.
 */
#include "launcher/flow/launcherupdate/files/launcher_download_files_state.h"

#include <cwchar>

#include "launcher/flow/launcherupdate/files/new_launcher_start.h"
#include "launcher/flow/launcherupdate/torrent/launcher_download_torrent_state.h"
#include "launcher/flow/main/containers.h"
#include "launcher/flow/main/page_commands.h"

namespace LauncherDownloadFiles {

namespace {

const StepBuilders<LauncherDownloadState>::Registration kFiles(PageCommand::kDownloadLauncher,
                                                               &BuildFilesDownload);
const StepBuilders<LauncherDownloadState>::Registration kRun(PageCommand::kRunDownloadedLauncher,
                                                             &BuildRunNewLauncher);

// The argument as "%i" reads it: a sign, then decimal, octal ("0") or hexadecimal ("0x").
int ParseMode(const wchar_t* arg) {
  // A null argument reads as 0, a mode that starts nothing.
  if (!arg) return 0;
  wchar_t* end = nullptr;
  // Base 0 and trailing text ignored: "2x" gives 2, "0x2" gives 2, "010" gives 8.
  long value = wcstol(arg, &end, 0);
  // A value outside the int range, such as "4294967297", becomes 0 instead of wrapping.
  return value >= -2147483647L && value <= 2147483647L ? static_cast<int>(value) : 0;
}

}  // namespace

bool BuildFilesDownload(LauncherDownloadState& site, int id, const wchar_t* arg) {
  nstl::wstring torrentPath;
  auto* fetch = dynamic_cast<LauncherDownloadTorrent::LauncherDownloadTorrentState*>(
      site.FindState(StateId::kLauncherDownloadTorrent));
  // The path is copied before SetChild(nullptr) below releases the fetch step.
  if (fetch && fetch->GetFunctor()) torrentPath = fetch->GetFunctor()->GetTorrentPath();
  site.SetChild(nullptr);
  if (torrentPath.empty()) return false;
  Strong<LauncherDownloadFilesView> view(new LauncherDownloadFilesView(site.GetWindow()));
  Strong<LauncherDownloadFilesFunctor> functor =
      LauncherDownloadFilesFunctor::Create(view, torrentPath);
  if (!functor) return false;
  Strong<LauncherDownloadFilesState> state(new LauncherDownloadFilesState(functor));
  site.SetChild(state.Get());
  return functor->Start();
}

bool BuildRunNewLauncher(LauncherDownloadState& site, int id, const wchar_t* arg) {
  auto* files =
      dynamic_cast<LauncherDownloadFilesState*>(site.FindState(StateId::kLauncherDownloadFiles));
  // Without the files step nothing starts, yet the window still ends with result 2.
  if (files && files->GetFunctor())
    RunNewLauncher(ParseMode(arg), files->GetFunctor()->GetTorrentPath());
  if (IMainWindow* window = site.GetWindow()) window->EndDialog(2);
  return true;
}

}  // namespace LauncherDownloadFiles
