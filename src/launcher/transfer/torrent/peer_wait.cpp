/*
 * Keeps one deadline and doubles its delay after each due ask.
 */
#include "launcher/transfer/torrent/peer_wait.h"

#include <algorithm>

bool PeerWait::Ask(bool waiting, int64_t nowMs) {
  if (!waiting) {
    next_ = -1;
    delay_ = kFirstMs;
    return false;
  }
  if (next_ < 0) {
    next_ = nowMs + delay_;
    return false;
  }
  if (nowMs < next_) return false;
  // 1000 becomes 2000, 4000, ... up to 60000.
  delay_ = std::min(delay_ * 2, kLongestMs);
  next_ = nowMs + delay_;
  return true;
}
