#pragma once
// The page side of the installer's run (timer id 709): "SysLVInstall.OnReady",
// "SysLVInstall.OnStart", "SysLVInstall.OnStartStateError" [code].

#include "launcher/flow/syslv/run/sys_lv_run_view.h"

namespace SysLVInstall {

class SysLVInstallView final : public SysLVRun::PortalRunViewBase {
 public:
  explicit SysLVInstallView(IMainWindow* window)
      : PortalRunViewBase(window, TimerId::kSysLVInstall, L"SysLVInstall") {}

 private:
  ~SysLVInstallView() override = default;
};

}  // namespace SysLVInstall
