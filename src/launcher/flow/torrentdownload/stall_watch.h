#pragma once
// What a torrent download does while no byte comes. The progress tick tells the watch whether
// bytes came; the watch answers what to do:
//  - tell the player that no source answers, once the stall is longer than kLostAfterMs, and
//    again every kLostAfterMs after that;
//  - ask the web seeds again, first kFirstRetryMs into the stall and then after a pause that
//    doubles up to kMaxRetryPauseMs: libtorrent never asks a web seed again for a file it once
//    failed, so a mirror that has the file back would otherwise stay unused;
//  - tell the player, once, at the first tick without bytes, that the sources' data no longer
//    matches the download's torrent (the update on the server was published again): no wait
//    makes such a download finish.
// Progress ends the stall and starts the pauses again from the first. Pure: no clock, no
// torrent; the caller passes the time between its ticks and what the torrents say.

#include <cstdint>

namespace TorrentsBased {

class StallWatch {
 public:
  static constexpr uint64_t kLostAfterMs = 20000;
  static constexpr uint64_t kFirstRetryMs = 5000;
  static constexpr uint64_t kMaxRetryPauseMs = 60000;

  struct Verdict {
    bool peersLost = false;      // say that no source answers
    bool retryWebSeeds = false;  // ask every web seed again now
    bool sourceChanged = false;  // the data no longer matches: the download cannot finish
  };

  // A tick at which bytes came.
  void Progressed();
  // A tick without new bytes, `elapsedMs` after the previous tick. `mismatched`: a torrent of
  // the download says its sources' data no longer matches it.
  Verdict Stalled(uint64_t elapsedMs, bool mismatched);

  // How long the download has stood, and the pause before the next asking of the web seeds.
  uint64_t StalledMs() const { return stalledMs_; }
  uint64_t RetryPauseMs() const { return pauseMs_; }

 private:
  uint64_t lostMs_ = 0;     // since the last progress or the last report of lost sources
  uint64_t stalledMs_ = 0;  // since the last progress
  uint64_t pauseMs_ = kFirstRetryMs;
  uint64_t nextRetryMs_ = kFirstRetryMs;  // stall time at which the web seeds are asked again
  bool toldChanged_ = false;
};

}  // namespace TorrentsBased
