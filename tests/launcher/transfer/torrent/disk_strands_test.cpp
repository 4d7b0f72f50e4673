#include "launcher/transfer/torrent/disk_strands.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

// A system that refuses threads (a process limit, a container's task limit): the pool works
// with the threads it got, and with none runs each job where it is posted; it never ends the
// process. Root ignores the process limit, so a child process takes another user's identity
// and a limit of its own: one task (itself, so no thread at all), then three (two threads of
// four).
TEST(DiskStrandsTest, ThreadsTheSystemRefusesLeaveTheirJobsToTheOthers) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer does not start threads in a child of a threaded process";
#endif
  if (geteuid() != 0) GTEST_SKIP() << "only root can run a child as a user with a task limit";
  for (rlim_t limit : {rlim_t{1}, rlim_t{3}}) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit tasks{limit, limit};
      if (setgid(65534) != 0 || setuid(65534) != 0 || setrlimit(RLIMIT_NPROC, &tasks) != 0) {
        _exit(2);
      }
      std::atomic<int> ran{0};
      int order[2] = {0, 0};
      bool inOrder = true;
      {
        DiskStrands pool(4);
        DiskStrand strands[2];
        for (int i = 0; i < 40; ++i) {
          const int s = i % 2;
          pool.Post(&strands[s], new Call([&, s, i] {
            inOrder &= order[s] == i / 2;
            ++order[s];
            ++ran;
          }),
                    i % 5 == 4);
        }
        pool.Wake();
        pool.WaitIdle({&strands[0], &strands[1]});
      }
      _exit(ran == 40 && inOrder ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "limit " << limit << ": the child ended by signal "
                                   << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no user 65534 to take";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "limit " << limit;
  }
}

}  // namespace
