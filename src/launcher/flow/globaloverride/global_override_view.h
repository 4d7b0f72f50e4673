#pragma once
// The page side of the settings override: its timer (id 7) and the one page call that ends
// the step, for an applied document and a failed request alike.

#include "launcher/flow/core/view.h"

namespace GOverride {

class GlobalOverrideView final : public IView {
 public:
  explicit GlobalOverrideView(IMainWindow* window) : IView(window, TimerId::kGlobalOverride) {}

  // "GlobalOverride.OnSuccess" with "sys_lv_transition" and the moment the portal client's
  // offer comes back ("sys_lv_skip_date" + "sys_lv_interval" days, in seconds).
  void OnSuccess();

 private:
  ~GlobalOverrideView() override = default;
};

}  // namespace GOverride
