#pragma once
// The launcher's install step: a leaf in the root's top slot, built and run by command 25.

#include "launcher/flow/core/state.h"
#include "launcher/flow/launcherupdate/install/launcher_update_functor.h"

class MainState;

class LauncherUpdateState final : public LeafState<LauncherUpdateFunctor> {
 public:
  explicit LauncherUpdateState(Strong<LauncherUpdateFunctor> functor)
      : LeafState(std::move(functor)) {}

 private:
  ~LauncherUpdateState() override = default;
};

// Replaces the top step with the install step and runs it.
bool BuildLauncherUpdate(MainState& root, int id, const wchar_t* arg);
