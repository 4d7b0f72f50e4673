#pragma once
// The window timer of a flow step, held by the step's functor. The timer comes from the step's
// view, so its id is the view's and its owner the main window; its ticks go to one member of
// the functor. A step makes its timer before it starts its worker or request and starts the
// timer only once those have started, so that a step without a timer starts nothing; the
// four-argument Start does all of that and lets go of everything on a failure. Stop, and the
// destruction of the holder, stop the timer and take the functor off its tick event: once a
// step has let its timer go, no tick of it reaches the functor. User-interface thread only,
// like every timer.

#include <cstdint>

#include "basic/refcount.h"
#include "basic/timer.h"
#include "launcher/flow/core/view.h"

class StepTimer {
 public:
  StepTimer() = default;
  ~StepTimer() { Stop(); }
  StepTimer(const StepTimer&) = delete;
  StepTimer& operator=(const StepTimer&) = delete;

  // Takes a new timer from `view` and subscribes `Tick` (bool (Owner::*)(int64_t elapsedMs))
  // of `owner` to it; it ticks once started. A timer held before is stopped first. False,
  // holding nothing, without a view or when the view makes no timer.
  template <auto Tick, class Owner>
  bool Create(IView* view, Owner* owner) {
    Stop();
    Strong<Timer> timer = view ? view->CreateTimer() : Strong<Timer>();
    if (!timer) return false;
    timer->TickEvent.template Connect<Tick>(owner);
    timer_ = std::move(timer);
    owner_ = owner;
    return true;
  }

  // Create, then `begin` (the step's own start: its worker or its request; true when that has
  // started), then Start with `periodMs`. False, holding nothing, when any of them fails.
  template <auto Tick, class Owner, class Begin>
  bool Start(IView* view, Owner* owner, uint32_t periodMs, Begin&& begin) {
    if (!Create<Tick>(view, owner)) return false;
    if (begin() && Start(periodMs)) return true;
    Stop();
    return false;
  }

  // Runs the held timer every `periodMs`; a running one starts over with the new period.
  // False without a timer or when the timer service refuses; the timer stays held either way.
  bool Start(uint32_t periodMs);
  // Stops the timer, takes the owner off its ticks and lets the timer go. Does nothing when no
  // timer is held, so it never touches a timer that another step has made since.
  void Stop();
  // The owner hears no further ticks; the timer stays held and running.
  void StopTicks();

  // From Create until Stop, whether or not the timer runs.
  bool IsHeld() const { return bool(timer_); }

 private:
  Strong<Timer> timer_;
  const RefBase* owner_ = nullptr;
};
