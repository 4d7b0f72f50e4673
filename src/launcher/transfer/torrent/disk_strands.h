#pragma once
// A few threads that run jobs in strands: the jobs of one strand run one after another, in the
// order they were posted, and never two at once; jobs of different strands run side by side.
// The torrent disk I/O gives each torrent four strands (its file reads and writes, and three for
// its piece hashes), so that one torrent's slow disk or long check holds up only its own strands.
//
// A posted job belongs to the pool until it runs; Run then owns it (it passes itself on or
// deletes itself). A strand must not be destroyed while it has jobs: WaitIdle first.
//
// Threads: any thread may post and wait; jobs may post to other strands.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <vector>

class DiskJob {
 public:
  virtual ~DiskJob() = default;
  virtual void Run() = 0;

 protected:
  // The job that runs after this one in the same batch of its strand, or null. Only the
  // running job may look, and only at jobs it does not run or delete itself.
  DiskJob* NextInBatch() const { return next_; }

 private:
  friend class DiskStrands;
  DiskJob* next_ = nullptr;
};

class DiskStrand {
 private:
  friend class DiskStrands;
  DiskJob* head_ = nullptr;
  DiskJob* tail_ = nullptr;
  DiskStrand* nextReady_ = nullptr;
  bool scheduled_ = false;  // waiting in the ready list, or running
};

class DiskStrands {
 public:
  // `afterBatch`, when given, is called on the thread that ran them after each strand's jobs
  // taken in one go (and after a job run at once past Stop): a place to hand their results on
  // together. Fewer than `threads` threads run when the system refuses some; with none, every
  // job runs at once where it is posted.
  explicit DiskStrands(int threads, std::function<void()> afterBatch = {});
  ~DiskStrands();
  DiskStrands(const DiskStrands&) = delete;
  DiskStrands& operator=(const DiskStrands&) = delete;

  // Queues `job` on `strand`. With `wake` false the threads are only told at the next Wake (or
  // once many jobs wait), so that a burst of jobs costs one wake-up. After Stop the job runs
  // at once on the calling thread.
  void Post(DiskStrand* strand, DiskJob* job, bool wake = true);
  // Tells the threads about every job posted without waking them.
  void Wake();
  // Returns once none of `strands` has a job queued or running.
  void WaitIdle(std::initializer_list<DiskStrand*> strands);
  // Runs every queued job, then ends the threads and waits for them.
  void Stop();

 private:
  void Work();
  bool Idle(std::initializer_list<DiskStrand*> strands) const;
  // Under the mutex: appends a strand to the ready list.
  void PushReady(DiskStrand* strand);
  // Under the mutex: how many threads to tell about the strands made ready since the last
  // time; the count starts again.
  size_t Unannounced();

  mutable std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable idle_;
  DiskStrand* readyHead_ = nullptr;
  DiskStrand* readyTail_ = nullptr;
  size_t unannounced_ = 0;  // strands made ready since the threads were last told
  size_t quietJobs_ = 0;    // jobs posted since then
  int idleWaiters_ = 0;
  size_t exited_ = 0;
  bool stopping_ = false;
  bool stopped_ = false;
  size_t count_ = 0;  // the threads that started
  const std::function<void()> afterBatch_;
  std::vector<std::thread> threads_;
};
