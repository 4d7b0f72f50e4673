/*
 * Exercises two timer services behind one interface: ManualTimerService, whose clock moves only
 * when a test calls Advance, and GLibTimerService, whose timers and posted tasks run from
 * iterations of GLib's default main context. A timer is keyed by an owner pointer and an id,
 * setting the same pair again replaces it, and callbacks receive only the id. Tasks may be posted
 * from any thread and run in posting order on the thread that drains them. CurrentTimerService
 * lets a test swap in the manual service.
 */
#include "platform/timer_service.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using Platform::ManualTimerService;

// Callbacks receive only the timer id, so what they record and the service they act on live in
// globals that the fixture resets for each test.
std::vector<uint32_t> g_fired;
ManualTimerService* g_service = nullptr;

void Record(uint32_t id) { g_fired.push_back(id); }

// Only the addresses of these two constants matter; they serve as two distinct owners.
const int kOwnerA = 1;
const int kOwnerB = 2;

class ManualTimerServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    g_fired.clear();
    g_service = &service_;
  }
  void TearDown() override { g_service = nullptr; }
  ManualTimerService service_;
};

TEST_F(ManualTimerServiceTest, FiresDueTimersInOrderOfTheirMoments) {
  EXPECT_NE(service_.SetTimer(&kOwnerA, 1, 300, Record), 0u);
  EXPECT_NE(service_.SetTimer(&kOwnerA, 2, 200, Record), 0u);
  service_.Advance(199);
  EXPECT_TRUE(g_fired.empty());
  // To 700: 2@200, 1@300, 2@400, then 1@600 before 2@600 (1 was rescheduled first).
  service_.Advance(501);
  EXPECT_EQ(g_fired, (std::vector<uint32_t>{2, 1, 2, 1, 2}));
  EXPECT_EQ(service_.Now(), 700u);
}

TEST_F(ManualTimerServiceTest, OneOwnerAndIdIsOneTimer) {
  service_.SetTimer(&kOwnerA, 7, 100, Record);
  service_.SetTimer(&kOwnerA, 7, 250, Record);  // replaces, and restarts the period
  service_.SetTimer(&kOwnerB, 7, 1000, Record);
  // A's second set replaced its first, so three sets leave two timers.
  EXPECT_EQ(service_.Count(), 2u);
  service_.Advance(300);
  EXPECT_EQ(g_fired.size(), 1u);
  EXPECT_TRUE(service_.KillTimer(&kOwnerA, 7));
  EXPECT_FALSE(service_.KillTimer(&kOwnerA, 7));
  EXPECT_TRUE(service_.IsSet(&kOwnerB, 7));
  service_.Advance(10000);
  // A fired once, at 250, before it was killed; B then fires at 1000, 2000 and on up to 10000
  // within the clock's 10300, ten more for eleven in all.
  EXPECT_EQ(g_fired.size(), 11u);  // only B's timer from here on
}

TEST_F(ManualTimerServiceTest, ShortIntervalsAreRaisedToTheMinimum) {
  service_.SetTimer(&kOwnerA, 1, 0, Record);
  service_.Advance(100);
  // An interval of 0 behaves as the minimum, so 100 ms gives as many ticks as whole minimum
  // intervals fit into it.
  EXPECT_EQ(g_fired.size(), 100u / Platform::kMinimumTimerIntervalMs);
}

TEST_F(ManualTimerServiceTest, FailingServiceReturnsZeroAndSetsNothing) {
  service_.SetFailing(true);
  EXPECT_EQ(service_.SetTimer(&kOwnerA, 1, 100, Record), 0u);
  EXPECT_EQ(service_.Count(), 0u);
  service_.SetFailing(false);
  EXPECT_NE(service_.SetTimer(&kOwnerA, 1, 100, Record), 0u);
}

void KillSelf(uint32_t id) {
  g_fired.push_back(id);
  // Kills the running timer from inside its own callback, which must stop every later tick.
  g_service->KillTimer(&kOwnerA, id);
}

void AdvanceInside(uint32_t id) {
  g_fired.push_back(id);
  // Only the first call advances again, so the nesting stops after one level.
  if (g_fired.size() == 1) g_service->Advance(100);
}

TEST_F(ManualTimerServiceTest, CallbacksMayKillTheirTimerOrAdvanceAgain) {
  service_.SetTimer(&kOwnerA, 1, 100, KillSelf);
  service_.Advance(1000);
  EXPECT_EQ(g_fired.size(), 1u);
  EXPECT_EQ(service_.Count(), 0u);

  g_fired.clear();
  service_.SetTimer(&kOwnerA, 2, 100, AdvanceInside);
  service_.Advance(100);
  // The nested advance fired the second tick; time never runs backwards.
  EXPECT_EQ(g_fired.size(), 2u);
  // The clock stood at 1000 after the first part; the outer Advance reaches 1100 and fires, and
  // the nested one reaches 1200 and fires again.
  EXPECT_EQ(service_.Now(), 1200u);
}

TEST(CurrentTimerService, TestsCanSwapTheService) {
  ManualTimerService manual;
  Platform::ITimerService& glib = Platform::CurrentTimerService();
  // Setting returns the previous override, none at first; setting nullptr drops the override and
  // brings back the default GLib service.
  EXPECT_EQ(Platform::SetCurrentTimerService(&manual), nullptr);
  EXPECT_EQ(&Platform::CurrentTimerService(), &manual);
  EXPECT_EQ(Platform::SetCurrentTimerService(nullptr), &manual);
  EXPECT_EQ(&Platform::CurrentTimerService(), &glib);
}

// A timeout of the default main context that marks the deadline of a loop waiting on it; its
// own firing wakes the loop when nothing else comes.
class LoopDeadline {
 public:
  // The timeout belongs to the default main context, so the flag can only be set during an
  // iteration on the thread that drives the loop.
  explicit LoopDeadline(guint seconds)
      : source_(g_timeout_add_seconds(
            seconds,
            [](gpointer flag) -> gboolean {
              *static_cast<bool*>(flag) = true;
              return G_SOURCE_REMOVE;
            },
            &expired)) {}
  ~LoopDeadline() {
    // Once expired, the source has already removed itself by returning G_SOURCE_REMOVE, so its id
    // is not removed a second time.
    if (!expired) g_source_remove(source_);
  }
  LoopDeadline(const LoopDeadline&) = delete;
  LoopDeadline& operator=(const LoopDeadline&) = delete;

  bool expired = false;

 private:
  guint source_;
};

int g_glib_ticks = 0;
void CountGLibTick(uint32_t id) {
  if (id == 42) ++g_glib_ticks;
}

TEST(GLibTimerService, TimeoutFiresFromTheDefaultMainContext) {
  Platform::GLibTimerService service;
  g_glib_ticks = 0;
  // A 20 ms interval fires twice well inside the ten-second deadline that bounds the loop.
  ASSERT_NE(service.SetTimer(&kOwnerA, 42, 20, CountGLibTick), 0u);
  LoopDeadline deadline(10);
  while (g_glib_ticks < 2 && !deadline.expired) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(g_glib_ticks, 2);
  EXPECT_TRUE(service.KillTimer(&kOwnerA, 42));
  EXPECT_FALSE(service.KillTimer(&kOwnerA, 42));
}

TEST(GLibTimerService, SettingThePairAgainReplacesTheTimer) {
  Platform::GLibTimerService service;
  uint32_t first = service.SetTimer(&kOwnerA, 5, 1000, CountGLibTick);
  uint32_t second = service.SetTimer(&kOwnerA, 5, 1000, CountGLibTick);
  EXPECT_NE(first, 0u);
  EXPECT_NE(second, 0u);
  // The first source is gone from the main context.
  EXPECT_EQ(g_main_context_find_source_by_id(nullptr, first), nullptr);
  EXPECT_NE(g_main_context_find_source_by_id(nullptr, second), nullptr);
  EXPECT_TRUE(service.KillTimer(&kOwnerA, 5));
  EXPECT_FALSE(service.KillTimer(&kOwnerA, 5));
  EXPECT_EQ(g_main_context_find_source_by_id(nullptr, second), nullptr);
}

TEST_F(ManualTimerServiceTest, TasksPostedFromAnotherThreadRunWhenTheTestRunsThem) {
  // With nothing posted, a zero wait returns false at once.
  EXPECT_FALSE(service_.WaitForPosted(std::chrono::milliseconds(0)));
  std::vector<std::string> ran;
  std::vector<std::thread::id> threads;
  std::thread poster([this, &ran, &threads] {
    service_.Post([&] {
      ran.push_back("first");
      threads.push_back(std::this_thread::get_id());
      // A task may post again; it runs in the same round, after the others.
      service_.Post([&] { ran.push_back("third"); });
    });
    service_.Post([&] { ran.push_back("second"); });
  });
  poster.join();
  ASSERT_TRUE(service_.WaitForPosted(std::chrono::seconds(10)));
  EXPECT_TRUE(ran.empty()) << "nothing runs on the posting thread";
  // Three tasks run: the two posted from the thread plus the one the first posted while it ran.
  EXPECT_EQ(service_.RunPosted(), 3u);
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_EQ(threads, std::vector<std::thread::id>{std::this_thread::get_id()});
  EXPECT_EQ(service_.RunPosted(), 0u);
}

TEST(GLibTimerService, PostedTaskRunsOnTheThreadThatRunsTheMainContext) {
  Platform::GLibTimerService service;
  std::atomic<bool> done{false};
  std::thread::id ranOn;
  std::thread poster([&] {
    service.Post([&] {
      ranOn = std::this_thread::get_id();
      done = true;
    });
  });
  poster.join();
  LoopDeadline deadline(10);
  while (!done && !deadline.expired) g_main_context_iteration(nullptr, TRUE);
  EXPECT_TRUE(done);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

// Tasks posted from another thread while the main loop runs, one of them running a nested loop
// of its own: every task runs once, on the main loop's thread, in the order it was posted.
TEST(GLibTimerService, TasksPostedWhileTheLoopRunsKeepTheirOrderInNestedLoopsToo) {
  constexpr int kTasks = 300;
  constexpr int kNesting = 40;  // the task that runs the loop again until later tasks ran
  Platform::GLibTimerService service;
  std::vector<int> ran;
  std::vector<std::thread::id> threads;
  LoopDeadline deadline(20);
  std::thread poster([&] {
    for (int i = 0; i < kTasks; ++i) {
      // Each task records its index and thread; task 40 then drives the main context itself until
      // 90 tasks have run, so later tasks run inside its nested loop.
      service.Post([&, i] {
        ran.push_back(i);
        threads.push_back(std::this_thread::get_id());
        if (i != kNesting) return;
        while (ran.size() < size_t(kNesting + 50) && !deadline.expired) {
          g_main_context_iteration(nullptr, TRUE);
        }
      });
    }
  });
  while (ran.size() < size_t(kTasks) && !deadline.expired) g_main_context_iteration(nullptr, TRUE);
  // Joined only after the loop, so posting overlaps with the loop draining tasks.
  poster.join();
  ASSERT_EQ(ran.size(), size_t(kTasks));
  // Order must hold across the nested loop: no task runs twice or ahead of an earlier one.
  for (int i = 0; i < kTasks; ++i) EXPECT_EQ(ran[size_t(i)], i);
  EXPECT_EQ(threads, std::vector<std::thread::id>(size_t(kTasks), std::this_thread::get_id()));
}

}  // namespace
