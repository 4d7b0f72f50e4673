/*
 * Starts the downloaded installer with its dialogs skipped and the game folder as "clientpath",
 * then polls on a 200 ms timer until the installer has exited and the client's uninstall entry
 * names an existing program. Run starts the timer before anything else, so every outcome, a
 * missing installer included, reaches the view from OnTimer as OnReady or OnStartStateError with a
 * code. code_ and process_ carry the state from Run to the timer.
 */
#include "launcher/flow/syslv/install/sys_lv_install_functor.h"

#include <new>

#include "basic/path_util.h"
#include "basic/settings.h"
#include "basic/str_proc.h"
#include "launcher/flow/core/state.h"
#include "launcher/flow/syslv/portal_client.h"
#include "nstl/diag.h"

namespace SysLVInstall {

SysLVInstallFunctor::SysLVInstallFunctor(Strong<Running::IRunView> view,
                                         const nstl::wstring& installerPath)
    : RunFunctorBase(std::move(view)), installerPath_(installerPath) {}

bool SysLVInstallFunctor::Run(const wchar_t* arg) {
  // A repeated command while the timer runs starts no second installer.
  if (IsWatching()) return true;
  if (!StartWatching<&SysLVInstallFunctor::OnTimer>(this, kTickMs, &code_)) return false;
  std::string installer = StrProc::Narrow(installerPath_).c_str();
  // An empty path or a file that is not there is left to the timer, which reports it on the first
  // tick past kFirstLookMs.
  if (installerPath_.empty() || !PathUtil::FileExistsA(nstl::string(installer.c_str()))) {
    code_ = kInstallerMissing;
    return true;
  }
  Platform::ProcessStart start;
  start.executable = installer;
  start.arguments.push_back("-skipinstalldialogs");
  start.arguments.push_back("clientpath=" +
                            std::string(StrProc::Narrow(Portal::MakeClientPathArgument()).c_str()));
  start.workingFolder = StrProc::Narrow(PathUtil::GetDirectory(installerPath_)).c_str();
  int error = 0;
  if (!CreateProcess(start, &process_, &error)) {
    process_ = 0;
    DIAG_WARNF("can't start the portal client's installer '%s': %s", installer.c_str(),
               Platform::SystemErrorText(error).c_str());
  }
  code_ = StateCode();
  return true;
}

int32_t SysLVInstallFunctor::QueryInstallState() {
  // Without a process, the step counts as still running only while code_ is kStarted; any other
  // code means a failed start.
  if (process_ == 0) return code_ != kStarted ? kStartFailed : kStillRunning;
  if (!Platform::CurrentProcessLauncher().HasExited(process_, nullptr)) return kStillRunning;
  nstl::wstring clientPath;
  // An exited installer counts as done only once the client can be found; until then polling goes
  // on up to kGiveUpAfterMs, 45 s.
  return Portal::FindPortalClient(&clientPath) ? kInstalled : kStillRunning;
}

bool SysLVInstallFunctor::OnTimer(int64_t elapsedMs) {
  // A page call made from here may release the step that owns this functor.
  Strong<SysLVInstallFunctor> keep = KeepAlive(this);
  Running::IRunView* view = View();
  if (!view) return true;
  elapsed_ = AddElapsed(elapsed_, elapsedMs);
  if (elapsed_ < kFirstLookMs) return true;
  // Codes set by Run are reported on the first tick past one second, and that tick also ends the
  // timer.
  if (code_ == kInstallerMissing || code_ == kNotInstalledInTime || code_ == kStartFailed) {
    StopTimer();
    view->OnStartStateError(code_);
    return true;
  }
  code_ = QueryInstallState();
  switch (code_) {
    case kStartFailed:
      StopTimer();
      view->OnStartStateError(kStartFailed);
      break;
    case kStillRunning:
      if (elapsed_ >= kGiveUpAfterMs) {
        StopTimer();
        view->OnStartStateError(kNotInstalledInTime);
      }
      break;
    case kInstalled:
      StopTimer();
      Settings::useLudovaneStart.Set(true);
      view->OnReady();
      break;
  }
  return true;
}

Strong<SysLVInstallFunctor> CreateSysLVInstallFunctor(Strong<Running::IRunView> view,
                                                      const nstl::wstring& installerPath) {
  if (!view) return nullptr;
  return Strong<SysLVInstallFunctor>(new SysLVInstallFunctor(std::move(view), installerPath));
}

}  // namespace SysLVInstall
