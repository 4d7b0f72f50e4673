#include "basic/timer.h"

#include "basic/clock.h"
#include "nstl/chunked_list.h"
#include "nstl/vector.h"
#include "platform/timer_service.h"

namespace {

// Every timer ever made, held weakly; entries of destroyed timers are erased at a tick.
nstl::chunked_list<Weak<Timer>>& Registry() {
  static nstl::chunked_list<Weak<Timer>> registry;
  return registry;
}

// Non-zero while a tick is being delivered.
int g_delivering = 0;

}  // namespace

Strong<Timer> Timer::Create(uint32_t id, const void* owner) { return NewOrNull<Timer>(id, owner); }

Timer::Timer(uint32_t id, const void* owner) : id_(id), owner_(owner) {
  Registry().push(Weak<Timer>(this));
}

Timer::~Timer() {
  if (handle_ != 0) Platform::CurrentTimerService().KillTimer(owner_, id_);
}

bool Timer::Start(uint32_t interval_ms) {
  if (handle_ != 0) return false;
  handle_ = Platform::CurrentTimerService().SetTimer(owner_, id_, interval_ms, &Timer::TimerProc);
  last_tick_ = Clock::NowMs();
  return handle_ != 0;
}

void Timer::Stop() {
  if (handle_ == 0) return;
  // A service that does not know the timer has nothing left to stop either.
  Platform::CurrentTimerService().KillTimer(owner_, id_);
  handle_ = 0;
}

void Timer::TimerProc(uint32_t id) {
  // The timers to tick are gathered before any is ticked: subscribers create and destroy
  // timers, and a walk that erased as it delivered could reach one entry twice.
  nstl::vector<Strong<Timer>> matching;
  auto& registry = Registry();
  for (auto it = registry.begin(); it != registry.end();) {
    Timer* timer = it->Get();
    if (!timer) {
      it = registry.erase(it);
      continue;
    }
    if (timer->id_ == id) matching.push_back(Strong<Timer>(timer));
    ++it;
  }
  if (g_delivering != 0) return;
  ++g_delivering;
  for (const Strong<Timer>& timer : matching) {
    // A timer stopped meanwhile (or never started) gets no ticks.
    if (!timer->IsStopped()) timer->Tick();
  }
  --g_delivering;
}

void Timer::Tick() {
  int64_t now = Clock::NowMs();
  int64_t elapsed = now > last_tick_ ? now - last_tick_ : 0;
  last_tick_ = now;
  TickEvent.Fire(elapsed);
}
