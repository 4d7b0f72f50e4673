/*
 * Registers the builder that turns command kCheckFullVersion on the update container into the
 * full-version check step: a view on the container's window, a functor over the app's game, and a
 * leaf state holding that functor as the container's child.
 */
#include "launcher/flow/fullversioncheck/check_full_version_state.h"

#include "launcher/flow/main/containers.h"
#include "launcher/flow/main/page_commands.h"

namespace {

// The container has already cleared the minimum-check flag for this command.
bool BuildCheckFullVersion(VersionUpdateState& site, int id, const wchar_t* arg) {
  // The old child goes first, so a build that fails leaves no child.
  site.SetChild(nullptr);
  Strong<CheckFullVersionView> view(new CheckFullVersionView(site.GetWindow()));
  AppParams* params = GetAppParams();
  Strong<Game::IGameVersion> game = params ? params->GetGame() : nullptr;
  if (!game) return false;
  Strong<CheckFullVersionFunctor> functor(
      new CheckFullVersionFunctor(view, params, std::move(game)));
  Strong<CheckFullVersionState> state(new CheckFullVersionState(functor));
  // The state is installed before Run, and it stays even when Run answers false.
  site.SetChild(state.Get());
  return functor->Run();
}

const StepBuilders<VersionUpdateState>::Registration kBuilder(PageCommand::kCheckFullVersion,
                                                              &BuildCheckFullVersion);

}  // namespace
