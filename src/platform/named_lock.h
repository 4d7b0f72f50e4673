#pragma once
// Locks named across the processes of one user: an advisory lock (flock) on a file named after
// the lock in the user's runtime folder (platform/runtime_folder.h). The kernel drops the lock
// when its holder ends, however it ends.

#include <string>

namespace Platform {

// The lock file for `name`: every byte other than a letter, digit, "." or "-" becomes "_",
// ".lock" follows, in UserRuntimeFolder(); empty when there is no such folder.
std::string NamedLockPath(const std::string& name);

// One exclusive attempt on the open file `fd`, without waiting (a call cut short by a signal
// is made again). False with errno set when the lock is not taken; EWOULDBLOCK means that
// another holder has it.
bool TryLockFile(int fd);

// True when some process holds the lock `name`. A lock file that does not exist was never
// taken; the probe takes the lock for a moment when it is free.
bool IsNamedLockHeld(const std::string& name);

}  // namespace Platform
