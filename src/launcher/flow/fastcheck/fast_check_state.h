#pragma once
// The quick-check step: a leaf in the root's top slot, built by page command 40. It takes no
// command; it stays until the page's next top step replaces it.

#include "launcher/flow/core/state.h"
#include "launcher/flow/fastcheck/fast_check_functor.h"

class MainState;

class FastCheckState final : public LeafState<FastCheckFunctor> {
 public:
  explicit FastCheckState(Strong<FastCheckFunctor> functor) : LeafState(std::move(functor)) {}

 protected:
  ~FastCheckState() override = default;
};

// Replaces the top step with the quick check and runs it; the answer is the run's. Without an
// installed game the top slot stays empty, the answer is false and the page hears nothing.
bool BuildFastCheck(MainState& root, int id, const wchar_t* arg);
