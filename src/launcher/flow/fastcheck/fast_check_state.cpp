#include "launcher/flow/fastcheck/fast_check_state.h"

#include "launcher/flow/main/main_state.h"
#include "launcher/flow/main/page_commands.h"

namespace {

const StepBuilders<MainState>::Registration kBuilder(PageCommand::kFastCheckRun, &BuildFastCheck);

}  // namespace

bool BuildFastCheck(MainState& root, int id, const wchar_t* arg) {
  // The old step goes first: its worker and its timer (the same id) stop before ours start.
  root.SetSlot(MainState::kTopSlot, nullptr);
  Strong<FastCheckFunctor> functor = CreateFastCheckFunctor(CreateFastCheckView(root.GetWindow()));
  if (!functor) return false;
  Strong<FastCheckState> state(new FastCheckState(functor));
  root.SetSlot(MainState::kTopSlot, state.Get());
  return functor->Run();
}
