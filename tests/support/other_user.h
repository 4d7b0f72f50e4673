#pragma once
// A player who is not root, for tests of what a player meets: permissions hold for a player,
// never for root. Run as root (as CI runs), such a test starts the program as a user of its own
// through setpriv; run as anyone else, that user is the player.

#include <sys/types.h>

#include <string>
#include <vector>

namespace TestSupport {

// The users a root test runs programs as; neither has an account, so each is named by its
// number.
constexpr uid_t kPlayerUid = 64101;
constexpr uid_t kOtherUserUid = 64102;

// `argv` made to run as `uid` (its group too, and no other group) when that is not the caller.
std::vector<std::string> RunAs(uid_t uid, std::vector<std::string> argv);

// Gives `path`, and everything below it when it is a folder, to `uid` and its group; a link
// itself, never what it leads to.
void GiveTo(const std::string& path, uid_t uid);

// TSAN_OPTIONS for a program run as another user: the caller's own, with their suppression file
// copied into `folder` (which that user must be able to read), since the checkout may sit in a
// folder that only its owner can enter. Empty when the caller has no TSAN_OPTIONS.
std::string ThreadSanitizerOptionsIn(const std::string& folder);

}  // namespace TestSupport
