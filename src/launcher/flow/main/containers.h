#pragma once
// The containers that stand in the root's top slot. Each offers a command to its child first
// (except SysLVState), then hands it to the builder registered for it (StepBuilders<Container>),
// so a step is reached from its registration alone; a command that no step registered answers
// false. Rebuilding the child always releases the previous child first.

#include "basic/refcount.h"
#include "launcher/flow/core/main_window.h"
#include "launcher/flow/core/state.h"
#include "launcher/transfer/documents/rip.h"

// A container that knows the main window, for the views its builders make.
class WindowedSingleState : public SingleState {
 public:
  IMainWindow* GetWindow() const { return window_; }

 protected:
  explicit WindowedSingleState(IMainWindow* window) : window_(window) {}
  ~WindowedSingleState() override = default;

 private:
  IMainWindow* window_;
};

// Version check, patch request, download and application. Before its builder, 500 clears the
// minimum-check flag; 3000 needs a download step standing, and releases the child without one.
class VersionUpdateState : public WindowedSingleState {
 public:
  explicit VersionUpdateState(IMainWindow* window) : WindowedSingleState(window) {}
  // The child first; then the container's own commands.
  bool HandleCommand(int id, const wchar_t* arg) override;

  // The last patch request stays here after the child has moved on.
  void SetLastRequest(IState* state) { lastRequest_ = state; }
  IState* GetLastRequest() const { return lastRequest_.Get(); }

 protected:
  ~VersionUpdateState() override = default;

 private:
  Strong<IState> lastRequest_;
};

// Full check, repair request, download and application. Before their builder, 501 and 502 set
// the minimum-check flag to 0 and 1.
class VersionRepairState : public WindowedSingleState {
 public:
  explicit VersionRepairState(IMainWindow* window) : WindowedSingleState(window) {}
  bool HandleCommand(int id, const wchar_t* arg) override;

  // The last full check's failures stay here after the check's step has been replaced.
  void SetFailures(Rip* failures) { failures_ = failures; }
  Rip* GetFailures() const { return failures_.Get(); }

 protected:
  ~VersionRepairState() override = default;

 private:
  Strong<Rip> failures_;
};

// The launcher's own re-download.
class LauncherDownloadState : public WindowedSingleState {
 public:
  explicit LauncherDownloadState(IMainWindow* window) : WindowedSingleState(window) {}
  bool HandleCommand(int id, const wchar_t* arg) override;

 protected:
  ~LauncherDownloadState() override = default;
};

// The portal client. Commands are not offered to the child.
class SysLVState : public WindowedSingleState {
 public:
  explicit SysLVState(IMainWindow* window) : WindowedSingleState(window) {}
  bool HandleCommand(int id, const wchar_t* arg) override;

 protected:
  ~SysLVState() override = default;
};
