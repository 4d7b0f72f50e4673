/*
 * Starts a program for the process functors after checking the length of its command line, and
 * records the outcome in the state code.
 */
#include "launcher/flow/core/run_functor.h"

#include <errno.h>

#include "nstl/diag.h"

namespace Running {

RunFunctorBase::~RunFunctorBase() { StopTimer(); }

void RunFunctorBase::StopTimer() { timer_.Stop(); }

bool RunFunctorBase::CreateProcess(const Platform::ProcessStart& start, pid_t* pid, int* error) {
  size_t length = start.executable.size();
  // Each argument adds its length plus one separating blank: a program of 10 characters with two
  // arguments of 3 gives 10 + 4 + 4 = 18.
  for (const std::string& arg : start.arguments) length += 1 + arg.size();
  if (length >= kMaxCommandLine) {
    stateCode_ = kStartFailed;
    if (error) *error = E2BIG;
    DIAG_WARNF("can't start '%s': its command line is too long", start.executable.c_str());
    return false;
  }
  pid_t child = 0;
  int failure = 0;
  if (!Platform::CurrentProcessLauncher().Start(start, &child, &failure)) {
    stateCode_ = kStartFailed;
    if (error) *error = failure;
    DIAG_WARNF("can't start '%s': %s", start.executable.c_str(),
               Platform::SystemErrorText(failure).c_str());
    return false;
  }
  if (pid) *pid = child;
  stateCode_ = kStarted;
  return true;
}

}  // namespace Running
