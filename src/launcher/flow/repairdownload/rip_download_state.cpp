/*
 * Reads a finished repair download's result for the repair step. It also builds the
 * repair-download step from the repair request's answer and the container's failures.
 */
#include "launcher/flow/repairdownload/rip_download_state.h"

#include <new>

#include "launcher/flow/main/page_commands.h"
#include "launcher/flow/repairrequest/rip_request_state.h"

namespace {

const StepBuilders<VersionRepairState>::Registration kBuilder(PageCommand::kRipDownload,
                                                              &BuildRipDownload);

}  // namespace

RipPatch* RipResultOf(IState* state) {
  // The cast makes a null state, or any state of another kind, give null.
  auto* download = dynamic_cast<RipDownloadState*>(state);
  RipDownloadFunctor* functor = download ? download->GetFunctor() : nullptr;
  return functor ? functor->GetResult() : nullptr;
}

bool BuildRipDownload(VersionRepairState& site, int id, const wchar_t* arg) {
  // The request's answer is held before the child is cleared, since clearing may release the state
  // it comes from.
  Strong<RipPatchInfo> info(RipAnswerOf(site.FindState(StateId::kRipRequest)));
  site.SetChild(nullptr);
  Strong<RipDownloadView> view(new (std::nothrow) RipDownloadView(site.GetWindow()));
  if (!view) return false;
  Strong<RipDownloadFunctor> functor = RipDownloadFunctor::Create(
      view, GetAppParams(), Strong<Rip>(site.GetFailures()), std::move(info));
  if (!functor) return false;
  Strong<RipDownloadState> state(new (std::nothrow) RipDownloadState(functor));
  if (!state) return false;
  // The step is made the child before Start, so it stays in the container even when Start answers
  // false.
  site.SetChild(state.Get());
  return functor->Start(nullptr);
}
