#pragma once
// Manual patch application (command 3001): the player picks the "SyncVersion.exe" of a patch
// folder on disk; the folders beside it that continue the chain are collected, the player
// confirms, and the set goes to the application step.
//
// A patch folder holds the patch's data files "*.patch", its "game.version" and its
// "SyncVersion.exe". A data file named P1_P2_FROM_TO_REST... (at least five parts at "_") leads
// from FROM to TO; the next folder of the chain is one beside it whose name matches
// "P1_P2_TO_*_.patch".

#include <cstdint>

#include "launcher/flow/core/main_window.h"
#include "launcher/flow/main/containers.h"
#include "launcher/flow/patchdownload/cumulative_patch.h"
#include "nstl/string.h"

namespace ManualPatch {

struct ScannedPatch {
  nstl::wstring fromVersion;
  nstl::wstring toVersion;
  nstl::wstring nextPattern;  // the name pattern of the next folder of the chain
  int32_t code = 0;           // the folder's "SyncVersion.exe -version" exit code
  PatchFileInfo info;
  bool notAnnounced = false;  // leads beyond the version the patch server announced
};

// Reads one patch folder. False when no data file is well named, "game.version" is missing or
// the folder's program cannot be asked for its code; `notAnnounced` is decided before those
// last two. The last well-named data file (in name order) decides versions and pattern.
bool ScanPatchFolder(const nstl::wstring& folder, ScannedPatch* out);

// The first folder (in name order) below `parent` whose name matches `pattern`.
bool FindNextPatchFolder(const nstl::wstring& parent, const nstl::wstring& pattern,
                         nstl::wstring* folder);

// Runs the folder's "SyncVersion.exe" with "-version" and waits for it however long it takes;
// false (and `code` untouched) when it cannot be started.
bool QuerySyncVersionCode(const nstl::wstring& folder, int32_t* code);

// The file dialog, until the player picks a patch for the installed version (true, with its
// folder) or cancels (false). Every unusable pick is explained in a message box.
bool SelectManualPatch(IMainWindow* window, nstl::wstring* folder, ScannedPatch* chosen);

// Command 3001. "isfullupdate" anywhere in `arg` keeps the first parts of split patches.
bool BuildPatchesApplyManually(VersionUpdateState& site, int id, const wchar_t* arg);

// `format` with each "%s" replaced by the next of `args`, literally.
nstl::wstring FillText(const nstl::wstring& format, std::initializer_list<nstl::wstring> args);

}  // namespace ManualPatch
