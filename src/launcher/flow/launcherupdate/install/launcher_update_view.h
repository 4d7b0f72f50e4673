#pragma once
// The page side of the launcher's install half (command 25). It has no timer: the step does
// all its work inside the command.

#include "launcher/flow/core/view.h"
#include "nstl/vector.h"

class ILauncherUpdateView : public IView {
 public:
  virtual void OnNoNeedUpdate() = 0;
  virtual void OnDeleteTempDir() = 0;
  virtual void OnNeedUpdate() = 0;
  virtual void OnUpdated() = 0;
  virtual void OnNotUpdated() = 0;
  // One argument per locked path.
  virtual void OnLockedFiles(const nstl::vector<nstl::wstring>& paths) = 0;

 protected:
  using IView::IView;
  ~ILauncherUpdateView() override = default;
};

class LauncherUpdateView final : public ILauncherUpdateView {
 public:
  explicit LauncherUpdateView(IMainWindow* window) : ILauncherUpdateView(window, TimerId::kNone) {}

  void OnNoNeedUpdate() override;   // "LauncherUpdate.OnNoNeedUpdate"
  void OnDeleteTempDir() override;  // "LauncherUpdate.OnDeleteTempDir"
  void OnNeedUpdate() override;     // "LauncherUpdate.OnNeedUpdate"
  void OnUpdated() override;        // "LauncherUpdate.OnUpdated"
  void OnNotUpdated() override;     // "LauncherUpdate.OnNotUpdated"
  void OnLockedFiles(const nstl::vector<nstl::wstring>& paths) override;

 private:
  ~LauncherUpdateView() override = default;
};
