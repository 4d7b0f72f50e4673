#include "basic/timer.h"

#include <gtest/gtest.h>

#include <vector>

#include "basic/clock.h"
#include "nstl/alloc.h"
#include "platform/timer_service.h"

namespace {

using Platform::ManualTimerService;

constexpr int64_t kStartUp = int64_t{1700000000} * 1000;

ManualTimerService* g_service = nullptr;
int64_t g_clock_shift = 0;  // moves the clock against the service's time
int64_t FakeClock() { return kStartUp + static_cast<int64_t>(g_service->Now()) + g_clock_shift; }

struct TickCounter : RefCounter {
  bool OnTick(int64_t elapsed) {
    ++ticks;
    last = elapsed;
    if (on_tick) on_tick(this);
    return true;
  }
  int ticks = 0;
  int64_t last = -1;
  void (*on_tick)(TickCounter*) = nullptr;
  Strong<Timer> timer;  // for subscribers that act on their timer
};

const int kOwnerA = 1;
const int kOwnerB = 2;

class TimerTest : public testing::Test {
 protected:
  void SetUp() override {
    g_service = &service_;
    g_clock_shift = 0;
    Platform::SetCurrentTimerService(&service_);
    Clock::SetTestSource(FakeClock);
  }
  void TearDown() override {
    Clock::SetTestSource(nullptr);
    Platform::SetCurrentTimerService(nullptr);
    g_service = nullptr;
  }
  Strong<TickCounter> Subscribe(const Strong<Timer>& timer) {
    Strong<TickCounter> counter(new TickCounter);
    timer->TickEvent.Connect<&TickCounter::OnTick>(counter.Get());
    return counter;
  }
  ManualTimerService service_;
};

TEST_F(TimerTest, FirstTickReportsTheElapsedMilliseconds) {
  Strong<Timer> timer = Timer::Create(7, &kOwnerA);
  Strong<TickCounter> counter = Subscribe(timer);
  EXPECT_TRUE(timer->IsStopped());
  EXPECT_TRUE(timer->Start(1000));
  EXPECT_FALSE(timer->IsStopped());
  service_.Advance(1000);
  EXPECT_EQ(counter->ticks, 1);
  EXPECT_EQ(counter->last, 1000);
  service_.Advance(2500);
  EXPECT_EQ(counter->ticks, 3);
  EXPECT_EQ(counter->last, 1000);
}

TEST_F(TimerTest, ClockThatWentBackOrStoodStillReportsZero) {
  Strong<Timer> timer = Timer::Create(7, &kOwnerA);
  Strong<TickCounter> counter = Subscribe(timer);
  timer->Start(1000);
  g_clock_shift = -5000;
  service_.Advance(1000);
  EXPECT_EQ(counter->last, 0);
  g_clock_shift -= 1000;  // the clock stands still across the next period
  service_.Advance(1000);
  EXPECT_EQ(counter->last, 0);
  service_.Advance(1000);
  EXPECT_EQ(counter->last, 1000);
}

TEST_F(TimerTest, StartAndStopFollowTheService) {
  Strong<Timer> timer = Timer::Create(7, &kOwnerA);
  service_.SetFailing(true);
  EXPECT_FALSE(timer->Start(100));  // could not be made: reported, and still stopped
  EXPECT_TRUE(timer->IsStopped());
  service_.SetFailing(false);
  EXPECT_TRUE(timer->Start(100));
  EXPECT_FALSE(timer->Start(100));  // already running
  EXPECT_TRUE(service_.IsSet(&kOwnerA, 7));
  timer->Stop();
  EXPECT_TRUE(timer->IsStopped());
  EXPECT_FALSE(service_.IsSet(&kOwnerA, 7));
  timer->Stop();  // nothing to do
  EXPECT_TRUE(timer->Start(100));
  timer.Reset();  // destruction kills the service's timer
  EXPECT_EQ(service_.Count(), 0u);
}

TEST_F(TimerTest, TicksMatchByIdWhateverTheOwner) {
  Strong<Timer> a = Timer::Create(5, &kOwnerA);
  Strong<Timer> b = Timer::Create(5, &kOwnerB);
  Strong<Timer> other = Timer::Create(6, &kOwnerA);
  Strong<TickCounter> ca = Subscribe(a);
  Strong<TickCounter> cb = Subscribe(b);
  Strong<TickCounter> cother = Subscribe(other);
  a->Start(1000);
  b->Start(3600000);
  other->Start(3600000);
  service_.Advance(1000);  // only a's window timer fires
  EXPECT_EQ(ca->ticks, 1);
  EXPECT_EQ(cb->ticks, 1);
  EXPECT_EQ(cb->last, 1000);
  EXPECT_EQ(cother->ticks, 0);
}

TEST_F(TimerTest, StoppedTimerGetsNoTicksFromItsId) {
  Strong<Timer> a = Timer::Create(5, &kOwnerA);
  Strong<Timer> b = Timer::Create(5, &kOwnerB);
  Strong<TickCounter> cb = Subscribe(b);
  a->Start(1000);
  service_.Advance(1000);
  EXPECT_EQ(cb->ticks, 0);
}

TEST_F(TimerTest, TickArrivingDuringDeliveryIsDropped) {
  Strong<Timer> timer = Timer::Create(7, &kOwnerA);
  Strong<TickCounter> counter = Subscribe(timer);
  // A loop run from inside the subscriber lets the next tick through.
  counter->on_tick = [](TickCounter* c) {
    if (c->ticks == 1) g_service->Advance(1000);
  };
  timer->Start(1000);
  service_.Advance(1000);
  EXPECT_EQ(counter->ticks, 1);
  EXPECT_EQ(service_.Now(), 2000u);
  service_.Advance(1000);
  EXPECT_EQ(counter->ticks, 2);
  EXPECT_EQ(counter->last, 2000);  // the dropped tick's time is not lost
}

TEST_F(TimerTest, SubscriberMayReleaseItsTimerDuringTheTick) {
  Strong<TickCounter> counter(new TickCounter);
  counter->timer = Timer::Create(7, &kOwnerA);
  counter->timer->TickEvent.Connect<&TickCounter::OnTick>(counter.Get());
  counter->on_tick = [](TickCounter* c) { c->timer.Reset(); };
  counter->timer->Start(1000);
  service_.Advance(5000);
  EXPECT_EQ(counter->ticks, 1);
  EXPECT_EQ(service_.Count(), 0u);
}

TEST_F(TimerTest, DestroyedTimerIsSkippedAndItsEntryErasedAtTheNextTick) {
  Strong<Timer> live = Timer::Create(7, &kOwnerA);
  Strong<Timer> doomed = Timer::Create(7, &kOwnerB);
  Strong<TickCounter> counter = Subscribe(live);
  live->Start(1000);
  doomed->Start(3600000);
  service_.Advance(1000);  // erases what earlier tests left: only these two entries remain
  doomed.Reset();
  // The registry's weak entry holds the destroyed timer's memory until the next tick.
  uint32_t blocks = Mem::LiveBlocks();
  service_.Advance(1000);
  EXPECT_EQ(counter->ticks, 2);
  EXPECT_EQ(Mem::LiveBlocks(), blocks - 1);
}

TEST_F(TimerTest, NoTimerTicksTwiceInOnePass) {
  // Enough timers for three registry blocks; the oldest (last walked) are destroyed, so each
  // erase moves an entry of the head block, already walked, into a later slot.
  std::vector<Strong<Timer>> timers;
  std::vector<Strong<TickCounter>> counters;
  for (int i = 0; i < 140; ++i) {
    timers.push_back(Timer::Create(9, &kOwnerA));
    counters.push_back(Subscribe(timers.back()));
    // All share one window timer; the doomed ones stay stopped so their end does not kill it.
    if (i >= 20) {
      ASSERT_TRUE(timers.back()->Start(1000));
    }
  }
  for (int i = 0; i < 20; ++i) timers[i].Reset();
  service_.Advance(1000);
  for (int i = 0; i < 140; ++i) EXPECT_EQ(counters[i]->ticks, i < 20 ? 0 : 1) << i;
  service_.Advance(1000);
  for (int i = 20; i < 140; ++i) EXPECT_EQ(counters[i]->ticks, 2) << i;
}

}  // namespace
