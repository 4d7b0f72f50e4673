#include "launcher/flow/torrentdownload/rate_control.h"

namespace TorrentsBased {

namespace {

constexpr float kChannelEpsilon = 0.0001f;
constexpr double kKiB = 1.0 / 1024.0;

}  // namespace

RateControl::Decision RateControl::Step(const Input& input) {
  int64_t elapsedMs = 0;
  float speed = 0.0f;
  if (measuring_) {
    elapsedMs = input.nowMs - lastMs_;
    if (elapsedMs > 0 && input.receivedBytes > lastReceived_) {
      speed = static_cast<float>(static_cast<double>(input.receivedBytes - lastReceived_) * 1000.0 /
                                 static_cast<double>(elapsedMs) * kKiB);
    }
  }
  measuring_ = true;
  lastMs_ = input.nowMs;
  lastReceived_ = input.receivedBytes;

  float limit = -1.0f;
  if (input.futureUpdate) {
    limit = input.gameLimit;
    reserve_.Step(0.0f, speed, elapsedMs);
    // The next step's speed is held back by the game's limit: it says nothing of the line.
    if (limit >= 0.0f) reserve_.Foreign();
  } else if (input.channel < kChannelEpsilon) {
    // The line is still learnt, for a reserve set later.
    reserve_.Step(0.0f, speed, elapsedMs);
    reserveLimit_ = 0.0f;
  } else {
    limit = reserve_.Step(input.channel, speed, elapsedMs);
    reserveLimit_ = limit;
  }
  Decision decision;
  decision.sessionLimit = SessionLimit(limit);
  decision.speed = speed;
  decision.reserveLimit = reserveLimit_;
  return decision;
}

int32_t RateControl::SessionLimit(float limit) {
  if (!(limit > -1.0f)) return -1;  // -1 and below, and NaN: no limit
  if (limit >= 2147483647.0f) return 2147483647;
  return static_cast<int32_t>(limit);
}

}  // namespace TorrentsBased
