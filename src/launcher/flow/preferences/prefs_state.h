#pragma once
// The settings step: built in the root's preferences slot by command 20, it takes the reset
// (201), apply (202) and download-in-background (5000) commands.

#include "launcher/flow/core/state.h"
#include "launcher/flow/preferences/prefs_functor.h"

class PrefsState final : public LeafState<IPrefsFunctor> {
 public:
  explicit PrefsState(Strong<IPrefsFunctor> functor) : LeafState(std::move(functor)) {}
  bool HandleCommand(int id, const wchar_t* arg) override;

 private:
  ~PrefsState() override = default;
};
