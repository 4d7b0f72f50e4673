#include "launcher/transfer/http/http_pace.h"

namespace {
// Keeps the samples of one window few, whatever the operator's time-out: a window may then
// reach back by up to a 64th more than its length, which only ever favours the server.
constexpr int64_t kSamplesPerWindow = 64;
}  // namespace

void HttpPace::Start(int64_t nowMs, uint32_t timeoutMs) {
  startMs_ = nowMs;
  windowMs_ = timeoutMs > kMinWindowMs ? int64_t(timeoutMs) : kMinWindowMs;
  sampleEveryMs_ = windowMs_ / kSamplesPerWindow > 1000 ? windowMs_ / kSamplesPerWindow : 1000;
  samples_.clear();
  samples_.push_back({nowMs, 0});
  lastWindowBytes_ = 0;
  lastWindowSpanMs_ = 0;
}

bool HttpPace::Note(int64_t nowMs, uint64_t receivedBytes) {
  if (samples_.empty()) Start(nowMs, 0);
  if (nowMs - samples_.back().at >= sampleEveryMs_) samples_.push_back({nowMs, receivedBytes});
  if (nowMs - startMs_ <= windowMs_) return true;
  // The window starts at the last sample at or before now - window.
  const int64_t from = nowMs - windowMs_;
  while (samples_.size() > 1 && samples_[1].at <= from) samples_.pop_front();
  const Sample& base = samples_.front();
  lastWindowBytes_ = receivedBytes - base.bytes;
  lastWindowSpanMs_ = nowMs - base.at;
  // Below the pace exactly when bytes / window seconds < rate.
  return lastWindowBytes_ * 1000 >= kMinBytesPerSecond * uint64_t(windowMs_);
}
