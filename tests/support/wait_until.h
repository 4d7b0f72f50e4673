#pragma once
// Waiting for something another thread, process or event loop brings about: a condition checked
// until it holds or a limit runs out, never a fixed sleep. The limit only ends a wait that would
// otherwise hang; it is generous because a loaded machine may be slow to get there.

#include <chrono>
#include <functional>

namespace TestSupport {

// Calls `done` until it returns true (then true) or `limit` has passed (then false). Between
// two checks `step` runs when given: it drives what is waited for (a poll of a socket or an
// event loop, a tick of the manual timers). Then the thread gives way for `pause`, so that
// other threads and processes get on with the work even on a loaded machine; a step that
// ticks virtual time while real threads work may ask for a longer pause, so that virtual
// time does not run away from them.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
               const std::function<void()>& step = nullptr,
               std::chrono::milliseconds pause = std::chrono::milliseconds(1));

// Runs `work` on a thread of its own and waits for it to return: false when it has not after
// `limit`, for work that a fault would keep going for ever. That thread is then left running,
// so `work` must own everything it uses.
bool EndsWithin(const std::function<void()>& work, std::chrono::milliseconds limit);

}  // namespace TestSupport
