#pragma once
// The patch download step (command 300): in the update container after a patch request, and
// in the game container for the coming update while the game runs.

#include "launcher/flow/core/state.h"
#include "launcher/flow/main/containers.h"
#include "launcher/flow/main/game_state.h"
#include "launcher/flow/patchdownload/patches_download_functor.h"

class PatchesDownloadState final : public LeafState<PatchesDownloadFunctor> {
 public:
  explicit PatchesDownloadState(Strong<PatchesDownloadFunctor> functor)
      : LeafState(std::move(functor), StateId::kPatchesDownload) {}

 protected:
  ~PatchesDownloadState() override = default;
};

// The patches that `state` (a patch request's state) holds; null when it holds none.
PatchInfos* PatchListOf(IState* state);

// Makes the view, the functor and the state; the state becomes `*slot`'s content through
// `place`, then the functor starts with `fullUpdates`. With `dropFullImage` the folder "Full/"
// of the patches folder goes first, once the functor is made. False without patches or when
// the functor cannot be made (nothing is placed or removed then).
bool BuildPatchesDownloadStep(IMainWindow* window, Strong<PatchInfos> patches, bool fullUpdates,
                              bool dropFullImage, void (*place)(void* site, IState* state),
                              void* site);

// Command 300 of the update container: the download of the patches that the last patch
// request found.
bool BuildPatchesDownload(VersionUpdateState& site, int id, const wchar_t* arg);
// Command 300 of the game container: the download of the coming update.
bool BuildFuturePatchesDownload(GameState& site, int id, const wchar_t* arg);
