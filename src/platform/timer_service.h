#pragma once
// Window timers. Like the system's window timers, one (owner, id) pair is one timer: setting it
// again replaces it. Callbacks run on the thread that runs the service (the user-interface
// thread for the main loop's service).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace Platform {

// Called with the id the timer was set with.
using TimerCallback = void (*)(uint32_t id);

// Shorter intervals are raised to this, as the system's window timers do.
constexpr uint32_t kMinimumTimerIntervalMs = 10;

class ITimerService {
 public:
  virtual ~ITimerService() = default;
  // Starts or replaces the timer of (owner, id); returns its handle, 0 on failure.
  virtual uint32_t SetTimer(const void* owner, uint32_t id, uint32_t interval_ms,
                            TimerCallback callback) = 0;
  // False when no such timer is set.
  virtual bool KillTimer(const void* owner, uint32_t id) = 0;
  // Runs `task` once on the thread that runs the service, soon. The one call that may come
  // from any thread: other threads hand work to the user-interface thread through it.
  virtual void Post(std::function<void()> task) = 0;
};

// Timers as timeouts of GLib's default main context.
class GLibTimerService final : public ITimerService {
 public:
  GLibTimerService() = default;
  ~GLibTimerService() override;
  GLibTimerService(const GLibTimerService&) = delete;
  GLibTimerService& operator=(const GLibTimerService&) = delete;

  uint32_t SetTimer(const void* owner, uint32_t id, uint32_t interval_ms,
                    TimerCallback callback) override;
  bool KillTimer(const void* owner, uint32_t id) override;
  // An idle source of the default main context, which GLib wakes for it.
  void Post(std::function<void()> task) override;

 private:
  std::map<std::pair<const void*, uint32_t>, uint32_t> sources_;
};

// Timers that fire only when a test advances time by hand.
class ManualTimerService final : public ITimerService {
 public:
  uint32_t SetTimer(const void* owner, uint32_t id, uint32_t interval_ms,
                    TimerCallback callback) override;
  bool KillTimer(const void* owner, uint32_t id) override;
  // Queued until the test runs the posted tasks.
  void Post(std::function<void()> task) override;

  // Runs every task posted so far (and those they post), in order, on the calling thread;
  // returns how many ran.
  size_t RunPosted();
  // Waits until a task is waiting to run; false at the deadline.
  bool WaitForPosted(std::chrono::milliseconds timeout);

  // Moves time forward by `ms`, firing every timer that falls due on the way, earliest first
  // (timers due at the same moment in the order they were set or last fired). Callbacks may
  // set, kill or advance again.
  void Advance(uint64_t ms);
  // Milliseconds advanced since the service was made.
  uint64_t Now() const { return now_; }
  bool IsSet(const void* owner, uint32_t id) const { return timers_.count({owner, id}) != 0; }
  size_t Count() const { return timers_.size(); }
  // While set, SetTimer fails (returns 0) and changes nothing.
  void SetFailing(bool failing) { failing_ = failing; }

 private:
  struct Entry {
    uint32_t interval;
    uint64_t due;
    uint64_t order;
    TimerCallback callback;
  };
  std::map<std::pair<const void*, uint32_t>, Entry> timers_;
  uint64_t now_ = 0;
  uint64_t next_order_ = 0;
  uint32_t next_handle_ = 0;
  bool failing_ = false;
  std::mutex posted_mutex_;
  std::condition_variable posted_changed_;
  std::deque<std::function<void()>> posted_;
};

// The process's timer service: a GLibTimerService unless a test set another.
ITimerService& CurrentTimerService();
// Null restores the GLib service. Returns the previous service (null for the GLib one).
ITimerService* SetCurrentTimerService(ITimerService* service);

}  // namespace Platform
