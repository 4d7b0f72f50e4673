/*
 * Builds the patch request step from the page's commands, and lets other code find that step and
 * set up a patch server client. Two builders are registered. The one under the version-update
 * container also records the step as the last request; the one under the game container serves a
 * future update. Both go through MakePatchesRequest, which wires view, client and functor into a
 * state, and then run the functor, whose result becomes the command's result.
 */
#include "launcher/flow/patchrequest/patches_request_state.h"

#include <new>

#include "basic/str_proc.h"
#include "launcher/flow/core/flow_flags.h"
#include "launcher/flow/main/containers.h"
#include "launcher/flow/main/game_state.h"
#include "launcher/flow/main/page_commands.h"

namespace {

// A separator is added only when the narrowed root lacks one: "game" gives "game/Personal",
// "game/" gives "game/Personal", and an empty root gives "Personal".
nstl::string PersonalFolder(const nstl::wstring& gameRoot) {
  nstl::string folder = StrProc::Narrow(gameRoot);
  if (!folder.empty() && folder[folder.size() - 1] != '/' && folder[folder.size() - 1] != '\\') {
    folder += '/';
  }
  return folder + "Personal";
}

bool BuildPatchesRequest(VersionUpdateState& site, int id, const wchar_t* arg) {
  // The old child is released before the new step is made, so the two never exist side by side as
  // children.
  site.SetChild(nullptr);
  Strong<PatchesRequestState> state = MakePatchesRequest(site.GetWindow());
  if (!state) return false;
  site.SetChild(state.Get());
  // The last request is where the download step later reads the patches from.
  site.SetLastRequest(state.Get());
  // The state is attached before Run, so a run that fails still leaves it as child and last
  // request.
  return state->GetFunctor()->Run();
}

bool BuildFuturePatchesRequest(GameState& site, int id, const wchar_t* arg) {
  // The request running under the game step goes before the next one is made: both would
  // tick on the same timer id.
  site.SetSecondaryChild(nullptr);
  *GetFutureUpdateFlag() = 1;
  if (IMainWindow* window = site.GetWindow()) {
    window->GetScript().CallScript(L"Global.OnFutureUpdateState");
  }
  Strong<PatchesRequestState> state = MakePatchesRequest(site.GetWindow());
  if (!state) return false;
  site.SetSecondaryChild(state.Get());
  return state->GetFunctor()->Run();
}

// These static objects tie each command to its builder during static initialisation.
const StepBuilders<VersionUpdateState>::Registration kRequest(PageCommand::kPatchesRequest,
                                                              &BuildPatchesRequest);
const StepBuilders<GameState>::Registration kFutureRequest(PageCommand::kPatchesRequestFuture,
                                                           &BuildFuturePatchesRequest);

}  // namespace

PatchesRequestState* AsPatchesRequest(IState* state) {
  // The id is checked first, so dynamic_cast only runs on states that report the request id; a
  // null state gives null.
  if (!state || state->GetStateId() != StateId::kPatchesRequest) return nullptr;
  return dynamic_cast<PatchesRequestState*>(state);
}

PatchServerContext MakePatchServerContext(const AppParams& params) {
  PatchServerContext context;
  // The context holds pointers to the process-wide flags and strings, so the client reads and
  // writes the same values the flow does.
  context.owner = FlowFlags::Current();
  context.futureUpdate = GetFutureUpdateFlag();
  context.futurePatchKnown = GetFuturePatchKnownFlag();
  context.prepatchVersion = GetPrepatchVersionString();
  context.currentVersion = GetCurrentVersionString();
  context.localeFlag = &GetLocaleData()->flag;
  context.localeUrl = &GetLocaleData()->text;
  context.compare = &CompareVersions;
  context.personalFolder = PersonalFolder(params.gameRoot);
  return context;
}

Strong<PatchesRequestState> MakePatchesRequest(IMainWindow* window) {
  AppParams* params = GetAppParams();
  // Missing parameters, an empty launcher configuration or a missing game give null before
  // anything is made.
  if (!params || params->launcherConfig.empty()) return nullptr;
  Strong<Game::IGameVersion> game = params->GetGame();
  if (!game) return nullptr;
  Strong<PatchesRequestView> view(new (std::nothrow) PatchesRequestView(window));
  if (!view) return nullptr;
  const nstl::wstring& installed = game->GetVersion();
  // The client is not checked here: a null client leaves the functor unsubscribed and its Run
  // returning false.
  Strong<IPatchServer> client =
      CreatePatchServer(params->server, installed, MakePatchServerContext(*params));
  Strong<PatchesRequestFunctor> functor(new (std::nothrow)
                                            PatchesRequestFunctor(view, client, installed));
  if (!functor) return nullptr;
  return Strong<PatchesRequestState>(new (std::nothrow) PatchesRequestState(functor));
}
