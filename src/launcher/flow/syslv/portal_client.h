#pragma once
// The maker's portal client as the launcher sees it: where it is installed (its uninstall
// entry), which game page it opens (the "GAMEID" of "-gup-/last.xml" below the game root), the
// game folder it is told about, whether it is up, and the hand-over at start-up.

#include <cstdint>
#include <functional>
#include <string>

#include "nstl/string.h"

namespace Portal {

// The uninstall entry of the portal client and the value that names its program.
constexpr const char* kUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr const char* kDisplayIconValue = "DisplayIcon";
// Room the entry's value has; a longer one is not read.
constexpr size_t kMaxDisplayIconChars = 260;
// The manifest is small; anything larger is refused before it is parsed.
constexpr size_t kMaxManifestBytes = size_t{256} * 1024;
// Deeper element nesting is refused before parsing, so the recursive parser stays shallow.
constexpr int kMaxManifestDepth = 32;
// A game id is a short token that goes into the client's page address as it stands.
constexpr size_t kMaxGameIdChars = 64;

// The portal client's program from its uninstall entry ("DisplayIcon", an icon index such as
// ",0" cut off). False, with `path` empty, when the entry is missing or its file does not exist.
bool FindPortalClient(nstl::wstring* path);

// The game id of the manifest's "Manifest.Misc.<xmlattr>.GAMEID". String 600 when the
// attribute is missing or empty, and also when the manifest cannot be read, is too large or too
// deeply nested, is not XML, or the id is not a short token of letters, digits, '.', '_', '-'
// (a warning says which).
nstl::wstring ReadPortalGameId();

// The parsing behind ReadPortalGameId, on the manifest's bytes: true with the id, false when
// the attribute is missing or empty or the manifest is refused (`error` says why, optional).
bool ParsePortalGameId(const std::string& manifest, nstl::wstring* gameId,
                       std::string* error = nullptr);

// The game root made absolute, URL-escaped as UTF-8: the "clientpath" the client is given.
nstl::wstring MakeClientPathArgument();

// Whether the portal client shows that it runs: the named lock of `clientName` or of
// `clientName` + "Dbg1" ... "Dbg8" is held by some process (Platform::IsNamedLockHeld).
bool IsPortalClientLockHeld(const nstl::wstring& clientName);

// PathUtil::JoinWithSlashes, under the name the flow's steps know it by.
nstl::wstring JoinFlowPath(const nstl::wstring& folder, const nstl::wstring& name);
// True for a name that can only ever be one file in its folder: not empty, not "." or "..",
// no separator, no control character, no ':'.
bool IsSafeFileName(const nstl::wstring& name);

// Start-up's hand-over: starts the portal client (no page, no timer) and waits up to 1.8 s for
// it to come up. True only when it was started and is up; start-up then ends at once. The
// caller checks "use_ludovane_start" first. `sleep` waits between the checks (empty: really
// sleeps).
bool StartPortalClientInstead(const std::function<void(uint32_t ms)>& sleep = {});

}  // namespace Portal
