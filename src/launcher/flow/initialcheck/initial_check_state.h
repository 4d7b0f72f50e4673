#pragma once
// The initial check step (id 789), built by command 80 in the update container.

#include "launcher/flow/core/state.h"
#include "launcher/flow/initialcheck/initial_check_functor.h"

class InitialCheckState final : public LeafState<InitialCheckFunctor> {
 public:
  explicit InitialCheckState(Strong<InitialCheckFunctor> functor)
      : LeafState(std::move(functor), StateId::kInitialCheck) {}

 private:
  ~InitialCheckState() override = default;
};
