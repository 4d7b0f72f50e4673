#include "basic/clock.h"

#include <gtest/gtest.h>
#include <time.h>

namespace {

int64_t WallMs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

TEST(Clock, CountsMillisecondsSince1970) {
  int64_t before = WallMs();
  int64_t now = Clock::NowMs();
  int64_t after = WallMs();
  // Start-up wall time plus monotonic time drifts from the wall clock only by slewing.
  EXPECT_GE(now, before - 1000);
  EXPECT_LE(now, after + 1000);
  EXPECT_GT(now, int64_t{1600000000} * 1000);  // a 64-bit value, far past 32 bits
}

TEST(Clock, NeverRunsBackwards) {
  int64_t last = Clock::NowMs();
  for (int i = 0; i < 100000; ++i) {
    int64_t now = Clock::NowMs();
    ASSERT_GE(now, last);
    last = now;
  }
}

int64_t g_fake = 0;
int64_t Fake() { return g_fake; }

TEST(Clock, TestSourceReplacesTheClockUntilCleared) {
  g_fake = 12345;
  EXPECT_EQ(Clock::SetTestSource(Fake), nullptr);
  EXPECT_EQ(Clock::NowMs(), 12345);
  g_fake = 5;  // a clock that went back is reported as it is; users decide what it means
  EXPECT_EQ(Clock::NowMs(), 5);
  EXPECT_EQ(Clock::SetTestSource(nullptr), &Fake);
  EXPECT_GT(Clock::NowMs(), 12345);
}

}  // namespace
