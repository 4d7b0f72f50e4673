#include "platform/timer_service.h"

#include <glib.h>

#include <algorithm>
#include <atomic>

namespace Platform {

namespace {

uint32_t ClampInterval(uint32_t interval_ms) {
  return std::max(interval_ms, kMinimumTimerIntervalMs);
}

struct TimeoutData {
  TimerCallback callback;
  uint32_t id;
};

gboolean OnTimeout(gpointer data) {
  // GLib holds the callback data for the whole dispatch, so a callback that kills or resets
  // its own timer does not pull `data` from under us.
  auto* timeout = static_cast<TimeoutData*>(data);
  timeout->callback(timeout->id);
  return G_SOURCE_CONTINUE;
}

void FreeTimeoutData(gpointer data) { delete static_cast<TimeoutData*>(data); }

std::atomic<ITimerService*> g_current{nullptr};

// Tasks reach the main loop through this queue, under its mutex, with nothing of theirs in the
// idle sources' data: GLib passes source data between threads under locks of its own, which
// the thread checker cannot see, so it took such a hand-over for a race. Each task still has
// an idle source of its own, and a source runs the oldest task, so tasks keep their order even
// when a nested main loop runs some of them. One queue for the process, as the default main
// context is one: it is never destroyed, as sources may outlive any service.
struct PostedTasks {
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;
};

PostedTasks& Posted() {
  static PostedTasks* posted = new PostedTasks;
  return *posted;
}

gboolean OnPosted(gpointer) {
  PostedTasks& posted = Posted();
  std::function<void()> task;
  {
    std::lock_guard<std::mutex> lock(posted.mutex);
    if (posted.tasks.empty()) return G_SOURCE_REMOVE;
    task = std::move(posted.tasks.front());
    posted.tasks.pop_front();
  }
  task();
  return G_SOURCE_REMOVE;
}

}  // namespace

GLibTimerService::~GLibTimerService() {
  for (const auto& [key, source] : sources_) g_source_remove(source);
}

uint32_t GLibTimerService::SetTimer(const void* owner, uint32_t id, uint32_t interval_ms,
                                    TimerCallback callback) {
  if (!callback) return 0;
  KillTimer(owner, id);
  guint source = g_timeout_add_full(G_PRIORITY_DEFAULT, ClampInterval(interval_ms), &OnTimeout,
                                    new TimeoutData{callback, id}, &FreeTimeoutData);
  if (source == 0) return 0;
  sources_[{owner, id}] = source;
  return source;
}

bool GLibTimerService::KillTimer(const void* owner, uint32_t id) {
  auto it = sources_.find({owner, id});
  if (it == sources_.end()) return false;
  g_source_remove(it->second);
  sources_.erase(it);
  return true;
}

void GLibTimerService::Post(std::function<void()> task) {
  if (!task) return;
  PostedTasks& posted = Posted();
  {
    std::lock_guard<std::mutex> lock(posted.mutex);
    posted.tasks.push_back(std::move(task));
  }
  g_idle_add_full(G_PRIORITY_DEFAULT, &OnPosted, nullptr, nullptr);
}

void ManualTimerService::Post(std::function<void()> task) {
  if (!task) return;
  {
    std::lock_guard<std::mutex> lock(posted_mutex_);
    posted_.push_back(std::move(task));
  }
  posted_changed_.notify_all();
}

size_t ManualTimerService::RunPosted() {
  size_t ran = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> lock(posted_mutex_);
      if (posted_.empty()) return ran;
      task = std::move(posted_.front());
      posted_.pop_front();
    }
    task();
    ++ran;
  }
}

bool ManualTimerService::WaitForPosted(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(posted_mutex_);
  return posted_changed_.wait_for(lock, timeout, [this] { return !posted_.empty(); });
}

uint32_t ManualTimerService::SetTimer(const void* owner, uint32_t id, uint32_t interval_ms,
                                      TimerCallback callback) {
  if (failing_ || !callback) return 0;
  uint32_t interval = ClampInterval(interval_ms);
  timers_[{owner, id}] = Entry{interval, now_ + interval, next_order_++, callback};
  if (++next_handle_ == 0) ++next_handle_;
  return next_handle_;
}

bool ManualTimerService::KillTimer(const void* owner, uint32_t id) {
  return timers_.erase({owner, id}) != 0;
}

void ManualTimerService::Advance(uint64_t ms) {
  const uint64_t target = now_ + ms;
  for (;;) {
    // Looked up afresh each round: a callback may have changed the timers.
    auto due = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      if (it->second.due > target) continue;
      if (due == timers_.end() || it->second.due < due->second.due ||
          (it->second.due == due->second.due && it->second.order < due->second.order)) {
        due = it;
      }
    }
    if (due == timers_.end()) break;
    Entry& entry = due->second;
    // A nested Advance may already have moved time past this moment.
    now_ = std::max(now_, entry.due);
    entry.due += entry.interval;
    entry.order = next_order_++;
    TimerCallback callback = entry.callback;
    uint32_t id = due->first.second;
    callback(id);
  }
  now_ = std::max(now_, target);
}

ITimerService& CurrentTimerService() {
  ITimerService* service = g_current.load();
  if (service) return *service;
  // Never destroyed: timers held by static objects may be killed during exit.
  static GLibTimerService* glib = new GLibTimerService;
  return *glib;
}

ITimerService* SetCurrentTimerService(ITimerService* service) {
  return g_current.exchange(service);
}

}  // namespace Platform
