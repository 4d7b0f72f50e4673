#pragma once
// The folder where one user's launchers keep what they share with each other and with the game
// they start: the instance locks, the hand-over pipe and the game's start word. Other users can
// neither read nor plant anything there, so no other user's launcher or leftover can stand in
// the way, and nothing there is ever followed through a link.

#include <string>

namespace Platform {

// $XDG_RUNTIME_DIR when it names a folder of this user, not a link, that no one else may write
// into. Otherwise "<$TMPDIR, else /tmp>/launcher-<uid>", made with mode 0700 when missing and
// taken when it is this user's folder and not a link (closed to others again when it was open).
// When neither can be had (another user made that folder first), a fresh folder of this process
// alone, made once: the process then shares nothing with other launchers, and `problem`
// (optional) says why; it is left empty otherwise. Empty only when even that folder cannot be
// made. Never ends with "/".
std::string UserRuntimeFolder(std::string* problem = nullptr);

// `name` in UserRuntimeFolder(), every byte other than a letter, digit, "." or "-" written as
// "_"; empty when there is no such folder.
std::string RuntimeObjectPath(const std::string& name);

}  // namespace Platform
