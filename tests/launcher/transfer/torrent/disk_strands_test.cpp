#include "launcher/transfer/torrent/disk_strands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "support/wait_until.h"

namespace {

class Call final : public DiskJob {
 public:
  explicit Call(std::function<void()> work) : work_(std::move(work)) {}
  void Run() override {
    work_();
    delete this;
  }

 private:
  std::function<void()> work_;
};

// A one-way gate a job can wait at.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    wake_.notify_all();
  }
  void Pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool open_ = false;
};

TEST(DiskStrandsTest, AStrandRunsItsJobsInOrderOneAtATime) {
  DiskStrands pool(4);
  DiskStrand strand;
  std::vector<int> order;  // written by the strand's jobs only
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  for (int i = 0; i < 500; ++i) {
    pool.Post(&strand, new Call([&, i] {
      if (++running > 1) overlapped = true;
      order.push_back(i);
      --running;
    }),
              i % 7 == 0);
  }
  pool.Wake();
  pool.WaitIdle({&strand});
  ASSERT_EQ(order.size(), 500u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(order[size_t(i)], i);
  EXPECT_FALSE(overlapped);
}

TEST(DiskStrandsTest, AStrandThatWaitsHoldsUpNoOtherStrand) {
  // Shared with the waiting thread, which a fault would leave running.
  struct World {
    DiskStrands pool{2};
    Gate gate;
    DiskStrand slow, quick;
  };
  auto world = std::make_shared<World>();
  // The slow strand's job waits until the quick strand's job has run: with strands taking
  // turns on one thread, it would wait for ever.
  world->pool.Post(&world->slow, new Call([world] { world->gate.Pass(); }));
  world->pool.Post(&world->quick, new Call([world] { world->gate.Open(); }));
  EXPECT_TRUE(TestSupport::EndsWithin(
      [world] {
        world->pool.WaitIdle({&world->slow, &world->quick});
      },
      std::chrono::seconds(30)));
}

TEST(DiskStrandsTest, JobsPostedByJobsAndAfterStopStillRun) {
  DiskStrands pool(3);
  DiskStrand first, second;
  std::atomic<int> ran{0};
  for (int i = 0; i < 50; ++i) {
    pool.Post(&first, new Call([&] {
      ++ran;
      pool.Post(&second, new Call([&] { ++ran; }));
    }),
              false);
  }
  pool.Stop();  // runs what is queued, and what that queues, before the threads end
  EXPECT_EQ(ran, 100);
  pool.Post(&first, new Call([&] { ++ran; }));  // on this thread now
  EXPECT_EQ(ran, 101);
  pool.WaitIdle({&first, &second});
}

// Results handed on after each batch must cover every job: none waits for a later batch, also
// once the pool has stopped and jobs run where they are posted.
TEST(DiskStrandsTest, EveryJobIsFollowedByTheEndOfItsBatch) {
  std::mutex mutex;
  int ran = 0, handedOn = 0;
  DiskStrands pool(2, [&] {
    std::lock_guard<std::mutex> lock(mutex);
    handedOn = ran;
  });
  DiskStrand strand;
  Gate gate;
  pool.Post(&strand, new Call([&] { gate.Pass(); }));
  for (int i = 0; i < 20; ++i) {
    pool.Post(&strand, new Call([&] {
      std::lock_guard<std::mutex> lock(mutex);
      ++ran;
    }),
              false);
  }
  gate.Open();
  pool.WaitIdle({&strand});
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(ran, 20);
    EXPECT_EQ(handedOn, 20);
  }
  pool.Stop();
  pool.Post(&strand, new Call([&] {
    std::lock_guard<std::mutex> lock(mutex);
    ++ran;
  }));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(handedOn, 21);
}

}  // namespace
