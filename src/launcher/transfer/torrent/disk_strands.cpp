#include "launcher/transfer/torrent/disk_strands.h"

#include <algorithm>
#include <utility>

#include "platform/worker_thread.h"

namespace {

// Past this many jobs posted without a wake-up the threads are told anyway: a caller that
// never calls Wake must not leave its work lying.
constexpr size_t kMaxQuietJobs = 64;

}  // namespace

DiskStrands::DiskStrands(int threads, std::function<void()> afterBatch)
    : afterBatch_(std::move(afterBatch)) {
  const size_t wanted = size_t(std::max(1, threads));
  threads_.reserve(wanted);
  // The threads wait here until the count is known.
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = 0; i < wanted; ++i) {
    // A thread the system refuses (a process or memory limit) leaves its share to the others;
    // with none at all, jobs run where they are posted, as after Stop.
    std::thread thread;
    if (!Platform::StartWorkerThread(&thread, [this] { Work(); })) break;
    threads_.push_back(std::move(thread));
  }
  count_ = threads_.size();
  if (count_ == 0) stopping_ = stopped_ = true;
}

DiskStrands::~DiskStrands() { Stop(); }

void DiskStrands::Post(DiskStrand* strand, DiskJob* job, bool wake) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopped_) {
    lock.unlock();
    job->Run();
    if (afterBatch_) afterBatch_();
    return;
  }
  job->next_ = nullptr;
  if (strand->tail_) {
    strand->tail_->next_ = job;
  } else {
    strand->head_ = job;
  }
  strand->tail_ = job;
  if (!strand->scheduled_) {
    strand->scheduled_ = true;
    PushReady(strand);
    ++unannounced_;
  }
  ++quietJobs_;
  if (!wake && quietJobs_ < kMaxQuietJobs) return;
  size_t tell = Unannounced();
  lock.unlock();
  for (size_t i = 0; i < tell; ++i) work_.notify_one();
}

void DiskStrands::Wake() {
  std::unique_lock<std::mutex> lock(mutex_);
  size_t tell = Unannounced();
  lock.unlock();
  for (size_t i = 0; i < tell; ++i) work_.notify_one();
}

void DiskStrands::PushReady(DiskStrand* strand) {
  strand->nextReady_ = nullptr;
  if (readyTail_) {
    readyTail_->nextReady_ = strand;
  } else {
    readyHead_ = strand;
  }
  readyTail_ = strand;
}

size_t DiskStrands::Unannounced() {
  size_t tell = std::min(unannounced_, count_);
  unannounced_ = 0;
  quietJobs_ = 0;
  return tell;
}

bool DiskStrands::Idle(std::initializer_list<DiskStrand*> strands) const {
  for (const DiskStrand* strand : strands) {
    if (strand->scheduled_) return false;
  }
  return true;
}

void DiskStrands::WaitIdle(std::initializer_list<DiskStrand*> strands) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (Idle(strands)) return;
  // A strand may still wait for its announcement.
  for (size_t i = Unannounced(); i > 0; --i) work_.notify_one();
  ++idleWaiters_;
  idle_.wait(lock, [&] { return Idle(strands); });
  --idleWaiters_;
}

void DiskStrands::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void DiskStrands::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return readyHead_ || stopping_; });
    DiskStrand* strand = readyHead_;
    if (!strand) {
      // Stopping, and nothing left to run. Once the last thread has gone, jobs run where they
      // are posted.
      if (++exited_ == count_) stopped_ = true;
      return;
    }
    readyHead_ = strand->nextReady_;
    if (!readyHead_) readyTail_ = nullptr;
    // The strand stays scheduled while it runs, so no other thread takes it; its jobs so far
    // run in one go.
    DiskJob* job = strand->head_;
    strand->head_ = strand->tail_ = nullptr;
    lock.unlock();
    while (job) {
      DiskJob* next = job->next_;
      job->Run();
      job = next;
    }
    if (afterBatch_) afterBatch_();
    lock.lock();
    if (strand->head_) {
      PushReady(strand);
    } else {
      strand->scheduled_ = false;
      if (idleWaiters_ > 0) idle_.notify_all();
    }
  }
}
