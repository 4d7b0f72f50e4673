#pragma once
// Stand-ins for the steps that later parts of the flow build, so the dispatch can be tested on
// its own: a leaf state with a functor that counts, a check step that takes command 1002, a
// game functor, and a scoped builder registration.

#include <atomic>

#include "launcher/flow/core/state.h"
#include "launcher/flow/main/game_state.h"

namespace FlowTest {

// Registers `builder` for `id` in the table of `Site` for its lifetime.
template <class Site>
class ScopedBuilder {
 public:
  ScopedBuilder(int id, typename StepBuilders<Site>::Builder builder)
      : id_(id), previous_(StepBuilders<Site>::Set(id, builder)) {}
  ~ScopedBuilder() { StepBuilders<Site>::Set(id_, previous_); }
  ScopedBuilder(const ScopedBuilder&) = delete;
  ScopedBuilder& operator=(const ScopedBuilder&) = delete;

 private:
  int id_;
  typename StepBuilders<Site>::Builder previous_;
};

struct StubFunctor : RefCounter {
  int runs = 0;
};

// A leaf state with a fixed id that takes no commands.
class StubState : public LeafState<StubFunctor> {
 public:
  explicit StubState(int stateId) : LeafState(Strong<StubFunctor>(new StubFunctor), stateId) {}
};

// A worker's functor: the stop flag is what the worker would poll.
struct CheckStubFunctor : RefCounter {
  explicit CheckStubFunctor(std::atomic<bool>* flag) : stop(flag) {}
  ~CheckStubFunctor() override { *stop = true; }
  std::atomic<bool>* stop;
};

// Takes 1002 as the attribute and full checks do: stops the worker, releases the functor and
// still answers false so the offer goes on.
class CheckStubState : public LeafState<CheckStubFunctor> {
 public:
  CheckStubState(std::atomic<bool>* stop, int stateId)
      : LeafState(Strong<CheckStubFunctor>(new CheckStubFunctor(stop)), stateId) {}
  bool HandleCommand(int id, const wchar_t* arg) override {
    if (id != 1002) return false;
    if (CheckStubFunctor* functor = GetFunctor()) functor->stop->store(true);
    ReleaseFunctor();
    return false;
  }
};

class StubGameFunctor : public IGameFunctor {
 public:
  bool RunAutoUpdate() override { return ++autoUpdates, true; }
  void MarkLauncherUpdate() override { ++launcherUpdates; }
  bool RequestEpayCheck() override { return ++epayChecks, true; }
  bool Start(const nstl::wstring&, const nstl::wstring&, const nstl::wstring&) override {
    return false;
  }
  int autoUpdates = 0;
  int launcherUpdates = 0;
  int epayChecks = 0;
};

}  // namespace FlowTest
