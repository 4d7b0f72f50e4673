/*
 * Polls a condition against a steady-clock deadline, and runs work on a watched thread that is
 * detached if it overruns.
 */
#include "support/wait_until.h"

#include <atomic>
#include <memory>
#include <thread>

namespace TestSupport {

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
               const std::function<void()>& step, std::chrono::milliseconds pause) {
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // Past the deadline the condition is checked once more, so a result that arrived during the
    // last step still counts.
    if (std::chrono::steady_clock::now() > giveUp) return done();
    if (step) step();
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
  }
  return true;
}

bool EndsWithin(const std::function<void()>& work, std::chrono::milliseconds limit) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([work, ended] {
    work();
    ended->store(true);
  });
  if (!WaitUntil([&] { return ended->load(); }, limit)) {
    thread.detach();
    return false;
  }
  thread.join();
  return true;
}

}  // namespace TestSupport
