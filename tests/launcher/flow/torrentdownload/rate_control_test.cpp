/*
 * Drives one RateControl through each table of steps. Each step moves a shared Input's clock
 * forward and adds to its cumulative byte count, then checks the session limit, the measured speed
 * and the reserve limit that come back. The control and the input persist across a whole table, so
 * each row depends on the rows before it. A separate table checks how SessionLimit turns a float
 * limit into a whole-KiB integer.
 */
#include "launcher/flow/torrentdownload/rate_control.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

namespace {

using TorrentsBased::RateControl;

// The last three fields are the expected session limit (-1: none), the speed measured over the
// step in KiB/s, and the reserve limit.
struct Step {
  int64_t afterMs;  // since the previous step
  uint64_t kib;     // KiB received over it
  float channel;
  bool futureUpdate;
  float gameLimit;
  int32_t sessionLimit;
  float speed;
  float reserveLimit;
};

void Steps(const char* what, const std::vector<Step>& steps) {
  RateControl control;
  RateControl::Input input;
  // The start is arbitrary; only the gaps in afterMs matter.
  input.nowMs = 1000000;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE(std::string(what) + ", step " + std::to_string(i + 1));
    input.nowMs += step.afterMs;
    // Cumulative, like a session's byte counter; KiB are turned into bytes here.
    input.receivedBytes += step.kib * 1024;
    input.channel = step.channel;
    input.futureUpdate = step.futureUpdate;
    input.gameLimit = step.gameLimit;
    const RateControl::Decision decision = control.Step(input);
    EXPECT_EQ(decision.sessionLimit, step.sessionLimit);
    EXPECT_FLOAT_EQ(decision.speed, step.speed);
    EXPECT_FLOAT_EQ(decision.reserveLimit, step.reserveLimit);
  }
}

TEST(RateControlTest, ChoosesTheGamesTheReservesOrNoLimit) {
  Steps("no reserve", {
                          {0, 0, 0.0f, false, -1.0f, -1, 0.0f, 0.0f},
                          {2000, 2000, 0.0f, false, -1.0f, -1, 1000.0f, 0.0f},
                      });
  // With a reserve and nothing measured, the limit is 100. After 200 KiB in 2 s (100 KiB/s), it is
  // raised to 1600.
  Steps("a reserve from the first step",
        {
            {0, 0, 400.0f, false, -1.0f, 100, 0.0f, 100.0f},  // nothing known: the start's limit
            {2000, 200, 400.0f, false, -1.0f, 1600, 100.0f, 1600.0f},
        });
  // A line learnt at 1000 KiB/s, with a reserve of 400, gives 1000 - 400 = 600.
  Steps("the line learnt without a reserve serves one set later",
        {
            {0, 0, 0.0f, false, -1.0f, -1, 0.0f, 0.0f},
            {2000, 2000, 0.0f, false, -1.0f, -1, 1000.0f, 0.0f},
            {2000, 2000, 400.0f, false, -1.0f, 600, 1000.0f, 600.0f},
        });
  // During a future update the session takes the game's limit cut to a whole number (20.5 -> 20),
  // and the reserve limit stays at 600.
  Steps("the game's limit while a future update downloads, whatever the reserve",
        {
            {0, 0, 0.0f, false, -1.0f, -1, 0.0f, 0.0f},
            {2000, 2000, 400.0f, false, -1.0f, 600, 1000.0f, 600.0f},
            {2000, 1200, 400.0f, true, 64.0f, 64, 600.0f, 600.0f},
            {2000, 128, 400.0f, true, 20.5f, 20, 64.0f, 600.0f},
            {2000, 41, 400.0f, true, -1.0f, -1, 20.5f, 600.0f},  // the game ended
        });
  // A speed held back by the game's limit says nothing of the line: the reserve set again
  // afterwards, before any byte came, still has the line measured free.
  Steps("the game's limit does not teach the line",
        {
            {0, 0, 0.0f, false, -1.0f, -1, 0.0f, 0.0f},
            {2000, 2000, 0.0f, false, -1.0f, -1, 1000.0f, 0.0f},
            {2000, 2000, 0.0f, true, 20.0f, 20, 1000.0f, 0.0f},
            {2000, 40, 0.0f, true, -1.0f, -1, 20.0f, 0.0f},
            {2000, 0, 400.0f, false, -1.0f, 600, 0.0f, 600.0f},
        });
}

TEST(RateControlTest, SpeedIsMeasuredOnlyOverTimeThatPassedWithBytesThatCame) {
  // The last row is 300 KiB over 500 ms, which is 600 KiB/s. A step with no elapsed time or no
  // bytes reports 0.
  Steps("the clock stands still, or no byte came",
        {
            {0, 5000, 0.0f, false, -1.0f, -1, 0.0f, 0.0f},  // the first step measures nothing
            {0, 5000, 0.0f, false, -1.0f, -1, 0.0f, 0.0f},
            {500, 0, 0.0f, false, -1.0f, -1, 0.0f, 0.0f},
            {500, 300, 0.0f, false, -1.0f, -1, 600.0f, 0.0f},
        });
}

TEST(RateControlTest, SessionLimitsAreWholeKibibytesTheSessionHolds) {
  // Negative values and NaN give -1, except -0.5, which truncates to 0. Anything above INT32_MAX,
  // infinity included, is clamped to it. 2147483520 is exactly representable as a float, so it
  // passes through unchanged.
  struct Case {
    float limit;
    int32_t session;
  } cases[] = {
      {-1.0f, -1},
      {-5.0f, -1},
      {NAN, -1},
      {-0.5f, 0},
      {0.0f, 0},
      {850.7f, 850},
      {2147483520.0f, 2147483520},
      {1e12f, INT32_MAX},
      {INFINITY, INT32_MAX},
  };
  for (const Case& c : cases) EXPECT_EQ(RateControl::SessionLimit(c.limit), c.session) << c.limit;
}

}  // namespace
