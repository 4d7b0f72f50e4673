/*
 * Registers the builder for command 25 on the root. The builder empties the top slot first, so the
 * previous step is released, then puts the new install step there and runs its functor at once;
 * the command's answer is the functor's.
 */
#include "launcher/flow/launcherupdate/install/launcher_update_state.h"

#include "launcher/flow/main/main_state.h"
#include "launcher/flow/main/page_commands.h"

namespace {

const StepBuilders<MainState>::Registration kBuilder(PageCommand::kLauncherUpdate,
                                                     &BuildLauncherUpdate);

}  // namespace

bool BuildLauncherUpdate(MainState& root, int id, const wchar_t* arg) {
  root.SetSlot(MainState::kTopSlot, nullptr);
  Strong<LauncherUpdateView> view(new LauncherUpdateView(root.GetWindow()));
  Strong<LauncherUpdateFunctor> functor(new LauncherUpdateFunctor(view));
  Strong<LauncherUpdateState> state(new LauncherUpdateState(functor));
  root.SetSlot(MainState::kTopSlot, state.Get());
  return functor->Run(arg);
}
