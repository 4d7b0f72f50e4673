/*
 * Routes the page's locked-file answers to the repair functor. It also builds the repair step on
 * the rip-apply command, using the image from the repair-download step in the same container.
 */
#include "launcher/flow/repair/repair_state.h"

#include "launcher/flow/main/page_commands.h"
#include "launcher/flow/ripdownload/rip_download_state.h"

namespace {

// Ties the rip-apply command to BuildRepair for the repair container.
const StepBuilders<VersionRepairState>::Registration kBuilder(PageCommand::kRipApply, &BuildRepair);

}  // namespace

bool RepairState::HandleCommand(int id, const wchar_t* arg) {
  RepairFunctor* functor = GetFunctor();
  switch (id) {
    case PageCommand::kRepairElockRetry:
      if (functor) functor->RetryLockedFile();
      return true;
    case PageCommand::kRepairElockAbort:
      if (functor) functor->AbortLockedFile();
      return true;
    default:
      return false;
  }
}

bool BuildRepair(VersionRepairState& site, int id, const wchar_t* arg) {
  // The result is held before the child is cleared, since clearing may release the download state
  // that owns it.
  Strong<RipPatch> patch(RipResultOf(site.FindState(StateId::kRipDownload)));
  site.SetChild(nullptr);
  Strong<RepairView> view(new RepairView(site.GetWindow()));
  Strong<RepairFunctor> functor = CreateRepairFunctor(view, GetAppParams(), std::move(patch));
  // Without a functor, the container is left with no child.
  if (!functor) return false;
  Strong<RepairState> state(new RepairState(functor));
  site.SetChild(state.Get());
  return functor->Run();
}
