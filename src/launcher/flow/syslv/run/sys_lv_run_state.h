#pragma once
// The leaf of both process steps of the portal client (its run and its installer's run): it
// owns the functor and takes no command.

#include "launcher/flow/core/run_functor.h"
#include "launcher/flow/core/state.h"

namespace SysLVRun {

class SysLVRunState final : public LeafState<Running::RunFunctorBase> {
 public:
  explicit SysLVRunState(Strong<Running::RunFunctorBase> functor) : LeafState(std::move(functor)) {}

 private:
  ~SysLVRunState() override = default;
};

}  // namespace SysLVRun
