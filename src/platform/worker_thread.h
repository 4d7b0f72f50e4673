#pragma once
// Starting a thread of our own. std::thread reports a thread the system cannot make by throwing
// std::system_error; left alone, that ends the process. The workers that a step, a lookup, a
// started program, the directory watcher and the torrent disk I/O need start here, so the
// failure becomes the caller's ordinary result.

#include <system_error>
#include <thread>
#include <utility>

namespace Platform {

// Starts `*thread` on `body`. False, with nothing started, when the system cannot make a thread;
// `error` (optional) then holds the errno value.
template <class Body>
bool StartWorkerThread(std::thread* thread, Body&& body, int* error = nullptr) {
  try {
    *thread = std::thread(std::forward<Body>(body));
  } catch (const std::system_error& failure) {
    if (error) *error = failure.code().value();
    return false;
  }
  return true;
}

}  // namespace Platform
