#include "launcher/flow/torrentdownload/stall_watch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using TorrentsBased::StallWatch;

// When, in ms of a download's time, each answer of the watch came over a run of ticks.
struct Seen {
  std::vector<uint64_t> lost, retried, changed;
};

// Ticks every `tickMs` up to `untilMs`; bytes come at the ticks in `progressAt`, and from
// `mismatchFrom` on (when not 0) the torrents say their data no longer matches.
Seen Watch(uint64_t tickMs, uint64_t untilMs, const std::vector<uint64_t>& progressAt,
           uint64_t mismatchFrom = 0) {
  StallWatch watch;
  Seen seen;
  for (uint64_t now = tickMs; now <= untilMs; now += tickMs) {
    bool progress = false;
    for (uint64_t at : progressAt) progress |= at == now;
    if (progress) {
      watch.Progressed();
      continue;
    }
    StallWatch::Verdict verdict = watch.Stalled(tickMs, mismatchFrom != 0 && now >= mismatchFrom);
    if (verdict.peersLost) seen.lost.push_back(now);
    if (verdict.retryWebSeeds) seen.retried.push_back(now);
    if (verdict.sourceChanged) seen.changed.push_back(now);
  }
  return seen;
}

TEST(StallWatchTest, AnswersOverAStall) {
  struct Case {
    const char* what;
    uint64_t tickMs, untilMs;
    std::vector<uint64_t> progressAt;
    uint64_t mismatchFrom;
    std::vector<uint64_t> lost, retried, changed;
  };
  const Case cases[] = {
      // The web seeds are asked 5 s into the stall, then after 10, 20, 40 and 60 s, and every
      // 60 s after that; the player hears of the lost sources every 20 s (exactly 20 s waits).
      {"a long stall with 2 s ticks",
       2000,
       200000,
       {},
       0,
       {22000, 44000, 66000, 88000, 110000, 132000, 154000, 176000, 198000},
       {6000, 16000, 36000, 76000, 136000, 196000},
       {}},
      {"a stall of exactly 20 s is no loss yet", 10000, 20000, {}, 0, {}, {10000, 20000}, {}},
      // Bytes end the stall: the pauses start again from the first.
      {"progress in between",
       2000,
       60000,
       {40000},
       0,
       {22000},
       {6000, 16000, 36000, 46000, 56000},
       {}},
      // Data that no longer matches is told at once, once, and nothing else on that tick.
      {"the data no longer matches", 2000, 30000, {}, 10000, {22000}, {6000, 16000}, {10000}},
      {"a mismatch from the start", 2000, 12000, {}, 2000, {}, {6000}, {2000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Seen seen = Watch(c.tickMs, c.untilMs, c.progressAt, c.mismatchFrom);
    EXPECT_EQ(seen.lost, c.lost);
    EXPECT_EQ(seen.retried, c.retried);
    EXPECT_EQ(seen.changed, c.changed);
  }
}

// The case: a file answered 404, restored 34 s later; with 2 s ticks the web seeds are
// asked again within the next few seconds, not never.
TEST(StallWatchTest, AFileBackAfterHalfAMinuteIsAskedForSoon) {
  Seen seen = Watch(2000, 180000, {});
  uint64_t firstAfter = 0;
  for (uint64_t at : seen.retried) {
    if (at >= 34000) {
      firstAfter = at;
      break;
    }
  }
  EXPECT_EQ(firstAfter, 36000u);
}

}  // namespace
