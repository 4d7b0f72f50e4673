#pragma once
// Fakes of the platform layer for the tests of every layer above it, each installed for its
// lifetime: window timers on virtual time, and process starts and message boxes that only
// record.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/message_box.h"
#include "platform/process.h"
#include "platform/timer_service.h"

namespace TestSupport {

// Installs a manual timer service for its lifetime.
class ManualTimers {
 public:
  ManualTimers() : previous_(Platform::SetCurrentTimerService(&service_)) {}
  ~ManualTimers() { Platform::SetCurrentTimerService(previous_); }
  ManualTimers(const ManualTimers&) = delete;
  ManualTimers& operator=(const ManualTimers&) = delete;

  void Advance(uint64_t ms) { service_.Advance(ms); }
  Platform::ManualTimerService& Service() { return service_; }

 private:
  Platform::ManualTimerService service_;
  Platform::ITimerService* previous_;
};

// Records process starts instead of making them; installed for its lifetime.
class FakeProcessLauncher : public Platform::IProcessLauncher {
 public:
  FakeProcessLauncher() : previous_(Platform::SetCurrentProcessLauncher(this)) {}
  ~FakeProcessLauncher() override { Platform::SetCurrentProcessLauncher(previous_); }

  bool Start(const Platform::ProcessStart& start, pid_t* pid, int* error) override;
  bool HasExited(pid_t pid, int* exitCode) override;

  // While non-zero, starts fail with this errno value.
  void FailWith(int error) { failWith_ = error; }
  // The child `pid` ends with `code`.
  void Exit(pid_t pid, int code);

  const std::vector<Platform::ProcessStart>& Starts() const { return starts_; }

 private:
  Platform::IProcessLauncher* previous_;
  std::vector<Platform::ProcessStart> starts_;
  std::vector<std::pair<pid_t, int>> exited_;
  int failWith_ = 0;
  pid_t nextPid_ = 1000;
};

// Records message boxes and answers them as told; installed for its lifetime.
class FakeMessageBox : public Platform::IMessageBox {
 public:
  struct Shown {
    std::string text;
    std::string caption;
    uint32_t flags;
  };
  FakeMessageBox() : previous_(Platform::SetCurrentMessageBox(this)) {}
  ~FakeMessageBox() override { Platform::SetCurrentMessageBox(previous_); }

  int Show(void* owner, const char* text, const char* caption, uint32_t flags) override {
    shown_.push_back({text ? text : "", caption ? caption : "", flags});
    return answer_;
  }
  void AnswerWith(int answer) { answer_ = answer; }
  const std::vector<Shown>& ShownBoxes() const { return shown_; }

 private:
  Platform::IMessageBox* previous_;
  std::vector<Shown> shown_;
  int answer_ = Platform::kIdOk;
};
}  // namespace TestSupport
