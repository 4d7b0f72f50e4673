#pragma once
// The page side of the repair: its timer (id 4) and one page call per report. The failure
// list reaches the page in its page form, with the codes of the repaired records cleared.

#include <cstdint>

#include "launcher/flow/core/view.h"
#include "launcher/flow/fullcheck/full_check_view.h"
#include "nstl/string.h"

class RepairView final : public IView {
 public:
  explicit RepairView(IMainWindow* window) : IView(window, TimerId::kRepair) {}

  void OnApply() { Call(L"Repair.OnApply"); }
  void OnProgress(uint8_t percent) { Call(L"Repair.OnProgress", {DecimalText(uint32_t{percent})}); }
  void OnSuccess(const Rip* failures) { Call(L"Repair.OnSuccess", RipPageForm(failures)); }
  // The page code first, then the list.
  void OnFail(const Rip* failures, int32_t code);
  void OnLockedFile(const nstl::wstring& from, const nstl::wstring& to) {
    Call(L"Repair.OnLockedFile", {from, to});
  }

 private:
  ~RepairView() override = default;
};
