#pragma once
// The page side of the repair request: its timer (id 6) and one page call per outcome.

#include <cstdint>

#include "launcher/flow/core/view.h"

class RipRequestView final : public IView {
 public:
  explicit RipRequestView(IMainWindow* window) : IView(window, TimerId::kRipRequest) {}

  void OnGameVersionRepaired() { Call(L"Repair.OnGameVersionRepaired"); }
  void OnRequest() { Call(L"Repair.OnRequest"); }
  void OnAnswer() { Call(L"Repair.OnAnswer"); }
  void OnServerError(int32_t code) { Call(L"Repair.OnServerError", {DecimalText(code)}); }
  void OnLogicError(int32_t code) { Call(L"Repair.OnLogicError", {DecimalText(code)}); }
  void OnSaveError() { Call(L"Repair.OnSaveError"); }

 private:
  ~RipRequestView() override = default;
};
