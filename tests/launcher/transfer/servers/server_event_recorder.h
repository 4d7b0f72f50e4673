#pragma once
// The shared part of the server clients' recorders in tests: the outcomes every client fires,
// written down in firing order.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "basic/refcount.h"

namespace TransferTest {

struct ServerEventRecorder : RefCounter {
  // "network:<code>", "http:<code>" and the client's own outcomes, in firing order.
  std::vector<std::string> events;

  bool Note(std::string event) {
    events.push_back(std::move(event));
    return true;
  }
  bool OnNetworkError(int32_t code) { return Note("network:" + std::to_string(code)); }
  bool OnHttpError(int32_t code) { return Note("http:" + std::to_string(code)); }
};

}  // namespace TransferTest
