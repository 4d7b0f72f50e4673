#pragma once
// The locale step: built in the root's locale slot by command 10, it takes command 100.

#include "launcher/flow/core/state.h"
#include "launcher/flow/locale/locale_functor.h"

class LocaleState final : public LeafState<ILocaleFunctor> {
 public:
  explicit LocaleState(Strong<ILocaleFunctor> functor) : LeafState(std::move(functor)) {}
  bool HandleCommand(int id, const wchar_t* arg) override;

 private:
  ~LocaleState() override = default;
};
