#include "launcher/flow/torrentdownload/reserve_limiter.h"

#include <algorithm>

namespace TorrentsBased {

namespace {

constexpr float kEpsilon = 0.0001f;
// While nothing is known, each step that the speed keeps up with raises the limit this much,
// the first one (from the start's 100 KiB/s) more: the line is found within the download's
// first seconds.
constexpr float kFirstTrialFactor = 16.0f;
constexpr float kTrialFactor = 4.0f;
// A climb back raises the limit by half at each step, gently for the other traffic.
constexpr float kClimbFactor = 1.5f;
// A line this far under the best one seen is worth a climb.
constexpr float kClimbBelow = 0.9f;
// While climbing back, a speed at this share of the raised limit has taken the raise up.
constexpr float kTakesUp = 0.75f;

}  // namespace

float ReserveLimiter::Step(float reserve, float speed, int64_t elapsedMs) {
  if (speed > kEpsilon && !foreign_) Learn(speed, elapsedMs);
  foreign_ = false;
  limit_ = reserve > kEpsilon ? LimitFor(reserve) : -1.0f;
  return limit_;
}

void ReserveLimiter::Foreign() { foreign_ = true; }

void ReserveLimiter::Learn(float speed, int64_t elapsedMs) {
  if (limit_ < 0.0f) {
    // Nothing of ours held the download back: this is the line.
    Found(speed);
    return;
  }
  // A climb back raises the limit within the step, and the speed takes it up from there. The
  // very first step measures the download getting going, not the line.
  const bool climbingBack = mode_ == Mode::kClimbing && cap_ > 0.0f;
  const bool keepsUp =
      speed >= limit_ * (climbingBack ? kTakesUp : kKeepsUp) || (!measured_ && limit_ <= kStart);
  measured_ = true;
  if (keepsUp) shortSteps_ = 0;
  if (mode_ == Mode::kClimbing) {
    if (keepsUp) {
      // At the best line seen, the line carries it again.
      if (cap_ > 0.0f && limit_ >= cap_) {
        Found(cap_);
        return;
      }
      if (cap_ > 0.0f) {
        trial_ = std::min(cap_, limit_ * kClimbFactor);
      } else {
        trial_ = limit_ * (limit_ <= kStart ? kFirstTrialFactor : kTrialFactor);
      }
      return;
    }
    // A climb back ends at the first step the speed does not follow. At the start, a raise
    // not taken up may be a download slow to get going, or a step that first drained what the
    // sockets had held back: the next step at the same limit tells the line.
    if (cap_ > 0.0f || ++shortSteps_ >= 2) Found(speed);
    return;
  }
  if (keepsUp) {
    settling_ = false;
    heldMs_ += elapsedMs > 0 ? elapsedMs : 0;
    if (heldMs_ >= kHoldMs && line_ < best_ * kClimbBelow) {
      mode_ = Mode::kClimbing;
      cap_ = best_;
      trial_ = std::min(cap_, limit_ * kClimbFactor);
    }
    return;
  }
  // The step after a new line moves to its limit (a web seed comes back to a lower one); one
  // short step after that may be a source's hiccup; two are the line.
  if (settling_) {
    settling_ = false;
    return;
  }
  if (++shortSteps_ >= 2) Found(speed);
}

void ReserveLimiter::Found(float speed) {
  line_ = speed;
  best_ = std::max(best_, speed);
  mode_ = Mode::kHolding;
  heldMs_ = 0;
  shortSteps_ = 0;
  settling_ = true;
}

float ReserveLimiter::LimitFor(float reserve) const {
  if (mode_ == Mode::kClimbing) return trial_;
  return std::max(line_ - reserve, kFloor);
}

}  // namespace TorrentsBased
