#pragma once
// The repair-request step: command 60 (plain) and command 6 (version file only) in the repair
// container. It takes no command.

#include "launcher/flow/core/state.h"
#include "launcher/flow/main/containers.h"
#include "launcher/flow/main/game_state.h"
#include "launcher/flow/riprequest/rip_request_functor.h"

class RipRequestState final : public LeafState<RipRequestFunctor> {
 public:
  explicit RipRequestState(Strong<RipRequestFunctor> functor)
      : LeafState(std::move(functor), StateId::kRipRequest) {}

 private:
  ~RipRequestState() override = default;
};

// What `state` (a repair request's state) brought; null for any other state or without one.
RipPatchInfo* RipAnswerOf(IState* state);

// Takes the failures of a full check standing in the container, then replaces the child with
// the request and runs it.
bool BuildRipRequest(VersionRepairState& site, int id, const wchar_t* arg);

// The game step's full-image request (command 4001): a plain request into its child, run.
bool BuildGameRipRequest(GameState& site);
