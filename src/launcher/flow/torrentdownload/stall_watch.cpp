/*
 * Counts stall time twice, once reset only by progress and once also by each lost-sources report,
 * and schedules web-seed retries whose pause doubles each time.
 */
#include "launcher/flow/torrentdownload/stall_watch.h"

#include <algorithm>

namespace TorrentsBased {

void StallWatch::Progressed() {
  lostMs_ = 0;
  stalledMs_ = 0;
  pauseMs_ = kFirstRetryMs;
  nextRetryMs_ = kFirstRetryMs;
}

StallWatch::Verdict StallWatch::Stalled(uint64_t elapsedMs, bool mismatched) {
  Verdict verdict;
  lostMs_ += elapsedMs;
  stalledMs_ += elapsedMs;
  if (mismatched && !toldChanged_) {
    toldChanged_ = true;
    verdict.sourceChanged = true;
    return verdict;
  }
  if (stalledMs_ >= nextRetryMs_) {
    verdict.retryWebSeeds = true;
    // Example: the first retry comes at 5000 ms of stall, the pause becomes 10000, and the next
    // retry comes at 15000.
    pauseMs_ = std::min(pauseMs_ * 2, kMaxRetryPauseMs);
    nextRetryMs_ = stalledMs_ + pauseMs_;
  }
  if (lostMs_ > kLostAfterMs) {
    lostMs_ = 0;
    verdict.peersLost = true;
  }
  return verdict;
}

}  // namespace TorrentsBased
