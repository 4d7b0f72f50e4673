#pragma once
// When a torrent that waits for its first peer asks its trackers again: a second after it was
// first seen waiting, then after 2, 4, 8... seconds, at most a minute apart, until it has a
// peer. A tracker that knew no peer at the first announce (the seed had not announced itself
// yet) would otherwise leave the torrent waiting for the tracker's interval, often half an hour,
// since a seed does not call the peers it learns of.

#include <cstdint>

class PeerWait {
 public:
  static constexpr int64_t kFirstMs = 1000;
  static constexpr int64_t kLongestMs = 60000;

  // At each look: `waiting` when the torrent runs, downloads and has no peer. True when its
  // trackers should be asked now. A look that is not waiting starts the count again.
  bool Ask(bool waiting, int64_t nowMs);

 private:
  int64_t next_ = -1;  // -1: not waiting
  int64_t delay_ = kFirstMs;
};
