#include "launcher/flow/core/step_timer.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "launcher/flow/harness/flow_harness.h"

namespace {

using namespace FlowTest;

class TestView : public IView {
 public:
  TestView(IMainWindow* window, uint32_t timerId) : IView(window, timerId) {}
};

// A step's functor as far as its timer goes: the timer is a member, and each tick notes the
// virtual time it came at and then does what the test asks.
class Ticked : public RefCounter {
 public:
  explicit Ticked(const Platform::ManualTimerService& service) : service_(service) {}

  bool StartTimer(IView* view, uint32_t periodMs) {
    return timer.Create<&Ticked::OnTick>(view, this) && timer.Start(periodMs);
  }

  bool OnTick(int64_t elapsedMs) {
    ticks.push_back(service_.Now());
    if (onTick) onTick();
    return true;
  }

  StepTimer timer;
  std::vector<uint64_t> ticks;  // the service's time at each tick
  std::function<void()> onTick;

 private:
  const Platform::ManualTimerService& service_;
};

class StepTimerTest : public testing::Test {
 protected:
  Strong<IView> View(uint32_t timerId, FakeMainWindow* window = nullptr) {
    return Strong<IView>(new TestView(window ? window : &window_, timerId));
  }
  Strong<Ticked> MakeTicked() { return Strong<Ticked>(new Ticked(timers_.Service())); }
  bool IsSet(uint32_t timerId, const FakeMainWindow& window) {
    return timers_.Service().IsSet(window.TimerOwner(), timerId);
  }

  ManualTimers timers_;
  FakeMainWindow window_;
};

TEST_F(StepTimerTest, TicksItsOwnerWithTheViewsIdOnlyOnceStarted) {
  Strong<IView> view = View(TimerId::kRepair);
  Strong<Ticked> step = MakeTicked();
  ASSERT_TRUE(step->timer.Create<&Ticked::OnTick>(view.Get(), step.Get()));
  EXPECT_TRUE(step->timer.IsHeld());
  EXPECT_EQ(timers_.Service().Count(), 0u);
  timers_.Advance(1000);
  EXPECT_TRUE(step->ticks.empty()) << "made but not started";

  ASSERT_TRUE(step->timer.Start(100));
  EXPECT_TRUE(IsSet(TimerId::kRepair, window_));
  timers_.Advance(350);
  EXPECT_EQ(step->ticks, (std::vector<uint64_t>{1100, 1200, 1300}));
}

TEST_F(StepTimerTest, NothingIsHeldWithoutATimerFromTheView) {
  Strong<Ticked> step = MakeTicked();
  EXPECT_FALSE(step->timer.Start(100)) << "nothing made yet";
  Strong<IView> withoutTimer = View(TimerId::kNone);
  for (IView* view : {static_cast<IView*>(nullptr), withoutTimer.Get()}) {
    EXPECT_FALSE(step->timer.Create<&Ticked::OnTick>(view, step.Get()));
    EXPECT_FALSE(step->timer.IsHeld());
    EXPECT_FALSE(step->timer.Start(100));
  }
  EXPECT_EQ(timers_.Service().Count(), 0u);
}

TEST_F(StepTimerTest, StartingARunningTimerAgainTakesTheNewPeriodFromNow) {
  Strong<IView> view = View(TimerId::kFastCheck);
  Strong<Ticked> step = MakeTicked();
  ASSERT_TRUE(step->StartTimer(view.Get(), 100));
  timers_.Advance(150);
  ASSERT_TRUE(step->timer.Start(250));
  timers_.Advance(600);
  EXPECT_EQ(step->ticks, (std::vector<uint64_t>{100, 400, 650}));
  EXPECT_EQ(timers_.Service().Count(), 1u);
}

// Two steps share a window-timer id and so the one (window, id) timer: a step released before
// the next is built must not take the next one's timer with it, however often it is stopped.
TEST_F(StepTimerTest, StoppingAgainLeavesTheTimerOfTheNextStepWithTheSameIdAlone) {
  Strong<IView> firstView = View(TimerId::kInitialCheck);
  Strong<IView> nextView = View(TimerId::kPatchesRequest);
  Strong<Ticked> first = MakeTicked();
  Strong<Ticked> next = MakeTicked();
  ASSERT_TRUE(first->StartTimer(firstView.Get(), 10));
  timers_.Advance(10);
  first->timer.Stop();
  EXPECT_FALSE(first->timer.IsHeld());
  EXPECT_EQ(timers_.Service().Count(), 0u);

  ASSERT_TRUE(next->StartTimer(nextView.Get(), 10));
  first->timer.Stop();
  first.Reset();
  EXPECT_TRUE(IsSet(TimerId::kPatchesRequest, window_));
  timers_.Advance(30);
  EXPECT_EQ(next->ticks, (std::vector<uint64_t>{20, 30, 40}));
}

TEST_F(StepTimerTest, ReleasingTheStepStopsItsTimer) {
  Strong<IView> view = View(TimerId::kRipRequest);
  Strong<Ticked> step = MakeTicked();
  ASSERT_TRUE(step->StartTimer(view.Get(), 10));
  Weak<Ticked> weak(step);
  step.Reset();
  EXPECT_FALSE(weak.IsAlive());
  EXPECT_EQ(timers_.Service().Count(), 0u);
  timers_.Advance(100);  // under ASan, a tick reaching the freed step would be caught here
}

// The page's answer to a step's report often releases the step inside its own tick.
TEST_F(StepTimerTest, ReleasingTheStepInsideItsOwnTickEndsItsTicks) {
  Strong<IView> view = View(TimerId::kPatchesRequest);
  Strong<Ticked> step = MakeTicked();
  ASSERT_TRUE(step->StartTimer(view.Get(), 10));
  Weak<Ticked> weak(step);
  int ticks = 0;
  step->onTick = [&] {
    ++ticks;
    step.Reset();
  };
  timers_.Advance(100);
  EXPECT_EQ(ticks, 1);
  EXPECT_FALSE(weak.IsAlive());
  EXPECT_EQ(timers_.Service().Count(), 0u);
}

// A tick reaches every live timer with its id, whatever the window. A step stopped by another
// step's tick at the moment its own is due hears nothing: neither its own tick nor the one of
// the same id on another window.
TEST_F(StepTimerTest, NoTickArrivesAfterTheStop) {
  FakeMainWindow otherWindow;
  Strong<IView> stoppingView = View(TimerId::kFastCheck);
  Strong<IView> view = View(TimerId::kGameStep);
  Strong<IView> sameIdView = View(TimerId::kGlobalOverride, &otherWindow);
  Strong<Ticked> stopping = MakeTicked();
  Strong<Ticked> stopped = MakeTicked();
  Strong<Ticked> sameId = MakeTicked();
  // Due together, the timers fire in the order they were started.
  ASSERT_TRUE(stopping->StartTimer(stoppingView.Get(), 100));
  ASSERT_TRUE(stopped->StartTimer(view.Get(), 100));
  ASSERT_TRUE(sameId->StartTimer(sameIdView.Get(), 100));
  stopping->onTick = [&] { stopped->timer.Stop(); };
  timers_.Advance(300);
  EXPECT_TRUE(stopped->ticks.empty());
  EXPECT_FALSE(IsSet(TimerId::kGameStep, window_));
  EXPECT_EQ(stopping->ticks, (std::vector<uint64_t>{100, 200, 300}));
  EXPECT_EQ(sameId->ticks, (std::vector<uint64_t>{100, 200, 300}));
}

}  // namespace
