#pragma once
// The download of the launcher's files (state id 40234), which replaces the torrent fetch in
// the launcher download container; command 2702 finds it to start the new launcher.

#include "launcher/flow/core/state.h"
#include "launcher/flow/launcherupdate/files/launcher_download_files_functor.h"

class LauncherDownloadState;

namespace LauncherDownloadFiles {

class LauncherDownloadFilesState final : public LeafState<LauncherDownloadFilesFunctorBase> {
 public:
  explicit LauncherDownloadFilesState(Strong<LauncherDownloadFilesFunctorBase> functor)
      : LeafState(std::move(functor), StateId::kLauncherDownloadFiles) {}

 private:
  ~LauncherDownloadFilesState() override = default;
};

// Command 2701: takes the saved torrent's path from the torrent fetch, releases the child and
// starts the files download; not handled before the torrent was saved.
bool BuildFilesDownload(LauncherDownloadState& site, int id, const wchar_t* arg);

// Command 2702 (1 update, 2 reinstall): starts the downloaded launcher when the files step is
// there, then ends the main window with result 2; always handled.
bool BuildRunNewLauncher(LauncherDownloadState& site, int id, const wchar_t* arg);

}  // namespace LauncherDownloadFiles
