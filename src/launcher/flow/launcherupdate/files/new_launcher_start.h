#pragma once
// Starts the newly downloaded launcher on the game root, to install itself there.

#include "nstl/string.h"

namespace LauncherDownloadFiles {

enum NewLauncherMode : int {
  kUpdate = 1,
  kReinstall = 2,
};

// The download folder is the folder of `torrentPath`; the new launcher is "Launcher.exe" in
// its first subfolder (by name). It is started there with "/update" (mode 1) or "/reinstall"
// (mode 2) and the game root (the folder above this launcher's own folder), "/UAC" when this
// one runs elevated and "/authkey" with the key when there is one. Any other mode starts
// nothing. The program gets its run bits first. False when nothing started.
bool RunNewLauncher(int mode, const nstl::wstring& torrentPath);

}  // namespace LauncherDownloadFiles
