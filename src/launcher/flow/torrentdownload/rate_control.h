#pragma once
// The download limit of a step, chosen at each of its limit steps (the start and every
// downloading tick): while a future update downloads beside the game, the game's limit; else,
// with a reserve of the connection asked for (the channel of command 12), the ReserveLimiter's
// limit; else none. The line is learnt from the bytes received in every mode, so a reserve set
// later starts from what is known.
//
// A pure unit: the caller reads the clock, the session's received bytes, the channel and the
// game's limit, and gives the session the limit this returns.

#include <cstdint>

#include "launcher/flow/torrentdownload/reserve_limiter.h"

namespace TorrentsBased {

class RateControl {
 public:
  struct Input {
    int64_t nowMs = 0;
    // Every byte the session has received so far.
    uint64_t receivedBytes = 0;
    // KiB/s of the line to keep free; 0 or less: none.
    float channel = 0.0f;
    // A future update downloads beside the game: its limit is `gameLimit`, not the reserve's.
    bool futureUpdate = false;
    // KiB/s; negative: none.
    float gameLimit = -1.0f;
  };
  struct Decision {
    // Whole KiB/s for the session; -1 for none.
    int32_t sessionLimit = -1;
    // KiB/s received since the previous step; 0 at the first step.
    float speed = 0.0f;
    // The reserve's limit last chosen (0 while no reserve is asked for); a step for the game
    // leaves it as it was.
    float reserveLimit = 0.0f;
  };

  Decision Step(const Input& input);

  // Whole KiB/s a session takes: negative and NaN are none (-1), more than it holds its most.
  static int32_t SessionLimit(float limit);

 private:
  ReserveLimiter reserve_;
  bool measuring_ = false;
  int64_t lastMs_ = 0;
  uint64_t lastReceived_ = 0;
  float reserveLimit_ = 0.0f;
};

}  // namespace TorrentsBased
