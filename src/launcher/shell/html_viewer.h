#pragma once
// The launcher's main window: the page "vfs://Launcher/res/launcher.htm" in a frameless modal
// window. It makes the ready handshake with the page, creates the flow's root once the page is
// ready and hands it every page command the window does not take itself (page ready 666,
// minimise 2001, exit 1002, restart with drop-temp 1004, terminate 10002). It is also the
// window the flow sees through IMainWindow.
//
// Start-up runs it:
//   HTMLViewer viewer(params);
//   viewer.DoModal();
//   if (!viewer.IsPageReady()) ...message 151...
//   ...start "SyncVersion.exe" with viewer.GetFollowUpCommandLine() when it is not empty...

#include "basic/refcount.h"
#include "launcher/flow/core/main_window.h"
#include "launcher/flow/main/main_state.h"
#include "launcher/params/app_params.h"
#include "launcher/shell/html_dialog.h"
#include "launcher/shell/launcher_map_file.h"
#include "nstl/string.h"

// The flow's view of the page bridge.
class PageScriptAdapter final : public IPageScript {
 public:
  explicit PageScriptAdapter(CHtmlScript& script) : script_(script) {}
  bool CallScript(const nstl::wstring& name) override { return script_.CallScript(name); }
  bool CallScriptArgs(const nstl::wstring& name, const PageArgs& args) override {
    return script_.CallScriptArgs(name, args);
  }

 private:
  CHtmlScript& script_;
};

class HTMLViewer : public CHtmlDialog, public IMainWindow {
 public:
  static constexpr int kResultNoHandshake = 1;
  static constexpr int kResultDone = 2;

  // The main page, with its position kept under the key of string 150.
  explicit HTMLViewer(AppParams* params);
  HTMLViewer(AppParams* params, const nstl::wstring& url, const nstl::wstring& registryKey);
  ~HTMLViewer() override;

  // CHtmlDialog::DoModal: 1 when the page never answered the handshake, 2 when the page or the
  // flow ended the window, -1 without a display. Command 10002 ends the process inside it.

  // What start-up runs after the window has gone: the follow-up program's arguments (empty:
  // nothing to run).
  const nstl::wstring& GetFollowUpCommandLine() const { return followUp_; }
  // The page answered the ready call with command 666.
  bool IsPageReady() const { return pageReady_; }
  // The result the window ended with; 0 while it runs.
  int GetEndResult() const { return endResult_; }
  MainState* GetMainState() const { return mainState_.Get(); }

  // The page's handshake and commands (the web view calls these). A page loaded again after its
  // engine ended finds the flow as it was: the handshake hands it what it kept, and the steps
  // under way go on reporting to it.
  void OnDocumentReady() override;
  // No page will come: as a failed handshake.
  void OnPageLost() override;
  bool OnAppCommand(int id, const wchar_t* argument) override;

  // IMainWindow.
  IPageScript& GetScript() override { return pageScript_; }
  // String 128 ("Ombrel (%s)") with the version in place of "%s".
  void SetTitle(const nstl::wstring& version) override;
  void EndWithCommandLine(const nstl::wstring& commandLine) override;
  void EndDialog(int result) override;
  void SetTerminateOnClose(bool terminate) override { terminateOnClose_ = terminate; }
  void Minimise() override;
  void RestartLauncher(bool restartSelf) override;

  // Makes the hand-over pipe at `path` for a second start of this game's launcher and has the
  // main loop wait on it (OnInitDialog uses the install's path); false (with a diagnostic) when
  // it cannot be made, and the window works on without the hand-over.
  bool PublishForSecondInstance(const std::string& path);
  // Brings the window to the front when a second start asked since the last look.
  void CheckSecondInstance();

 protected:
  bool OnInitDialog() override;
  // Escape: only a captioned window tells the page; nothing closes.
  void OnCancel() override;
  void OnWindowPosChanged(int x, int y) override { SetSavedPosition(x, y); }
  // "OnWindowActiveStateChanged" (active, minimised) once the document is ready.
  void ReportActivation(bool active, bool minimised);
  // Restores a minimised window and raises it.
  virtual void BringToFront();

 private:
  static int OnActiveChanged(void* window, void* spec, HTMLViewer* self);
  static int OnWindowState(void* window, void* event, HTMLViewer* self);
  void ReleaseMainState();

  Strong<MainState> mainState_;
  nstl::wstring followUp_;
  Strong<AppParams> appParams_;
  Strong<LauncherMapFile> mapFile_;
  PageScriptAdapter pageScript_;
  bool noCaption_ = true;
  bool pageReady_ = false;
  bool terminateOnClose_ = false;
  bool minimised_ = false;
  int endResult_ = 0;
  unsigned handOverSource_ = 0;
};
