/*
 * Starts the portal client at its game page and decides whether it is up, either from a view's 100
 * ms timer or, at start-up, through blocking checks. Run and StartAndWait both find the client and
 * go through StartPortalClient, which sets code_ and process_. IsPortalClientAlive then looks at
 * the named locks first and the started process second. When the timed path succeeds, the
 * hand-over setting is saved for the next start.
 */
#include "launcher/flow/syslv/run/sys_lv_run_functor.h"

#include <errno.h>
#include <time.h>

#include "basic/path_util.h"
#include "basic/settings.h"
#include "basic/str_proc.h"
#include "launcher/flow/core/state.h"
#include "launcher/flow/syslv/portal_client.h"
#include "launcher/params/app_params.h"
#include "launcher/params/string_table.h"
#include "nstl/diag.h"

namespace SysLVRun {

namespace {

constexpr uint32_t kClientNameId = 182;

void RealSleep(uint32_t ms) {
  // Milliseconds are split into seconds and nanoseconds: 1250 ms becomes 1 s and 250000000 ns.
  timespec wait{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // An interrupted sleep resumes with the remaining time that nanosleep wrote back into wait.
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

}  // namespace

SysLVRunFunctor::SysLVRunFunctor(Strong<Running::IRunView> view)
    : RunFunctorBase(std::move(view)),
      clientName_(LoadResString(kClientNameId)),
      sleep_(&RealSleep) {}

bool SysLVRunFunctor::Run(const wchar_t* arg) {
  if (IsWatching()) return true;
  if (!StartWatching<&SysLVRunFunctor::OnTimer>(this, kTickMs, &code_)) return false;
  nstl::wstring clientPath;
  if (Portal::FindPortalClient(&clientPath)) {
    StartPortalClient(clientPath);
  } else {
    code_ = kClientMissing;
  }
  return true;
}

bool SysLVRunFunctor::OnTimer(int64_t elapsedMs) {
  // A page call made from here may release the step that owns this functor.
  Strong<SysLVRunFunctor> keep = KeepAlive(this);
  Running::IRunView* view = View();
  if (!view) return true;
  elapsed_ = AddElapsed(elapsed_, elapsedMs);
  // A missing client or a failed start from Run is reported on the first tick.
  if (code_ == kClientMissing || code_ == kStartFailed) {
    StopTimer();
    view->OnStartStateError(code_);
    return true;
  }
  if (IsPortalClientAlive()) {
    // The client must look up for a full second of elapsed time before it counts as ready.
    if (elapsed_ < kReadyAfterMs) return true;
    StopTimer();
    // The next start of the launcher hands over to the client at once.
    Settings::useLudovaneStart.Set(true);
    if (!PersonalConfig().Save()) DIAG_WARN("can't save the personal configuration");
    view->OnReady();
    return true;
  }
  if (elapsed_ >= kGiveUpAfterMs) {
    StopTimer();
    view->OnStartStateError(kNotUpInTime);
  }
  return true;
}

bool SysLVRunFunctor::StartAndWait() {
  nstl::wstring clientPath;
  if (!Portal::FindPortalClient(&clientPath)) return false;
  // A client that could not be started is not up, whatever the checks below would say.
  if (!StartPortalClient(clientPath)) return false;
  bool alive = IsPortalClientAlive();
  // The first check is immediate, so ten checks have nine pauses: at most 1.8 s with the real
  // sleep.
  for (int check = 1; !alive && check < kWaitChecks; ++check) {
    sleep_(kWaitPauseMs);
    alive = IsPortalClientAlive();
  }
  return alive;
}

bool SysLVRunFunctor::StartPortalClient(const nstl::wstring& clientPath) {
  Platform::ProcessStart start;
  start.executable = StrProc::Narrow(clientPath).c_str();
  // The client gets a single argument: its show page address, with the game id and the escaped
  // game root appended.
  nstl::wstring page(L"corvanegames://show/");
  page += Portal::ReadPortalGameId();
  page += L"/clientpath=";
  page += Portal::MakeClientPathArgument();
  start.arguments.push_back(StrProc::Narrow(page).c_str());
  start.workingFolder = StrProc::Narrow(PathUtil::GetDirectory(clientPath)).c_str();
  int error = 0;
  bool started = CreateProcess(start, &process_, &error);
  code_ = StateCode();
  if (!started) {
    process_ = 0;
    DIAG_WARNF("can't start the portal client '%s': %s", start.executable.c_str(),
               Platform::SystemErrorText(error).c_str());
  }
  return started;
}

bool SysLVRunFunctor::IsPortalClientAlive() {
  // A held lock counts even when this launcher did not start the process or its process has
  // already exited.
  if (Portal::IsPortalClientLockHeld(clientName_)) return true;
  if (process_ == 0) return false;
  return !Platform::CurrentProcessLauncher().HasExited(process_, nullptr);
}

Strong<SysLVRunFunctor> CreateLVRunFunctor(Strong<Running::IRunView> view) {
  return NewOrNull<SysLVRunFunctor>(std::move(view));
}

}  // namespace SysLVRun
