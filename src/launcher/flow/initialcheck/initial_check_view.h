#pragma once
// The page side of the initial check: its timer (id 3) and its outcomes.

#include "launcher/flow/core/view.h"
#include "nstl/string.h"

class InitialCheckView final : public IView {
 public:
  explicit InitialCheckView(IMainWindow* window) : IView(window, TimerId::kInitialCheck) {}

  void OnNeedRepair() { Call(L"InitialCheck.OnNeedRepair"); }
  // A repair began and did not end: the same answer, with the reason "repair".
  void OnRepairUnfinished() { Call(L"InitialCheck.OnNeedRepair", {L"repair"}); }
  void OnReadyToUpdate() { Call(L"InitialCheck.OnReadyToUpdate"); }
  // The update to `version` was handed to the patch program and is not installed; `reason` is
  // the program's, or empty.
  void OnInstallFailed(const nstl::wstring& version, const nstl::wstring& reason) {
    Call(L"InitialCheck.OnInstallFailed", {version, reason});
  }
  void OnCheckRequest() { Call(L"InitialCheck.OnCheckRequest"); }
  // Ends the main window; start-up then hands `commandFile` to the patch program. The flow's
  // root is released inside this call.
  void ApplyPending(const nstl::wstring& commandFile) { EndForPatchProgram(commandFile); }

 private:
  ~InitialCheckView() override = default;
};
