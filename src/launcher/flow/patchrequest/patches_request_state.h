#pragma once
// The patch request step (id 123). Command 30 builds it in the update container, which keeps
// the last one after its child has moved on; command 31 builds the future-update variant in
// the game container. The download step finds the request there and takes its patches:
//
//   auto* request = AsPatchesRequest(container.GetLastRequest());
//   PatchInfos* patches = request ? request->GetPatches() : nullptr;

#include "launcher/flow/core/state.h"
#include "launcher/flow/patchrequest/patches_request_functor.h"
#include "launcher/params/app_params.h"

class IMainWindow;

class PatchesRequestState final : public LeafState<PatchesRequestFunctor> {
 public:
  explicit PatchesRequestState(Strong<PatchesRequestFunctor> functor)
      : LeafState(std::move(functor), StateId::kPatchesRequest) {}

  // The functor's patches (null before an answer with patches came).
  PatchInfos* GetPatches() const {
    PatchesRequestFunctor* functor = GetFunctor();
    return functor ? functor->GetPatches() : nullptr;
  }
  bool IsOldVersion() const {
    PatchesRequestFunctor* functor = GetFunctor();
    return functor && functor->IsOldVersion();
  }

 private:
  ~PatchesRequestState() override = default;
};

// The state when `state` is a patch request, else null.
PatchesRequestState* AsPatchesRequest(IState* state);

// What a patch server client of the flow reads and leaves behind: the flow's process-wide
// flags and strings, and "Personal" below the game root for the server list.
PatchServerContext MakePatchServerContext(const AppParams& params);

// View, functor (subscribed to a new patch server client for the update server and the
// installed version) and state; null without a view, without game content or without a
// launcher configuration. The state is not run.
Strong<PatchesRequestState> MakePatchesRequest(IMainWindow* window);
