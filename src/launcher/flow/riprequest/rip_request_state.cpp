/*
 * Builds the repair-request leaf for the repair container, under both the plain and the
 * version-only command, and for the game step's full-image install. Each builder clears the site's
 * child, sets a new request leaf in its place and runs it. RipAnswerOf returns a request leaf's
 * answer for the download builders.
 */
#include "launcher/flow/riprequest/rip_request_state.h"

#include "launcher/flow/fullcheck/full_check_state.h"
#include "launcher/flow/main/page_commands.h"

namespace {

const StepBuilders<VersionRepairState>::Registration kPlain(PageCommand::kRipRequest,
                                                            &BuildRipRequest);
// Same builder as the plain command; BuildRipRequest tells the two apart by the command id.
const StepBuilders<VersionRepairState>::Registration kVersionOnly(PageCommand::kRepairGameVersion,
                                                                  &BuildRipRequest);

}  // namespace

RipPatchInfo* RipAnswerOf(IState* state) {
  auto* request = dynamic_cast<RipRequestState*>(state);
  RipRequestFunctor* functor = request ? request->GetFunctor() : nullptr;
  return functor ? functor->GetAnswer() : nullptr;
}

// Always a plain request, and no failures are taken here.
bool BuildGameRipRequest(GameState& site) {
  site.SetChild(nullptr);
  Strong<RipRequestView> view(new RipRequestView(site.GetWindow()));
  Strong<RipRequestFunctor> functor = CreateRipRequestFunctor(view, GetAppParams(), false);
  // On failure the child stays cleared.
  if (!functor) return false;
  Strong<RipRequestState> state(new RipRequestState(functor));
  site.SetChild(state.Get());
  return functor->Run();
}

bool BuildRipRequest(VersionRepairState& site, int id, const wchar_t* arg) {
  // A check that found a damaged launcher file leaves no list: the repair must not run on it.
  if (IState* check = site.FindState(StateId::kFullCheck)) site.SetFailures(FailuresOf(check));
  site.SetChild(nullptr);
  Strong<RipRequestView> view(new RipRequestView(site.GetWindow()));
  Strong<RipRequestFunctor> functor =
      CreateRipRequestFunctor(view, GetAppParams(), id == PageCommand::kRepairGameVersion);
  if (!functor) return false;
  Strong<RipRequestState> state(new RipRequestState(functor));
  site.SetChild(state.Get());
  return functor->Run();
}
