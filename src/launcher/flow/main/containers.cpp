#include "launcher/flow/main/containers.h"

#include "launcher/flow/core/flow_flags.h"
#include "launcher/flow/main/page_commands.h"

using namespace PageCommand;

// Every container hands a command it does not know to the builder registered for it, so a new
// step's command reaches the step from its registration alone. Only the commands that do more
// than build stand here.

bool VersionUpdateState::HandleCommand(int id, const wchar_t* arg) {
  Strong<VersionUpdateState> self = KeepAlive(this);
  if (SingleState::HandleCommand(id, arg)) return true;
  switch (id) {
    case kCheckFullVersion:
      *GetMinimumCheckFlag() = 0;
      break;
    case kPatchesApply:
      // The application takes the download step's patch list; whatever happens, the download
      // step goes. The builder finds the step through FindState and releases the child.
      if (!FindState(StateId::kPatchesDownload) || !StepBuilders<VersionUpdateState>::Get(id)) {
        SetChild(nullptr);
        return false;
      }
      break;
    default:
      break;
  }
  return StepBuilders<VersionUpdateState>::Build(*this, id, arg);
}

bool VersionRepairState::HandleCommand(int id, const wchar_t* arg) {
  Strong<VersionRepairState> self = KeepAlive(this);
  if (SingleState::HandleCommand(id, arg)) return true;
  switch (id) {
    // The root sets the flag only when it makes a new container; a standing container takes
    // these commands first, and the check must still run in the mode the page asked for.
    case kProgressiveFullCheckRun:
      *GetMinimumCheckFlag() = 0;
      break;
    case kProgressiveMinimumCheckRun:
      *GetMinimumCheckFlag() = 1;
      break;
    default:
      break;
  }
  return StepBuilders<VersionRepairState>::Build(*this, id, arg);
}

bool LauncherDownloadState::HandleCommand(int id, const wchar_t* arg) {
  Strong<LauncherDownloadState> self = KeepAlive(this);
  if (SingleState::HandleCommand(id, arg)) return true;
  return StepBuilders<LauncherDownloadState>::Build(*this, id, arg);
}

bool SysLVState::HandleCommand(int id, const wchar_t* arg) {
  Strong<SysLVState> self = KeepAlive(this);
  return StepBuilders<SysLVState>::Build(*this, id, arg);
}
