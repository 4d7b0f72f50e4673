#include "launcher/transfer/http/http_pace.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A request's life as the pace sees it: at each poll, the time since Get and the bytes come so
// far. The case says at which poll (1-based) the pace ends it, 0 for never.
TEST(HttpPaceTest, StartsAtTheLargerOfThirtySecondsAndTheTimeOutAndLooksAtTheLastWindow) {
  struct Poll {
    int64_t atMs;
    uint64_t bytes;
  };
  // A byte every 25 s after 100 KB at once: the average since the start would hold it 98 s.
  std::vector<Poll> earlyBytes = {{0, 102400}};
  for (int64_t at = 25000; at <= 200000; at += 25000)
    earlyBytes.push_back({at, 102400 + uint64_t(at / 25000)});
  // Steady at 1 KiB/s, polled every 2 s.
  std::vector<Poll> steady;
  for (int64_t at = 2000; at <= 300000; at += 2000)
    steady.push_back({at, uint64_t(at) * 1024 / 1000});
  struct Case {
    const char* what;
    uint32_t timeoutMs;
    std::vector<Poll> polls;
    size_t endsAt;
  };
  const Case cases[] = {
      {"nothing for 30 s", 5000, {{30000, 0}, {30001, 0}}, 2},
      {"nothing for 45 s within an operator's time-out of 120 s",
       120000,
       {{30001, 0}, {45000, 0}, {45001, 200000}, {119000, 200000}},
       0},
      {"nothing at all for the operator's 120 s", 120000, {{120000, 0}, {120001, 0}}, 2},
      {"early bytes buy no time later", 30000, earlyBytes, 4},  // at 75 s
      {"1 KiB/s all along", 5000, steady, 0},
      {"1 KiB/s all along, long time-out", 90000, steady, 0},
      {"exactly the pace", 5000, {{30001, 30721}, {60002, 61442}}, 0},
      {"one byte short of the pace", 5000, {{30001, 30719}}, 1},
      {"fast, then nothing for a whole window",
       5000,
       {{1000, 1 << 20}, {29000, 1 << 20}, {31000, 1 << 20}},
       3},
  };
  for (const Case& c : cases) {
    HttpPace pace;
    pace.Start(1000000, c.timeoutMs);
    size_t endedAt = 0;
    for (size_t i = 0; i < c.polls.size() && endedAt == 0; ++i) {
      if (!pace.Note(1000000 + c.polls[i].atMs, c.polls[i].bytes)) endedAt = i + 1;
    }
    EXPECT_EQ(endedAt, c.endsAt) << c.what;
    if (endedAt) {
      EXPECT_GE(pace.LastWindowSpanMs(), pace.WindowMs()) << c.what;
      EXPECT_LT(pace.LastWindowBytes() * 1000,
                HttpPace::kMinBytesPerSecond * uint64_t(pace.WindowMs()))
          << c.what;
    }
  }
}

}  // namespace
