#pragma once
// The patch application step in the update container: command 3000 applies what the patch
// download fetched, command 3001 a patch set the player picks on disk (manual_patch.h).

#include "launcher/flow/core/state.h"
#include "launcher/flow/main/containers.h"
#include "launcher/flow/patchapply/patches_apply_functor.h"

class PatchesApplyState final : public LeafState<PatchesApplyFunctor> {
 public:
  explicit PatchesApplyState(Strong<PatchesApplyFunctor> functor) : LeafState(std::move(functor)) {}

 protected:
  ~PatchesApplyState() override = default;
};

// Releases the container's child, then makes the step for `list` its child and runs it; the
// answer is the run's. Without a list (or when the step cannot be made) false, and the
// container is left without a child.
bool BuildPatchesApply(VersionUpdateState& site, Strong<CumulativePatch> list);

// Command 3000: the set of the patch download standing in the container; false when there is
// none or it has not finished every torrent.
bool BuildPatchesApplyFromDownload(VersionUpdateState& site, int id, const wchar_t* arg);
