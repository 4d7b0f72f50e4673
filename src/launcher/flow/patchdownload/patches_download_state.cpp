/*
 * Builds the patch download step for two containers under the same command. The update container
 * takes the patch list from the running or last kept patch request and clears its child first. The
 * game container takes it from its secondary child. Both go through BuildPatchesDownloadStep, and
 * differ only in where the state is placed and whether an old full download is deleted.
 */
#include "launcher/flow/patchdownload/patches_download_state.h"

#include <new>

#include "basic/path_util.h"
#include "basic/settings.h"
#include "basic/str_proc.h"
#include "basic/tree_delete.h"
#include "launcher/flow/core/flow_flags.h"
#include "launcher/flow/main/page_commands.h"
#include "launcher/flow/patchrequest/patches_request_state.h"
#include "launcher/params/app_params.h"

namespace {

const StepBuilders<VersionUpdateState>::Registration kUpdateBuilder(PageCommand::kPatchesDownload,
                                                                    &BuildPatchesDownload);
const StepBuilders<GameState>::Registration kGameBuilder(PageCommand::kPatchesDownload,
                                                         &BuildFuturePatchesDownload);

// A full download of an earlier attempt is of no use to the patches.
void RemoveFullFolder(const AppParams& params) {
  nstl::string folder;
  StrProc::WideToUtf8(&folder, PathUtil::JoinWithSlashes(params.patchesDir, L"Full/"));
  PathUtil::DeleteTree(folder.c_str());
}

// `site` must be a SingleState here and a GameState in PlaceSecondary; neither cast is checked.
void PlaceChild(void* site, IState* state) { static_cast<SingleState*>(site)->SetChild(state); }

void PlaceSecondary(void* site, IState* state) {
  static_cast<GameState*>(site)->SetSecondaryChild(state);
}

}  // namespace

PatchInfos* PatchListOf(IState* state) {
  // Null for any state that is not a patch request.
  PatchesRequestState* request = AsPatchesRequest(state);
  return request ? request->GetPatches() : nullptr;
}

bool BuildPatchesDownloadStep(IMainWindow* window, Strong<PatchInfos> patches, bool fullUpdates,
                              bool dropFullImage, void (*place)(void* site, IState* state),
                              void* site) {
  AppParams* params = GetAppParams();
  Strong<PatchesDownloadView> view(new (std::nothrow) PatchesDownloadView(window));
  if (!patches || !view || !params) return false;
  Strong<PatchesDownloadFunctor> functor =
      PatchesDownloadFunctor::Create(view, Strong<AppParams>(params), patches);
  if (!functor) return false;
  // Deleted only after the functor exists, so a failed build leaves an earlier full download in
  // place.
  if (dropFullImage) RemoveFullFolder(*params);
  Strong<PatchesDownloadState> state(new (std::nothrow) PatchesDownloadState(functor));
  if (!state) return false;
  // Placed before Start; a failed start still leaves the step in place, so its first tick can
  // report the error.
  place(site, state.Get());
  return functor->Start(fullUpdates);
}

bool BuildPatchesDownload(VersionUpdateState& site, int id, const wchar_t* arg) {
  Strong<PatchInfos> patches;
  if (IState* request = site.FindState(StateId::kPatchesRequest)) {
    patches = PatchListOf(request);
  } else if (IState* kept = site.GetLastRequest()) {
    patches = PatchListOf(kept);
    site.SetLastRequest(nullptr);
  }
  AppParams* params = GetAppParams();
  // Outside settings mode updates are always full. Inside it, they are full only with a
  // check-full-version state and a confirmed full version.
  bool fullUpdates =
      !*GetSettingsModeFlag() || (site.FindState(StateId::kCheckFullVersion) && params &&
                                  params->fullVersionConfirmed->Value().AsBool());
  // The list is already held in `patches`, so releasing the child cannot free it.
  site.SetChild(nullptr);
  return BuildPatchesDownloadStep(site.GetWindow(), patches, fullUpdates, /*dropFullImage=*/true,
                                  &PlaceChild, &site);
}

bool BuildFuturePatchesDownload(GameState& site, int id, const wchar_t* arg) {
  Strong<PatchInfos> patches(PatchListOf(site.GetSecondaryChild()));
  site.SetSecondaryChild(nullptr);
  bool fullUpdates = *GetSettingsModeFlag() ? Settings::fullUpdates.Get() : true;
  // The game step downloads and installs a full image of its own beside this download.
  return BuildPatchesDownloadStep(site.GetWindow(), patches, fullUpdates,
                                  /*dropFullImage=*/false, &PlaceSecondary, &site);
}
