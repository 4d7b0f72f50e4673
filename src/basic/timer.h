#pragma once
// Window timers through which the flow's steps poll their work on the user-interface thread.
// Each tick fires TickEvent with the milliseconds since the previous tick (0 when the clock
// did not advance). A tick is matched to timers by id alone, so every running timer with that
// id ticks, whatever its owner; a tick that arrives while another is being delivered (a loop
// run from inside a subscriber) is dropped.

#include <cstdint>

#include "basic/event.h"
#include "basic/refcount.h"

class ITimer : public RefCounter {
 public:
  // False when the timer already runs or could not be set.
  virtual bool Start(uint32_t interval_ms) = 0;
  virtual void Stop() = 0;
  virtual bool IsStopped() const = 0;
};

class Timer : public ITimer {
 public:
  // A timer of `owner` (the window that receives it) with a fixed id; null when out of memory.
  static Strong<Timer> Create(uint32_t id, const void* owner);

  bool Start(uint32_t interval_ms) override;
  void Stop() override;
  bool IsStopped() const override { return handle_ == 0; }

  uint32_t Id() const { return id_; }

  Event<int64_t> TickEvent;

 protected:
  ~Timer() override;

 private:
  template <class T, class... Args>
  friend Strong<T> NewOrNull(Args&&... args);
  Timer(uint32_t id, const void* owner);
  static void TimerProc(uint32_t id);
  void Tick();

  uint32_t id_;
  const void* owner_;
  uint32_t handle_ = 0;
  int64_t last_tick_ = 0;
};
