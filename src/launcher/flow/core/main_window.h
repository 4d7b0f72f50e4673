#pragma once
// What the flow needs from the main window: the page's script bridge and the few window
// operations its views and commands use. The shell's window implements this, so the flow never
// sees the shell and its tests run against a fake window. User-interface thread only.

#include <initializer_list>

#include "nstl/string.h"
#include "nstl/vector.h"

using PageArgs = nstl::vector<nstl::wstring>;

inline PageArgs MakePageArgs(std::initializer_list<nstl::wstring> args) {
  PageArgs list;
  for (const nstl::wstring& arg : args) list.push_back(arg);
  return list;
}

// Program to page: each call reaches the page's "MessageProc" as [name, args...]. Calls made
// before the page can take them are queued by the bridge and answered true.
class IPageScript {
 public:
  virtual bool CallScript(const nstl::wstring& name) = 0;
  virtual bool CallScriptArgs(const nstl::wstring& name, const PageArgs& args) = 0;

 protected:
  ~IPageScript() = default;
};

class IMainWindow {
 public:
  virtual IPageScript& GetScript() = 0;
  // The window title made from the launcher's version text.
  virtual void SetTitle(const nstl::wstring& version) = 0;
  // Leaves `commandLine` for start-up to run, releases the flow's root and ends the window
  // with result 2.
  virtual void EndWithCommandLine(const nstl::wstring& commandLine) = 0;
  // Ends the window with `result` without releasing the flow's root (the window releases it
  // when it closes).
  virtual void EndDialog(int result) = 0;
  // While set, closing the window ends the process at once.
  virtual void SetTerminateOnClose(bool terminate) = 0;
  virtual void Minimise() = 0;
  // Starts the launcher again (`restartSelf`) or the newly downloaded one; nothing waits for it.
  virtual void RestartLauncher(bool restartSelf) = 0;

  // The owner of the views' window timers.
  const void* TimerOwner() const { return this; }

 protected:
  ~IMainWindow() = default;
};
