#pragma once
// The page side of the portal client's run (timer id 708) and of its installer's run (709):
// the same four operations under the module names "SysLVRun" and "SysLVInstall".

#include "launcher/flow/core/run_functor.h"

namespace SysLVRun {

class PortalRunViewBase : public Running::IRunView {
 public:
  void OnReady() override;
  void OnStarted() override;
  void OnStartStateError(int32_t stateCode) override;

 protected:
  // `module` is a literal ("SysLVRun").
  PortalRunViewBase(IMainWindow* window, uint32_t timerId, const wchar_t* module)
      : IRunView(window, timerId), module_(module) {}
  ~PortalRunViewBase() override = default;

 private:
  nstl::wstring Name(const wchar_t* event) const;
  const wchar_t* module_;
};

// "SysLVRun.OnReady", "SysLVRun.OnStart", "SysLVRun.OnStartStateError" [code].
class SysLVRunView final : public PortalRunViewBase {
 public:
  explicit SysLVRunView(IMainWindow* window)
      : PortalRunViewBase(window, TimerId::kSysLVRun, L"SysLVRun") {}

 private:
  ~SysLVRunView() override = default;
};

}  // namespace SysLVRun
