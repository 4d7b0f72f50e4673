#pragma once
// The full-check step (commands 50, 501, 502 in the repair container). The page's exit (1002)
// cancels the check and drops the step's functor, so nothing more reaches the page, and is
// still offered on.

#include "launcher/flow/core/state.h"
#include "launcher/flow/fullcheck/full_check_functor.h"
#include "launcher/flow/main/containers.h"

class FullCheckState final : public LeafState<FullCheckFunctor> {
 public:
  explicit FullCheckState(Strong<FullCheckFunctor> functor)
      : LeafState(std::move(functor), StateId::kFullCheck) {}

  bool HandleCommand(int id, const wchar_t* arg) override;

 private:
  ~FullCheckState() override = default;
};

// The failures that the full check found in `state` (a full check's state) keeps for the
// repair; null for any other state and whenever GetFailures is null.
Rip* FailuresOf(IState* state);

bool BuildFullCheck(VersionRepairState& site, int id, const wchar_t* arg);
