#include "launcher/flow/main/containers.h"

#include "launcher/flow/core/flow_flags.h"
#include "launcher/flow/main/page_commands.h"

using namespace PageCommand;

bool VersionUpdateState::HandleCommand(int id, const wchar_t* arg) {
  Strong<VersionUpdateState> self = KeepAlive(this);
  if (SingleState::HandleCommand(id, arg)) return true;
  switch (id) {
    case kCheckFullVersion:
      *GetMinimumCheckFlag() = 0;
      return StepBuilders<VersionUpdateState>::Build(*this, id, arg);
    case kPatchesApply:
      // The application takes the download step's patch list; whatever happens, the download
      // step goes. The builder finds the step through FindState and releases the child.
      if (!FindState(StateId::kPatchesDownload) || !StepBuilders<VersionUpdateState>::Get(id)) {
        SetChild(nullptr);
        return false;
      }
      return StepBuilders<VersionUpdateState>::Build(*this, id, arg);
    case kPatchesRequest:
    case kCheckAttributesRun:
    case kInitialCheck:
    case kPatchesDownload:
    case kPatchesApplyManually:
      return StepBuilders<VersionUpdateState>::Build(*this, id, arg);
    default:
      return false;
  }
}

bool VersionRepairState::HandleCommand(int id, const wchar_t* arg) {
  Strong<VersionRepairState> self = KeepAlive(this);
  if (SingleState::HandleCommand(id, arg)) return true;
  switch (id) {
    // The root sets the flag only when it makes a new container; a standing container takes
    // these commands first, and the check must still run in the mode the page asked for.
    case kProgressiveFullCheckRun:
      *GetMinimumCheckFlag() = 0;
      return StepBuilders<VersionRepairState>::Build(*this, id, arg);
    case kProgressiveMinimumCheckRun:
      *GetMinimumCheckFlag() = 1;
      return StepBuilders<VersionRepairState>::Build(*this, id, arg);
    case kRepairGameVersion:
    case kFullCheckRun:
    case kRipRequest:
    case kRipDownload:
    case kRipApply:
      return StepBuilders<VersionRepairState>::Build(*this, id, arg);
    default:
      return false;
  }
}

bool LauncherDownloadState::HandleCommand(int id, const wchar_t* arg) {
  Strong<LauncherDownloadState> self = KeepAlive(this);
  if (SingleState::HandleCommand(id, arg)) return true;
  switch (id) {
    case kNewLauncher:
    case kDownloadLauncher:
    case kRunDownloadedLauncher:
      return StepBuilders<LauncherDownloadState>::Build(*this, id, arg);
    default:
      return false;
  }
}

bool SysLVState::HandleCommand(int id, const wchar_t* arg) {
  Strong<SysLVState> self = KeepAlive(this);
  switch (id) {
    case kRunSysLV:
    case kDownloadSysLV:
    case kInstallSysLV:
      return StepBuilders<SysLVState>::Build(*this, id, arg);
    default:
      return false;
  }
}
