/*
 * Builds the repair-download leaf for two hosts: the repair container, where a registered builder
 * downloads the container's failures using the repair request's answer, and the game step, which
 * is handed its request and download builders during static initialisation. Both builders take the
 * answer before clearing the child, place the new leaf as the child and start its functor.
 * RipResultOf reads the finished patch back from such a leaf.
 */
#include "launcher/flow/ripdownload/rip_download_state.h"

#include "launcher/flow/core/repair_mark.h"
#include "launcher/flow/gamestart/full_install.h"
#include "launcher/flow/main/page_commands.h"
#include "launcher/flow/riprequest/rip_request_state.h"

namespace {

const StepBuilders<VersionRepairState>::Registration kBuilder(PageCommand::kRipDownload,
                                                              &BuildRipDownload);

// The game step's full-image install reuses the repair's request and download.
const bool kGameRepairSteps = [] {
  // Runs once during static initialisation; the bool exists only so that the lambda has something
  // to initialise.
  GameStart::SetRepairSteps(&BuildGameRipRequest, &BuildGameRipDownload);
  return true;
}();

}  // namespace

RipPatch* RipResultOf(IState* state) {
  auto* download = dynamic_cast<RipDownloadState*>(state);
  RipDownloadFunctor* functor = download ? download->GetFunctor() : nullptr;
  return functor ? functor->GetResult() : nullptr;
}

bool BuildGameRipDownload(GameState& site, Rip* list, IState* request,
                          const nstl::wstring& subfolder, nstl::wstring* imageFolder) {
  // Held in a strong reference before the child is cleared, so the answer stays alive even if
  // `request` is the child being dropped.
  Strong<RipPatchInfo> info(RipAnswerOf(request));
  site.SetChild(nullptr);
  Strong<RipDownloadView> view(new RipDownloadView(site.GetWindow()));
  Strong<RipDownloadFunctor> functor = RipDownloadFunctor::Create(
      view, GetAppParams(), Strong<Rip>(list), std::move(info), subfolder.c_str());
  if (!functor) return false;
  Strong<RipDownloadState> state(new RipDownloadState(functor));
  site.SetChild(state.Get());
  const bool started = functor->Start(nullptr);
  // Filled whether or not the start succeeded.
  if (imageFolder) *imageFolder = functor->ImageFolder();
  return started;
}

bool BuildRipDownload(VersionRepairState& site, int id, const wchar_t* arg) {
  Strong<RipPatchInfo> info(RipAnswerOf(site.FindState(StateId::kRipRequest)));
  site.SetChild(nullptr);
  Strong<RipDownloadView> view(new RipDownloadView(site.GetWindow()));
  Strong<RipDownloadFunctor> functor = RipDownloadFunctor::Create(
      view, GetAppParams(), Strong<Rip>(site.GetFailures()), std::move(info));
  if (!functor) return false;
  Strong<RipDownloadState> state(new RipDownloadState(functor));
  site.SetChild(state.Get());
  // From here until the repair reports, the damage the check found may be only partly
  // mended; a start that finds the mark asks for every file to be checked.
  RepairMark::Set(GetAppParams()->patchesDir);
  return functor->Start(nullptr);
}
