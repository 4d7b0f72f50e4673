#pragma once
// The full-version check step (id 355), built by command 500 in the update container.

#include "launcher/flow/core/state.h"
#include "launcher/flow/fullversioncheck/check_full_version_functor.h"

class CheckFullVersionState final : public LeafState<CheckFullVersionFunctor> {
 public:
  explicit CheckFullVersionState(Strong<CheckFullVersionFunctor> functor)
      : LeafState(std::move(functor), StateId::kCheckFullVersion) {}

 private:
  ~CheckFullVersionState() override = default;
};
