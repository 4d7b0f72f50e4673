#pragma once
// The process family of functors: steps that start another program and watch it from the
// view's timer.

#include <sys/types.h>

#include <cstdint>

#include "basic/refcount.h"
#include "launcher/flow/core/abstract_functor.h"
#include "launcher/flow/core/step_timer.h"
#include "launcher/flow/core/view.h"
#include "platform/process.h"

namespace Running {

class IRunView : public IView {
 public:
  virtual void OnReady() {}
  virtual void OnStarted() {}
  virtual void OnNothing() {}
  virtual void OnStartStateError(int32_t stateCode) {}

 protected:
  using IView::IView;
  ~IRunView() override = default;
};

class RunFunctorBase : public AbstractFunctor::IAbstractFunctor {
 public:
  // State codes.
  static constexpr int32_t kNotStarted = 1;
  static constexpr int32_t kStarted = 0;
  static constexpr int32_t kStartFailed = 4;

  // A program, its arguments and the separating blanks must stay below this many characters,
  // the longest command line the launcher ever hands on.
  static constexpr size_t kMaxCommandLine = 4096;

  virtual bool StartAndWait() { return false; }
  void StopTimer();

  int32_t StateCode() const { return stateCode_; }

 protected:
  explicit RunFunctorBase(Strong<IRunView> view) : view_(std::move(view)) {}
  ~RunFunctorBase() override;

  // Starts the program through the process layer. Success: the child's id in `pid`, state
  // code 0, true. Failure (a command line of kMaxCommandLine characters or more included):
  // state code 4, false, and the errno value in `error` (optional).
  bool CreateProcess(const Platform::ProcessStart& start, pid_t* pid, int* error = nullptr);

  IRunView* View() const { return view_.Get(); }
  // A watch was started and has not ended.
  bool IsWatching() const { return timer_.IsHeld(); }

  // The start the watching steps share: the view hears OnStarted, `*code` goes back to
  // kNotStarted, and the view's timer ticks `Member` of `self` every `tickMs`. False without a
  // view or a timer.
  template <auto Member, class Self>
  bool StartWatching(Self* self, uint32_t tickMs, int32_t* code) {
    return timer_.Start<Member>(view_.Get(), self, tickMs, [&] {
      view_->OnStarted();
      *code = kNotStarted;
      return true;
    });
  }
  // `elapsed` plus the milliseconds of a tick (a negative tick adds nothing), held at
  // UINT32_MAX.
  static uint32_t AddElapsed(uint32_t elapsed, int64_t tickMs) {
    uint64_t sum = uint64_t{elapsed} + static_cast<uint64_t>(tickMs > 0 ? tickMs : 0);
    return sum > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sum);
  }

 private:
  Strong<IRunView> view_;
  StepTimer timer_;
  int32_t stateCode_ = kNotStarted;
};

}  // namespace Running
