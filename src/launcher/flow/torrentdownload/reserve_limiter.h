#pragma once
// The download limit that keeps a reserve of the connection free (the channel of command 12):
// the limit is what the line gives the download less the reserve, never below 20 KiB/s.
//
// The line is known only from the download's own speed. Without a limit the speed is the
// line. Under a limit, a speed that keeps up with the limit says only that the line carries at
// least that much; a speed that stays clearly under the limit says the line (or what other
// traffic leaves of it) is that speed. So the line is found by raising the limit step by step
// while the speed keeps up: at the start from 100 KiB/s to 1600, then fourfold at each step,
// until the speed stops short twice at the same limit. Under the reserve's limit, two short steps
// in a row (one may be a source's hiccup; the step that moves to a new limit does not count)
// bring the line down to the speed. A line lowered so has to be found again when the other
// traffic ends: once the lowered limit has held for 30 s, it climbs by half at each step the
// speed keeps up with, up to the best line seen (taking the whole line for that step, to see
// that it is free again), and a step that the speed does not follow ends the climb where the
// speed stood.
//
// The limit is taken from the line, never from a speed measured under the limit itself, so a
// reserve moved down and up again gives the same limit again. Nothing here pauses anything:
// a new limit is only a new rate for the session's limiter.
//
// A pure unit: the caller measures the speed over each step and applies the limit.

#include <cstdint>

namespace TorrentsBased {

class ReserveLimiter {
 public:
  // No limit is lower, KiB/s.
  static constexpr float kFloor = 20.0f;
  // The limit while nothing is known of the line, KiB/s.
  static constexpr float kStart = 100.0f;
  // A speed at this share of the limit or more keeps up with it.
  static constexpr float kKeepsUp = 0.9f;
  // How long a lowered line holds before the limit climbs back towards the best line seen.
  static constexpr int64_t kHoldMs = 30000;

  // One step. `reserve`: KiB/s to keep free (0 or less: none). `speed`: KiB/s the download had
  // over the `elapsedMs` since the previous step, under the limit this returned then; 0 or less
  // when no byte came, which teaches nothing. Returns the limit until the next step: KiB/s, or
  // a negative value for none.
  float Step(float reserve, float speed, int64_t elapsedMs);
  // The next step's speed was held back by a limit that is not this one's (the game's while a
  // future update downloads): it teaches nothing about the line.
  void Foreign();

  // KiB/s; 0 while unknown.
  float Line() const { return line_; }
  float BestLine() const { return best_; }

 private:
  enum class Mode { kClimbing, kHolding };

  void Learn(float speed, int64_t elapsedMs);
  // The line is `speed`: the limit holds at it less the reserve from now.
  void Found(float speed);
  float LimitFor(float reserve) const;

  Mode mode_ = Mode::kClimbing;
  float line_ = 0.0f;
  float best_ = 0.0f;
  // The limit in force since the last step (negative: none).
  float limit_ = -1.0f;
  // While climbing: the limit of the next step, and the one it stops at (0: none, while
  // nothing is known).
  float trial_ = kStart;
  float cap_ = 0.0f;
  // Steps in a row whose speed stayed under the limit.
  int shortSteps_ = 0;
  int64_t heldMs_ = 0;
  // The first step after a new line: it may still be short of the new limit.
  bool settling_ = false;
  bool measured_ = false;
  bool foreign_ = false;
};

}  // namespace TorrentsBased
