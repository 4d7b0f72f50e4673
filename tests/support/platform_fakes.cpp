/*
 * Every start is recorded. It then fails with the set errno or hands out increasing fake pids from
 * 1000. An exit is reported only after Exit has been called for that pid.
 */
#include "support/platform_fakes.h"

namespace TestSupport {

bool FakeProcessLauncher::Start(const Platform::ProcessStart& start, pid_t* pid, int* error) {
  starts_.push_back(start);
  if (failWith_ != 0) {
    if (error) *error = failWith_;
    return false;
  }
  if (pid) *pid = nextPid_;
  ++nextPid_;
  return true;
}

bool FakeProcessLauncher::HasExited(pid_t pid, int* exitCode) {
  for (const auto& [child, code] : exited_) {
    if (child != pid) continue;
    if (exitCode) *exitCode = code;
    return true;
  }
  return false;
}

void FakeProcessLauncher::Exit(pid_t pid, int code) { exited_.push_back({pid, code}); }

}  // namespace TestSupport
