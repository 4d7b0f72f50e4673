#pragma once
// The minimum pace an HTTP answer must keep, so that a server that drips its answer cannot hold
// its owner (and the page's step) for ever while the idle time-out never runs out. Over every
// window of the last max(30 s, the request's time-out), at least 1 KiB/s must have come. A
// window rather than the average since the start: bytes sent early buy no time later. The pace
// is not asked before that much time has passed, so an operator's longer time-out is never cut
// short by it. Pure arithmetic on the times and byte counts it is given.

#include <cstdint>
#include <deque>

class HttpPace {
 public:
  static constexpr int64_t kMinWindowMs = 30000;
  static constexpr uint64_t kMinBytesPerSecond = 1024;

  // A new request at `nowMs` (any monotonic milliseconds) whose idle time-out is `timeoutMs`.
  void Start(int64_t nowMs, uint32_t timeoutMs);
  // Notes that `receivedBytes` have come in all by `nowMs` (never less than the last time).
  // False when the last window brought less than the pace asks.
  bool Note(int64_t nowMs, uint64_t receivedBytes);

  int64_t WindowMs() const { return windowMs_; }
  // What the window that was judged last brought, and how long it was (at least WindowMs, as
  // the window starts at a noted time).
  uint64_t LastWindowBytes() const { return lastWindowBytes_; }
  int64_t LastWindowSpanMs() const { return lastWindowSpanMs_; }

 private:
  struct Sample {
    int64_t at;
    uint64_t bytes;
  };
  std::deque<Sample> samples_;  // ascending times, at most one per sampleEveryMs_
  int64_t startMs_ = 0;
  int64_t windowMs_ = kMinWindowMs;
  int64_t sampleEveryMs_ = 1000;
  uint64_t lastWindowBytes_ = 0;
  int64_t lastWindowSpanMs_ = 0;
};
