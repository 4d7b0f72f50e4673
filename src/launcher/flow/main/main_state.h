#pragma once
// The root of the flow. The main window creates it when the page is ready and hands it every
// page command the window does not handle itself. Children stand under three keys: the
// preferences step, the locale step and the top step (a container or a one-state step). A
// command is offered to the children first; only when none takes it does the root look at its
// own commands. Each root starts the flow's flags (flow_flags.h) anew.

#include "launcher/flow/core/flow_flags.h"
#include "launcher/flow/core/main_window.h"
#include "launcher/flow/core/state.h"

class MainState : public MultiState {
 public:
  static constexpr int kPrefsSlot = 1;
  static constexpr int kLocaleSlot = 2;
  static constexpr int kTopSlot = 3;

  explicit MainState(IMainWindow* window) : window_(window), flags_(FlowFlags::Start()) {}

  bool HandleCommand(int id, const wchar_t* arg) override;

  IMainWindow* GetWindow() const { return window_; }

 protected:
  ~MainState() override = default;

 private:
  bool HandleOwnCommand(int id, const wchar_t* arg);
  // Erases the top slot, stands a new container there and passes it the command.
  template <class Container>
  bool BuildContainer(int id, const wchar_t* arg);

  bool SetLocaleData(const wchar_t* arg);
  bool ReserveDownloadChannel(const wchar_t* arg);
  bool OpenFirewallSettings();
  bool SkipSysLV(const wchar_t* arg);
  bool RunDiagnosticTool();
  bool SaveLogin(const wchar_t* arg);

  IMainWindow* window_;
  Strong<FlowFlags> flags_;
};
