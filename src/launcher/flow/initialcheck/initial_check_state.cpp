#include "launcher/flow/initialcheck/initial_check_state.h"

#include "launcher/flow/main/containers.h"
#include "launcher/flow/main/page_commands.h"

namespace {

// Null without a launcher configuration; without game content the page hears that the game
// needs a repair, and no step is made.
Strong<InitialCheckFunctor> MakeFunctor(Strong<InitialCheckView> view, AppParams* params) {
  if (!params || params->launcherConfig.empty()) return nullptr;
  Strong<Game::IGameVersion> game = params->GetGame();
  if (!game) {
    view->OnNeedRepair();
    return nullptr;
  }
  return Strong<InitialCheckFunctor>(new InitialCheckFunctor(view, params, std::move(game)));
}

bool BuildInitialCheck(VersionUpdateState& site, int id, const wchar_t* arg) {
  site.SetChild(nullptr);
  Strong<InitialCheckView> view(new InitialCheckView(site.GetWindow()));
  Strong<InitialCheckFunctor> functor = MakeFunctor(view, GetAppParams());
  if (!functor) return false;
  Strong<InitialCheckState> state(new InitialCheckState(functor));
  site.SetChild(state.Get());
  return functor->Run();
}

const StepBuilders<VersionUpdateState>::Registration kBuilder(PageCommand::kInitialCheck,
                                                              &BuildInitialCheck);

}  // namespace
