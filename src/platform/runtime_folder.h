#pragma once
// The folder where one user's launchers keep what they share with each other and with the game
// they start: the instance locks, the hand-over pipe and the game's start word. Other users can
// neither read nor plant anything there, so no other user's launcher or leftover can stand in
// the way, and nothing there is ever followed through a link.

#include <string>

namespace Platform {

// $XDG_RUNTIME_DIR when it names a folder of this user, not a link, that no one else may write
// into. Otherwise UserFallbackRuntimeFolder(), made with mode 0700 when missing and taken when
// it is this user's folder and not a link: below the user's home no other user can make it
// first. When it was open to others, it is closed again and every entry another user owns is
// removed first (a lock they hold, a pipe they read). When neither can be had, a fresh folder of
// this process alone below $TMPDIR (else /tmp), made once and removed when the process ends:
// the process then shares nothing with other launchers, and `problem` (optional) says why; it
// is left empty otherwise. Empty only when even that folder cannot be made. Never ends with "/".
std::string UserRuntimeFolder(std::string* problem = nullptr);

// "<the user's cache folder>/launcher-runtime": $XDG_CACHE_HOME, else ".cache" in the home
// folder ($HOME, else the user database's). Empty when no home folder is known.
std::string UserFallbackRuntimeFolder();

// `name` in UserRuntimeFolder(), every byte other than a letter, digit, "." or "-" written as
// "_"; empty when there is no such folder.
std::string RuntimeObjectPath(const std::string& name);

}  // namespace Platform
