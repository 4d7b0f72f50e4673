/*
 * Registers the builder for the override page command. The builder makes a view, a functor with an
 * update-server client, and a leaf state in the root's top slot, then starts the request.
 */
#include "launcher/flow/globaloverride/global_override_state.h"

#include "launcher/flow/main/main_state.h"
#include "launcher/flow/main/page_commands.h"
#include "launcher/params/app_params.h"
#include "launcher/params/string_table.h"
#include "launcher/transfer/servers/http_global_override_client.h"

namespace GOverride {

namespace {

constexpr uint32_t kDocumentNameId = 174;

const StepBuilders<MainState>::Registration kBuilder(PageCommand::kOverrideProcess,
                                                     &BuildGlobalOverride);

}  // namespace

bool BuildGlobalOverride(MainState& root, int id, const wchar_t* arg) {
  // The previous top step is cleared before anything can fail, so a missing AppParams leaves the
  // slot empty rather than still holding the old step.
  root.SetSlot(MainState::kTopSlot, nullptr);
  AppParams* params = GetAppParams();
  if (!params) return false;
  Strong<GlobalOverrideView> view(new GlobalOverrideView(root.GetWindow()));
  Strong<GlobalOverrideFunctor> functor(new GlobalOverrideFunctor(
      GOverrideServer::CreateHttpGlobalOverrideClient(params->server), view));
  Strong<GlobalOverrideState> state(new GlobalOverrideState(functor));
  root.SetSlot(MainState::kTopSlot, state.Get());
  return functor->Run(LoadResString(kDocumentNameId).c_str());
}

}  // namespace GOverride
