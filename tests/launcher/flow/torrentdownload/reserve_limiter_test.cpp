#include "launcher/flow/torrentdownload/reserve_limiter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using TorrentsBased::ReserveLimiter;

constexpr int64_t kStepMs = 2000;

// One step of the download: the reserve now, what the line gives the download, and the limit
// expected until the next step (-1: none). The speed measured over the step is what the line
// gave under the limit of the step before, unless `speed` says otherwise (0: no byte came).
struct Step {
  float reserve;
  float line;
  float limit;
  float speed = -1.0f;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

// `count` steps of the same.
std::vector<Step> Repeat(int count, Step step) { return std::vector<Step>(size_t(count), step); }

std::vector<Step> Join(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> all;
  for (const std::vector<Step>& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// 1000 KiB/s, keep 400: found from the start of 100 by raises (to 1600, then fourfold) until
// the speed stops short twice, then held at 600.
std::vector<Step> FoundAt600() {
  return {{400, 1000, 100, 0}, {400, 1000, 1600}, {400, 1000, 1600}, {400, 1000, 600}};
}

TEST(ReserveLimiterTest, LimitsOverTime) {
  const Case cases[] = {
      {"no reserve, no limit; the line measured free serves a reserve set later",
       {{0, 800, -1, 0}, {0, 800, -1}, {300, 800, 500}, {300, 800, 500}, {0, 800, -1}}},
      {"set before the start: 100 until something is known, then up to the line",
       Join({FoundAt600(), Repeat(10, {400, 1000, 600})})},
      {"the first step measures the download getting going, not the line",
       {{400, 1000, 100, 0}, {400, 1000, 1600, 40}, {400, 1000, 1600}, {400, 1000, 600}}},
      {"a raise not taken up at once is tried again, then raised on",
       {{400, 5000, 100, 0},
        {400, 5000, 1600},
        {400, 5000, 1600, 1300},
        {400, 5000, 6400},
        {400, 5000, 6400},
        {400, 5000, 4600}}},
      {"a raise first met by what the sockets held back is measured again",
       {{400, 1000, 100, 0}, {400, 1000, 1600}, {400, 1000, 1600, 1300}, {400, 1000, 600}}},
      {"the start on a line slower than 100 settles there",
       {{100, 60, 100, 0}, {100, 60, 1600}, {100, 60, 1600}, {100, 60, 20}, {100, 60, 20}}},
      {"a reserve moved 200 -> 150 -> 200 and back gives the same limits, no ratchet",
       {{0, 500, -1, 0},
        {0, 500, -1},
        {200, 500, 300},
        {150, 500, 350},
        {200, 500, 300},
        {150, 500, 350},
        {200, 500, 300},
        {150, 500, 350},
        {200, 500, 300}}},
      {"never below 20 KiB/s", {{0, 500, -1, 0}, {0, 500, -1}, {490, 500, 20}, {600, 500, 20}}},
      {"the step that moves to the new limit may fall short, and one slow step is a hiccup",
       Join({FoundAt600(),
             {{400, 1000, 600, 300},
              {400, 1000, 600},
              {400, 1000, 600, 300},
              {400, 1000, 600},
              {400, 1000, 600}}})},
      {"steps without a byte teach nothing", Join({FoundAt600(), Repeat(3, {400, 1000, 600, 0})})},
      // Other traffic leaves 500: two short steps bring the limit to 100. It holds for 30 s,
      // then climbs by half at each step; when the speed stops short, the line is where it
      // stood, and after another 30 s it climbs again. Once the line is free the climb goes
      // up to the best line seen and the limit holds at 600.
      {"a line that drops and recovers", Join({FoundAt600(),
                                               Repeat(3, {400, 1000, 600}),
                                               {{400, 500, 600}, {400, 500, 100}},
                                               Repeat(14, {400, 500, 100}),
                                               {{400, 500, 150},
                                                {400, 500, 225},
                                                {400, 500, 337.5f},
                                                {400, 500, 506.25f},
                                                {400, 500, 759.375f},
                                                {400, 500, 100}},
                                               Repeat(14, {400, 500, 100}),
                                               {{400, 1000, 150},
                                                {400, 1000, 225},
                                                {400, 1000, 337.5f},
                                                {400, 1000, 506.25f},
                                                {400, 1000, 759.375f},
                                                {400, 1000, 1000},
                                                {400, 1000, 600}},
                                               Repeat(20, {400, 1000, 600})})},
      {"a drop below the reserve holds the floor, and the climb still finds the line",
       Join({FoundAt600(),
             {{400, 300, 600}, {400, 300, 600}, {400, 300, 20}},
             Repeat(14, {400, 300, 20}),
             {{400, 1000, 30}, {400, 1000, 45}}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReserveLimiter limiter;
    float limit = -1.0f;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      float speed = step.speed >= 0 ? step.speed
                    : limit < 0     ? step.line
                                    : std::min(limit, step.line);
      limit = limiter.Step(step.reserve, speed, kStepMs);
      ASSERT_FLOAT_EQ(limit, step.limit) << "step " << i;
    }
  }
}

// While a future update downloads, the game's limits hold the download back: what it gets
// then says nothing about the line.
TEST(ReserveLimiterTest, SpeedsUnderAnotherLimitTeachNothing) {
  ReserveLimiter limiter;
  limiter.Step(0, 0, kStepMs);
  EXPECT_LT(limiter.Step(0, 1000, kStepMs), 0);
  limiter.Foreign();
  limiter.Step(0, 20, kStepMs);
  EXPECT_FLOAT_EQ(limiter.Line(), 1000);
  EXPECT_FLOAT_EQ(limiter.Step(400, 1000, kStepMs), 600);
}

}  // namespace
