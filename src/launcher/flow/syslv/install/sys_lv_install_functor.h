#pragma once
// Runs the downloaded installer of the portal client and watches, from the view's timer
// (200 ms), until the installer has ended and the client's uninstall entry names a program.

#include <sys/types.h>

#include <cstdint>

#include "launcher/flow/core/run_functor.h"
#include "nstl/string.h"

namespace SysLVInstall {

class SysLVInstallFunctor final : public Running::RunFunctorBase {
 public:
  // State codes besides the base's 1 (waiting), 0 (started) and 4 (start failed).
  static constexpr int32_t kInstallerMissing = 2;
  static constexpr int32_t kNotInstalledInTime = 3;
  static constexpr int32_t kStillRunning = 5;
  static constexpr int32_t kInstalled = 6;

  static constexpr uint32_t kTickMs = 200;
  // Nothing is looked at before this; the client must be found before the second limit.
  static constexpr uint32_t kFirstLookMs = 1000;
  static constexpr uint32_t kGiveUpAfterMs = 45000;

  SysLVInstallFunctor(Strong<Running::IRunView> view, const nstl::wstring& installerPath);

  // The argument is not used. True once the timer runs (also when the installer is missing:
  // the timer reports it); false without a view or a timer.
  bool Run(const wchar_t* arg) override;
  bool Start() override { return false; }

  int32_t Code() const { return code_; }

 private:
  ~SysLVInstallFunctor() override = default;

  bool OnTimer(int64_t elapsedMs);
  int32_t QueryInstallState();

  int32_t code_ = kNotStarted;
  uint32_t elapsed_ = 0;
  pid_t process_ = 0;
  nstl::wstring installerPath_;
};

// Null without a view.
Strong<SysLVInstallFunctor> CreateSysLVInstallFunctor(Strong<Running::IRunView> view,
                                                      const nstl::wstring& installerPath);

}  // namespace SysLVInstall
