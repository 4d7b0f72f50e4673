/*
 * Handles the page commands that reach the flow's root. HandleCommand keeps the root alive for the
 * whole call and offers the command to the children through MultiState. Only a command no child
 * takes reaches HandleOwnCommand, which dispatches by number. Some numbers replace the top slot
 * with a new container that gets the same command. Others write shared flow values, start outside
 * programs or call page scripts, and unlisted numbers go to the steps registered for the root.
 */
#include "launcher/flow/main/main_state.h"

#include <errno.h>

#include <new>
#include <string>

#include "basic/settings.h"
#include "basic/str_proc.h"
#include "launcher/flow/core/flow_flags.h"
#include "launcher/flow/main/containers.h"
#include "launcher/flow/main/game_state.h"
#include "launcher/flow/main/page_commands.h"
#include "launcher/params/app_params.h"
#include "launcher/params/string_table.h"
#include "nstl/diag.h"
#include "platform/process.h"

using namespace PageCommand;

namespace {

// Number of the resource string that names the diagnostic program; RunDiagnosticTool makes it an
// absolute path beside the executable.
constexpr uint32_t kDiagnosticToolId = 129;
constexpr char kFirewallSettingsProgram[] = "firewall-config";

// The pieces of `text` between `separator`s, blanks trimmed, empty pieces dropped.
nstl::vector<nstl::wstring> Parts(const wchar_t* text, const wchar_t* separator) {
  // A null text gives an empty list; for example " on : :150 " split at ":" gives {"on", "150"}.
  nstl::vector<nstl::wstring> parts;
  if (!text) return parts;
  for (const nstl::wstring& piece : StrProc::SplitW(nstl::wstring(text), separator)) {
    nstl::wstring trimmed = StrProc::TrimW(piece);
    if (!trimmed.empty()) parts.push_back(trimmed);
  }
  return parts;
}

}  // namespace

bool MainState::HandleCommand(int id, const wchar_t* arg) {
  // The window may release the root from inside a handler.
  Strong<MainState> self = KeepAlive(this);
  if (MultiState::HandleCommand(id, arg)) return true;
  return HandleOwnCommand(id, arg);
}

template <class Container>
bool MainState::BuildContainer(int id, const wchar_t* arg) {
  // The slot is emptied before the allocation, so a failed allocation leaves the slot empty and
  // returns false rather than keeping the previous step.
  SetSlot(kTopSlot, nullptr);
  Strong<Container> container(new (std::nothrow) Container(window_));
  if (!container) return false;
  SetSlot(kTopSlot, container.Get());
  // The new container answers the command that created it, so its result is this command's result.
  return container->HandleCommand(id, arg);
}

bool MainState::HandleOwnCommand(int id, const wchar_t* arg) {
  switch (id) {
    // Emptying the top slot is all a break does; the preferences and locale children stay.
    case kAppBreak:
      SetSlot(kTopSlot, nullptr);
      return true;
    case kLocaleSetData:
      return SetLocaleData(arg);
    case kReserveDownloadChannel:
      return ReserveDownloadChannel(arg);
    case kRunNewLauncher:
      if (window_) {
        // The restart is requested before the dialog ends, while the window still exists.
        window_->RestartLauncher(true);  // plainly, without "/droptemp"
        window_->EndDialog(2);
      }
      return true;
    case kOverrideProcess: {
      AppParams* params = GetAppParams();
      // Without parameters or a launcher configuration the command is declined; otherwise it goes
      // to the registered root steps like any unlisted number.
      if (!params || params->launcherConfig.empty()) return false;
      return StepBuilders<MainState>::Build(*this, id, arg);
    }
    case kInitialCheck:
      return BuildContainer<VersionUpdateState>(id, arg);
    case kProgressiveFullCheckRun:
      *GetMinimumCheckFlag() = 0;
      return BuildContainer<VersionRepairState>(id, arg);
    case kProgressiveMinimumCheckRun:
      *GetMinimumCheckFlag() = 1;
      return BuildContainer<VersionRepairState>(id, arg);
    case kFullCheckRun:
      return BuildContainer<VersionRepairState>(id, arg);
    case kNewLauncher:
      return BuildContainer<LauncherDownloadState>(id, arg);
    case kRunSysLV:
      return BuildContainer<SysLVState>(id, arg);
    case kFirewallSettings:
      return OpenFirewallSettings();
    case kSkipSysLV:
      return SkipSysLV(arg);
    case kRunOBDiag:
      return RunDiagnosticTool();
    case kFrameLoad:
      if (window_)
        window_->GetScript().CallScriptArgs(L"Launcher.OnFrameLoad",
                                            MakePageArgs({arg ? arg : L""}));
      return true;
    case kLogin:
      return SaveLogin(arg);
    default:
      // Whatever step registered itself for the root (StepBuilders<MainState>).
      return StepBuilders<MainState>::Build(*this, id, arg);
  }
}

bool MainState::SetLocaleData(const wchar_t* arg) {
  if (!arg) return true;
  nstl::vector<nstl::wstring> parts = StrProc::SplitW(nstl::wstring(arg), L"|");
  // The command counts as handled even when ignored; a third or later piece is unused, and pieces
  // are not trimmed here.
  if (parts.size() < 2) return true;
  LocaleData* data = GetLocaleData();
  // "true|Hello" sets flag 1 and text "Hello".
  data->flag = StrProc::ParseBool(StrProc::Narrow(parts[0].c_str()).c_str()) ? 1 : 0;
  data->text = StrProc::Narrow(parts[1].c_str());
  return true;
}

bool MainState::ReserveDownloadChannel(const wchar_t* arg) {
  nstl::vector<nstl::wstring> parts = Parts(arg, L":");
  // With no piece at all the requested channel keeps its earlier value.
  if (parts.empty()) return true;
  float* channel = GetRequestedChannel();
  // Example: "true:150.5" gives 150.5, "true" alone gives 200, "true:-3" gives 0, and a first
  // piece that does not parse as true gives 0.
  if (!StrProc::ParseBool(StrProc::Narrow(parts[0].c_str()).c_str())) {
    *channel = 0.0f;
  } else if (parts.size() >= 2) {
    double value = StrProc::ParseDouble(StrProc::Narrow(parts[1].c_str()).c_str());
    *channel = value > 0.0 ? static_cast<float>(value) : 0.0f;
  } else {
    *channel = 200.0f;
  }
  return true;
}

bool MainState::OpenFirewallSettings() {
  // Linux firewalls have no control panel of the system's own; the desktop's firewall tool
  // stands in for it where it is installed.
  std::string program = Platform::FindProgramInPath(kFirewallSettingsProgram);
  bool started = false;
  if (program.empty()) {
    DIAG_WARNF("no firewall settings tool (%s) on the PATH", kFirewallSettingsProgram);
  } else {
    Platform::ProcessStart start;
    start.executable = program;
    int error = 0;
    started = Platform::CurrentProcessLauncher().Start(start, nullptr, &error);
    if (!started)
      DIAG_WARNF("%s could not start: %s", program.c_str(),
                 Platform::SystemErrorText(error).c_str());
  }
  // Nothing else tells the player whether a window opened or nothing will.
  if (window_)
    window_->GetScript().CallScript(started ? L"Launcher.OnFirewallToolStarted"
                                            : L"Launcher.OnFirewallToolMissing");
  return started;
}

bool MainState::SkipSysLV(const wchar_t* arg) {
  // The argument is read as a decimal number and stored as the skip date setting; the command
  // always reports handled.
  int value = StrProc::ParseDec(StrProc::Narrow(arg).c_str());
  Settings::sysLvSkipDate.Set(value);
  return true;
}

bool MainState::RunDiagnosticTool() {
  Platform::ProcessStart start;
  nstl::string name = StrProc::Narrow(LoadResString(kDiagnosticToolId).c_str());
  start.executable = Platform::AbsoluteProgramPath(name.c_str());
  start.workingFolder = Platform::ExecutableFolder();
  int error = 0;
  // Start is skipped when the resource string is empty; a successful start minimises the window so
  // the tool is in front.
  if (!name.empty() && Platform::CurrentProcessLauncher().Start(start, nullptr, &error)) {
    if (window_) window_->Minimise();
    return true;
  }
  // An empty name never set `error`, so ENOENT gives the page a "no such file" text instead of the
  // text for 0.
  if (name.empty()) error = ENOENT;
  if (window_) {
    nstl::wstring text;
    // The system error text is widened for the page's script call.
    StrProc::MultiByteToWide(&text, nstl::string(Platform::SystemErrorText(error).c_str()));
    window_->GetScript().CallScriptArgs(L"Launcher.OnOBdiagRunError", MakePageArgs({text}));
  }
  return false;
}

bool MainState::SaveLogin(const wchar_t* arg) {
  // A null argument saves and shows an empty login.
  nstl::wstring login = arg ? nstl::wstring(arg) : nstl::wstring();
  if (AppParams* params = GetAppParams()) {
    // A break or NUL in the login would end its line in the configuration file early.
    nstl::wstring clean;
    for (wchar_t c : login) {
      if (c != L'\r' && c != L'\n' && c != L'\0') clean.push_back(c);
    }
    params->login = clean;
    params->SaveLoginSettings();
  }
  // The page gets the login as it arrived, before the line breaks and NULs were dropped from the
  // saved copy.
  if (window_) window_->GetScript().CallScriptArgs(L"Launcher.SetLogin", MakePageArgs({login}));
  return true;
}
