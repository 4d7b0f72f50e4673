/*
 * Adds the full-check step to the repair container. One builder serves three page commands. The
 * step's state lets its functor go on the page's exit, and FailuresOf reads what the finished
 * check kept for the repair.
 */
#include "launcher/flow/fullcheck/full_check_state.h"

#include <new>

#include "launcher/flow/main/page_commands.h"

namespace {

// All three commands build the same step; the minimum mode comes from the flags that Run reads,
// not from the command id.
const StepBuilders<VersionRepairState>::Registration kFull(PageCommand::kFullCheckRun,
                                                           &BuildFullCheck);
const StepBuilders<VersionRepairState>::Registration kProgressive(
    PageCommand::kProgressiveFullCheckRun, &BuildFullCheck);
const StepBuilders<VersionRepairState>::Registration kMinimum(
    PageCommand::kProgressiveMinimumCheckRun, &BuildFullCheck);

}  // namespace

bool FullCheckState::HandleCommand(int id, const wchar_t* arg) {
  if (id != PageCommand::kPageExit) return false;
  // Releasing the functor releases its worker, which stops and joins its thread.
  ReleaseFunctor();
  return false;
}

Rip* FailuresOf(IState* state) {
  // The cast gives null for any other kind of state, and for a null `state`.
  auto* check = dynamic_cast<FullCheckState*>(state);
  FullCheckFunctor* functor = check ? check->GetFunctor() : nullptr;
  return functor ? functor->GetFailures() : nullptr;
}

bool BuildFullCheck(VersionRepairState& site, int id, const wchar_t* arg) {
  // The old step goes first: its worker and its timer stop before ours start.
  site.SetChild(nullptr);
  // Each nothrow allocation gives null instead of throwing, so a failure answers false and leaves
  // the child empty, as the clear above left it.
  Strong<FullCheckView> view(new (std::nothrow) FullCheckView(site.GetWindow()));
  if (!view) return false;
  Strong<FullCheckFunctor> functor = CreateFullCheckFunctor(view, GetAppParams());
  if (!functor) return false;
  Strong<FullCheckState> state(new (std::nothrow) FullCheckState(functor));
  if (!state) return false;
  // The state is in place before Run, so a run that cannot start still leaves this step as the
  // child after the page has heard "FullCheck.OnFail".
  site.SetChild(state.Get());
  return functor->Run();
}
