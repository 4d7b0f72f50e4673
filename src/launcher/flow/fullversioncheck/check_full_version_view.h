#pragma once
// The page side of the full-version check: its timer (id 10) and its page calls. Progress
// reaches the view but not the page.

#include "launcher/flow/core/view.h"

class CheckFullVersionView final : public IView {
 public:
  explicit CheckFullVersionView(IMainWindow* window) : IView(window, TimerId::kCheckFullVersion) {}

  void OnStart() { Call(L"CheckFullVersion.OnStart"); }
  void OnProgress(int percent) {}
  void OnSuccess() { Call(L"CheckFullVersion.OnSuccess"); }
  // The failure; the failed files are not passed.
  void OnComplete() { Call(L"CheckFullVersion.OnComplete"); }

 private:
  ~CheckFullVersionView() override = default;
};
