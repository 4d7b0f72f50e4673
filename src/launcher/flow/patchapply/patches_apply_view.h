#pragma once
// The page side of the patch application: it has no timer; it either ends the main window so
// that start-up hands the command document to the patch program, or tells the page that the
// program or the document could not be put in place.

#include "launcher/flow/core/view.h"

class IPatchesApplyView : public IView {
 public:
  // Ends the main window with `commandFile` as its follow-up command line. The flow's root is
  // released inside this call.
  virtual void OnPatchingReady(const nstl::wstring& commandFile) = 0;
  // "Launcher.OnAccessRightsError".
  virtual void OnAccessRightsError() = 0;

 protected:
  IPatchesApplyView(IMainWindow* window) : IView(window, TimerId::kNone) {}
  ~IPatchesApplyView() override = default;
};

class PatchesApplyView final : public IPatchesApplyView {
 public:
  explicit PatchesApplyView(IMainWindow* window) : IPatchesApplyView(window) {}

  Strong<Timer> CreateTimer() override { return Strong<Timer>(); }
  void OnPatchingReady(const nstl::wstring& commandFile) override;
  void OnAccessRightsError() override { Call(L"Launcher.OnAccessRightsError"); }

 private:
  ~PatchesApplyView() override = default;
};

// Null only when out of memory.
Strong<IPatchesApplyView> CreatePatchesApplyView(IMainWindow* window);
