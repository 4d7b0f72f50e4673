#pragma once
// A process that cannot make threads, for code that must carry on when the system refuses one
// (a user or container at its process limit). Call it in a child process (a death test): the
// denial holds for the rest of that process and cannot be lifted.

namespace TestSupport {

// From now on every thread creation in this process fails with EAGAIN, as at the process limit;
// new processes can still be started. False when the system refuses the filter.
bool DenyNewThreads();

}  // namespace TestSupport
