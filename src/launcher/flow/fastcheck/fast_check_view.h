#pragma once
// The page side of the quick check: its timer (id 20) and the three page calls, none of which
// carries arguments.

#include "launcher/flow/core/view.h"

class IFastCheckView : public IView {
 public:
  // "FastCheck.Run": the page hears it for every run asked for, even one that is refused.
  virtual void OnRun() = 0;
  // "FastCheck.OnSuccess": every file of the installed version file is good.
  virtual void OnSuccess() = 0;
  // "FastCheck.OnFail": some file is missing or damaged.
  virtual void OnFail() = 0;

 protected:
  explicit IFastCheckView(IMainWindow* window) : IView(window, TimerId::kFastCheck) {}
  ~IFastCheckView() override = default;
};

class FastCheckView final : public IFastCheckView {
 public:
  explicit FastCheckView(IMainWindow* window) : IFastCheckView(window) {}

  void OnRun() override { Call(L"FastCheck.Run"); }
  void OnSuccess() override { Call(L"FastCheck.OnSuccess"); }
  void OnFail() override { Call(L"FastCheck.OnFail"); }

 private:
  ~FastCheckView() override = default;
};

// Null only when out of memory.
Strong<IFastCheckView> CreateFastCheckView(IMainWindow* window);
