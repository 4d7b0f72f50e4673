#pragma once
// The page side of the attribute check: its timer (id 200) and its three page calls.

#include "launcher/flow/core/view.h"
#include "nstl/string.h"
#include "nstl/vector.h"

class CheckAttributesView final : public IView {
 public:
  explicit CheckAttributesView(IMainWindow* window) : IView(window, TimerId::kCheckAttributes) {}

  void OnStartChecking() { Call(L"CheckAttributes.OnStartChecking"); }
  void OnSuccessChecking() { Call(L"CheckAttributes.OnSuccessChecking"); }
  // The files or folders that stay read-only, one argument each; with none the cause is
  // unknown (no game content, for instance).
  void OnFailedChecking(const nstl::vector<nstl::wstring>& failed);

 private:
  ~CheckAttributesView() override = default;
};
