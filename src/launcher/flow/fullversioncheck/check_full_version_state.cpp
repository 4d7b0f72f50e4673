#include "launcher/flow/fullversioncheck/check_full_version_state.h"

#include <new>

#include "launcher/flow/main/containers.h"
#include "launcher/flow/main/page_commands.h"

namespace {

// The container has already cleared the minimum-check flag for this command.
bool BuildCheckFullVersion(VersionUpdateState& site, int id, const wchar_t* arg) {
  site.SetChild(nullptr);
  Strong<CheckFullVersionView> view(new (std::nothrow) CheckFullVersionView(site.GetWindow()));
  if (!view) return false;
  AppParams* params = GetAppParams();
  Strong<Game::IGameVersion> game = params ? params->GetGame() : nullptr;
  if (!game) return false;
  Strong<CheckFullVersionFunctor> functor(
      new (std::nothrow) CheckFullVersionFunctor(view, params, std::move(game)));
  if (!functor) return false;
  Strong<CheckFullVersionState> state(new (std::nothrow) CheckFullVersionState(functor));
  if (!state) return false;
  site.SetChild(state.Get());
  return functor->Run();
}

const StepBuilders<VersionUpdateState>::Registration kBuilder(PageCommand::kCheckFullVersion,
                                                              &BuildCheckFullVersion);

}  // namespace
