#pragma once
// The repair step (command 6000 in the repair container). It takes the page's answers to the
// locked-file question: 800 retries the file, 8000 gives it up; both count as handled also
// when no question waits.

#include "launcher/flow/core/state.h"
#include "launcher/flow/main/containers.h"
#include "launcher/flow/repair/repair_functor.h"

class RepairState final : public LeafState<RepairFunctor> {
 public:
  explicit RepairState(Strong<RepairFunctor> functor) : LeafState(std::move(functor)) {}

  bool HandleCommand(int id, const wchar_t* arg) override;

 private:
  ~RepairState() override = default;
};

// The repair with the image that the repair download standing in the container finished.
bool BuildRepair(VersionRepairState& site, int id, const wchar_t* arg);
