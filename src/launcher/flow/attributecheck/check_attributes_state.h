#pragma once
// The attribute check step, built by command 45 in the update container. The page's exit
// (1002) stops its worker and drops the step's functor, so nothing more reaches the page, and
// is still offered on.

#include "launcher/flow/attributecheck/check_attributes_functor.h"
#include "launcher/flow/core/state.h"

class CheckAttributesState final : public LeafState<CheckAttributesFunctor> {
 public:
  explicit CheckAttributesState(Strong<CheckAttributesFunctor> functor)
      : LeafState(std::move(functor)) {}

  bool HandleCommand(int id, const wchar_t* arg) override;

 private:
  ~CheckAttributesState() override = default;
};
