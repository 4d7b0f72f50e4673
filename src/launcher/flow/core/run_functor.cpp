#include "launcher/flow/core/run_functor.h"

#include <errno.h>

namespace Running {

RunFunctorBase::~RunFunctorBase() { StopTimer(); }

void RunFunctorBase::StopTimer() {
  if (!timer_) return;
  Strong<Timer> timer = std::move(timer_);
  timer->Stop();
  timer->TickEvent.Disconnect(this);
}

bool RunFunctorBase::CreateProcess(const Platform::ProcessStart& start, pid_t* pid, int* error) {
  size_t length = start.executable.size();
  for (const std::string& arg : start.arguments) length += 1 + arg.size();
  if (length >= kMaxCommandLine) {
    stateCode_ = kStartFailed;
    if (error) *error = E2BIG;
    return false;
  }
  pid_t child = 0;
  if (!Platform::CurrentProcessLauncher().Start(start, &child, error)) {
    stateCode_ = kStartFailed;
    return false;
  }
  if (pid) *pid = child;
  stateCode_ = kStarted;
  return true;
}

}  // namespace Running
