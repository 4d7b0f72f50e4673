#pragma once
// The full-image install of the game step: the list of files to take from the image, their
// move into the game folder, and the repair steps that request and download the image.

#include <string>

#include "basic/refcount.h"
#include "launcher/flow/core/state.h"
#include "launcher/flow/main/game_state.h"
#include "launcher/transfer/documents/rip.h"
#include "nstl/string.h"

namespace GameStart {

// The image's files go below the patches folder in this sub-folder.
constexpr wchar_t kFullSubfolder[] = L"Full/";

// Every entry of the installed version file (`AppParams`' format, root and file) that is not
// flagged for a marked-only check, as (path relative to the game root, size, 3). Paths that
// would leave the game folder are left out. Null when the version file cannot be read.
Strong<Rip> BuildFullInstallList();

// Moves each listed file from `downloadFolder` to `gameRoot`, replacing what is there, in
// order, and writes each pair to `logPath` (when it can be opened). Stops at the first failed
// move: the files moved before it stay moved. A listed file that the download does not hold
// (the full image lacks it, and no retry brings it) stops it too, its path in `missing`.
bool MoveFullInstall(const Rip& list, const nstl::wstring& downloadFolder,
                     const nstl::wstring& gameRoot, const std::string& logPath,
                     nstl::wstring* missing = nullptr);

// The repair steps that the full-image install reuses; the repair step installs them. Until
// then commands 4001 and 600 build nothing and answer false.
// Builds a repair request into the game step's child and runs it; its answer.
using RipRequestBuilder = bool (*)(GameState& site);
// Builds a download of the image files of `list` into the child, with the answer of the repair
// request `request` (null without one), into `subfolder` of the patches folder; starts it and
// gives the folder the image's files go to (the torrent's top folder there). The start's
// answer.
using RipDownloadBuilder = bool (*)(GameState& site, Rip* list, IState* request,
                                    const nstl::wstring& subfolder, nstl::wstring* torrentName);
void SetRepairSteps(RipRequestBuilder request, RipDownloadBuilder download);
RipRequestBuilder CurrentRipRequestBuilder();
RipDownloadBuilder CurrentRipDownloadBuilder();

}  // namespace GameStart
