#pragma once
// The settings override step: a leaf in the root's top slot, built by page command 1010.

#include "launcher/flow/core/state.h"
#include "launcher/flow/globaloverride/global_override_functor.h"

class MainState;

namespace GOverride {

class GlobalOverrideState final : public LeafState<GlobalOverrideFunctor> {
 public:
  explicit GlobalOverrideState(Strong<GlobalOverrideFunctor> functor)
      : LeafState(std::move(functor)) {}

 protected:
  ~GlobalOverrideState() override = default;
};

// Replaces the top step with the override step and requests "GlobalCFG.xdb" (string 174) from
// the update server; the answer is the request's start.
bool BuildGlobalOverride(MainState& root, int id, const wchar_t* arg);

}  // namespace GOverride
