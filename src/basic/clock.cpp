#include "basic/clock.h"

#include <time.h>

#include <atomic>

namespace Clock {

namespace {

constexpr int64_t kNsPerMs = 1000000;

int64_t ReadNs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct StartUp {
  int64_t wall_ms;
  int64_t monotonic_ns;
};

// The two clocks are read back to back once. The monotonic clock needs no calibration against
// a second counter, so nothing holds start-up here.
const StartUp& Anchor() {
  static const StartUp anchor{ReadNs(CLOCK_REALTIME) / kNsPerMs, ReadNs(CLOCK_MONOTONIC)};
  return anchor;
}

// Taken during static initialisation, so "start-up" means start-up even when nothing asks
// for the time until much later.
[[maybe_unused]] const StartUp& g_anchor = Anchor();

std::atomic<Source> g_test_source{nullptr};

}  // namespace

int64_t NowMs() {
  if (Source source = g_test_source.load(std::memory_order_acquire)) return source();
  const StartUp& anchor = Anchor();
  // 64-bit nanoseconds of uptime last for centuries; no intermediate product can overflow.
  return anchor.wall_ms + (ReadNs(CLOCK_MONOTONIC) - anchor.monotonic_ns) / kNsPerMs;
}

Source SetTestSource(Source source) {
  return g_test_source.exchange(source, std::memory_order_acq_rel);
}

}  // namespace Clock
