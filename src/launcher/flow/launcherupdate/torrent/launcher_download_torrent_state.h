#pragma once
// The fetch of the launcher's torrent (state id 40123), the first child of the launcher
// download container; the files download finds it to take the saved torrent's path.

#include "launcher/flow/core/state.h"
#include "launcher/flow/launcherupdate/torrent/launcher_download_torrent_functor.h"

class LauncherDownloadState;

namespace LauncherDownloadTorrent {

class LauncherDownloadTorrentState final : public LeafState<LauncherDownloadTorrentFunctorBase> {
 public:
  explicit LauncherDownloadTorrentState(Strong<LauncherDownloadTorrentFunctorBase> functor)
      : LeafState(std::move(functor), StateId::kLauncherDownloadTorrent) {}

 private:
  ~LauncherDownloadTorrentState() override = default;
};

// Command 2700: releases the child and, with a launcher configuration in the parameter record,
// requests "Launcher.torrent" (string 170) from the update server; the answer is the start's.
bool BuildTorrentFetch(LauncherDownloadState& site, int id, const wchar_t* arg);

}  // namespace LauncherDownloadTorrent
