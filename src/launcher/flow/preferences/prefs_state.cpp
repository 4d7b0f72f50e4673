/*
 * Handles the settings page's commands for the preferences step, and registers the builder that
 * puts this step into the main state's preferences slot. HandleCommand passes reset, apply and the
 * background-download switch to the functor. The builder makes the view, functor and state, then
 * loads the page.
 */
#include "launcher/flow/preferences/prefs_state.h"

#include <cwchar>

#include "basic/str_proc.h"
#include "launcher/flow/main/main_state.h"
#include "launcher/flow/main/page_commands.h"
#include "nstl/diag.h"

bool PrefsState::HandleCommand(int id, const wchar_t* arg) {
  IPrefsFunctor* functor = GetFunctor();
  if (!functor) return false;
  switch (id) {
    case PageCommand::kPrefsReset:
      functor->Reset();
      return true;
    case PageCommand::kPrefsApply: {
      PrefsRecord record;
      // Values that cannot be parsed or are out of range are refused before anything is written,
      // and the command reports false.
      if (!ParsePrefsRecord(arg, &record)) {
        DIAG_WARN("refused the settings page's values");
        return false;
      }
      functor->Apply(record);
      return true;
    }
    case PageCommand::kDownloadFullBackground:
      // Only the exact text "1" turns it on; a null argument or any other text turns it off.
      functor->SetDownloadFullBackground(arg && std::wcscmp(arg, L"1") == 0);
      return true;
    default:
      return false;
  }
}

namespace {

bool BuildPrefs(MainState& root, int id, const wchar_t* arg) {
  // The previous preferences step is released first, so the slot holds only one.
  root.SetSlot(MainState::kPrefsSlot, nullptr);
  Strong<IPrefsView> view(new PrefsView(root.GetWindow()));
  Strong<IPrefsFunctor> functor(new PrefsFunctor(view));
  Strong<PrefsState> state(new PrefsState(functor));
  root.SetSlot(MainState::kPrefsSlot, state.Get());
  nstl::string narrow;
  // A null argument leaves the text empty before ParseBool reads it.
  if (arg) StrProc::WideToMultiByte(&narrow, nstl::wstring(arg));
  // Load returns true on every path, so the command's result is true once the state is built.
  return functor->Load(StrProc::ParseBool(narrow.c_str()));
}

const StepBuilders<MainState>::Registration kPrefsLoad(PageCommand::kPrefsLoad, &BuildPrefs);

}  // namespace
