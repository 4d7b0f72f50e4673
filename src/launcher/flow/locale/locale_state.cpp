/*
 * The locale step hands the page's text for command 100 to Save. Its builder releases any old
 * locale step first, then shows the stored language at once through Load.
 */
#include "launcher/flow/locale/locale_state.h"

#include "launcher/flow/main/main_state.h"
#include "launcher/flow/main/page_commands.h"

bool LocaleState::HandleCommand(int id, const wchar_t* arg) {
  // Every other command is declined with false.
  if (id != PageCommand::kLocaleSave) return false;
  ILocaleFunctor* functor = GetFunctor();
  return functor && functor->Save(arg);
}

namespace {

bool BuildLocale(MainState& root, int id, const wchar_t* arg) {
  root.SetSlot(MainState::kLocaleSlot, nullptr);
  Strong<ILocaleView> view(new LocaleView(root.GetWindow()));
  Strong<ILocaleFunctor> functor(new LocaleFunctor(view));
  Strong<LocaleState> state(new LocaleState(functor));
  root.SetSlot(MainState::kLocaleSlot, state.Get());
  return functor->Load();
}

const StepBuilders<MainState>::Registration kLocaleLoad(PageCommand::kLocaleLoad, &BuildLocale);

}  // namespace
