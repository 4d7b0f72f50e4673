#include "launcher/flow/locale/locale_state.h"

#include <new>

#include "launcher/flow/main/main_state.h"
#include "launcher/flow/main/page_commands.h"

bool LocaleState::HandleCommand(int id, const wchar_t* arg) {
  if (id != PageCommand::kLocaleSave) return false;
  ILocaleFunctor* functor = GetFunctor();
  return functor && functor->Save(arg);
}

namespace {

bool BuildLocale(MainState& root, int id, const wchar_t* arg) {
  root.SetSlot(MainState::kLocaleSlot, nullptr);
  Strong<ILocaleView> view(new (std::nothrow) LocaleView(root.GetWindow()));
  if (!view) return false;
  Strong<ILocaleFunctor> functor(new (std::nothrow) LocaleFunctor(view));
  if (!functor) return false;
  Strong<LocaleState> state(new (std::nothrow) LocaleState(functor));
  if (!state) return false;
  root.SetSlot(MainState::kLocaleSlot, state.Get());
  return functor->Load();
}

const StepBuilders<MainState>::Registration kLocaleLoad(PageCommand::kLocaleLoad, &BuildLocale);

}  // namespace
