#pragma once
// Starts the portal client with the game's page and watches, from the view's timer (100 ms),
// until it is up: its named lock is held, or its process still runs, one second after the
// start. Start-up uses it without a view through StartAndWait.

#include <sys/types.h>

#include <cstdint>
#include <functional>

#include "launcher/flow/core/run_functor.h"
#include "nstl/string.h"

namespace SysLVRun {

class SysLVRunFunctor final : public Running::RunFunctorBase {
 public:
  // State codes besides the base's 1 (waiting), 0 (started) and 4 (start failed).
  static constexpr int32_t kClientMissing = 2;
  static constexpr int32_t kNotUpInTime = 3;

  static constexpr uint32_t kTickMs = 100;
  static constexpr uint32_t kReadyAfterMs = 1000;
  static constexpr uint32_t kGiveUpAfterMs = 20000;
  // StartAndWait: checks after the start, with this pause between them.
  static constexpr int kWaitChecks = 10;
  static constexpr uint32_t kWaitPauseMs = 200;

  explicit SysLVRunFunctor(Strong<Running::IRunView> view);

  // The argument is not used. True once the timer runs (also when the client is missing: the
  // first tick reports it); false without a view or a timer.
  bool Run(const wchar_t* arg) override;
  bool Start() override { return true; }
  // Finds and starts the client, then checks up to ten times, 200 ms apart, whether it is up.
  // False when it is not installed or could not be started.
  bool StartAndWait() override;

  // How StartAndWait pauses (a real sleep unless replaced; empty keeps the current one).
  void SetSleep(std::function<void(uint32_t ms)> sleep) {
    if (sleep) sleep_ = std::move(sleep);
  }
  int32_t Code() const { return code_; }

 private:
  ~SysLVRunFunctor() override = default;

  bool OnTimer(int64_t elapsedMs);
  bool StartPortalClient(const nstl::wstring& clientPath);
  bool IsPortalClientAlive();

  int32_t code_ = kNotStarted;
  uint32_t elapsed_ = 0;
  pid_t process_ = 0;
  nstl::wstring clientName_;
  std::function<void(uint32_t ms)> sleep_;
};

// A run functor on `view` (which may be null: start-up's use). Null only when out of memory.
Strong<SysLVRunFunctor> CreateLVRunFunctor(Strong<Running::IRunView> view);

}  // namespace SysLVRun
