/*
 * Registers the patch application builder for the update container and builds the step from a
 * given list or from the finished download's list.
 */
#include "launcher/flow/patchapply/patches_apply_state.h"

#include "launcher/flow/main/page_commands.h"
#include "launcher/flow/patchdownload/patches_download_state.h"

namespace {

const StepBuilders<VersionUpdateState>::Registration kBuilder(PageCommand::kPatchesApply,
                                                              &BuildPatchesApplyFromDownload);

}  // namespace

bool BuildPatchesApply(VersionUpdateState& site, Strong<CumulativePatch> list) {
  site.SetChild(nullptr);
  Strong<IPatchesApplyView> view = CreatePatchesApplyView(site.GetWindow());
  if (!list || !view) return false;
  Strong<PatchesApplyFunctor> functor =
      CreatePatchesApplyFunctor(view.Get(), GetAppParams(), list.Get());
  if (!functor) return false;
  // The state becomes the child before Run, since a successful run ends the window and releases
  // the flow.
  Strong<PatchesApplyState> state(new PatchesApplyState(functor));
  site.SetChild(state.Get());
  return functor->Run();
}

bool BuildPatchesApplyFromDownload(VersionUpdateState& site, int, const wchar_t*) {
  // Held here: releasing the download step frees the functor that owns the set.
  Strong<CumulativePatch> list;
  IState* found = site.FindState(StateId::kPatchesDownload);
  if (auto* download = dynamic_cast<PatchesDownloadState*>(found)) {
    // GetPatchInfos stays null until every torrent has finished, so an unfinished download yields
    // a null list and false.
    if (PatchesDownloadFunctor* functor = download->GetFunctor()) list = functor->GetPatchInfos();
  }
  return BuildPatchesApply(site, list);
}
