#include "launcher/flow/launcherupdate/install/launcher_update_state.h"

#include <new>

#include "launcher/flow/main/main_state.h"
#include "launcher/flow/main/page_commands.h"

namespace {

const StepBuilders<MainState>::Registration kBuilder(PageCommand::kLauncherUpdate,
                                                     &BuildLauncherUpdate);

}  // namespace

bool BuildLauncherUpdate(MainState& root, int id, const wchar_t* arg) {
  root.SetSlot(MainState::kTopSlot, nullptr);
  Strong<LauncherUpdateView> view(new (std::nothrow) LauncherUpdateView(root.GetWindow()));
  if (!view) return false;
  Strong<LauncherUpdateFunctor> functor(new (std::nothrow) LauncherUpdateFunctor(view));
  if (!functor) return false;
  Strong<LauncherUpdateState> state(new (std::nothrow) LauncherUpdateState(functor));
  if (!state) return false;
  root.SetSlot(MainState::kTopSlot, state.Get());
  return functor->Run(arg);
}
