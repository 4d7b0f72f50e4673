#pragma once
// The flow is a tree of reference-counted states. A page command is offered down the tree; the
// first state that answers true has taken it. Containers hold their children by key
// (MultiState) or hold one child (SingleState); leaf states own one functor.

#include <cstdint>
#include <map>

#include "basic/refcount.h"

// A reference for the duration of a call that may release the object's last other holder.
// An object that no holder has taken yet is left alone: a holder would delete it on release.
template <class T>
Strong<T> KeepAlive(T* object) {
  return object->StrongCount() > 0 ? Strong<T>(object) : Strong<T>();
}

// Handlers that parse the argument treat null as an absent argument.
class IState : public RefCounter {
 public:
  virtual bool HandleCommand(int id, const wchar_t* arg) = 0;
  // The fixed id of a leaf state; -1 for every other state.
  virtual int GetStateId() const { return -1; }
  // The state with `id` at or below this one, or null.
  virtual IState* FindState(int id) { return GetStateId() == id ? this : nullptr; }

 protected:
  ~IState() override = default;
};

// Leaf state ids.
namespace StateId {
constexpr int kInitialCheck = 789;
constexpr int kPatchesRequest = 123;
constexpr int kCheckFullVersion = 355;
constexpr int kPatchesDownload = 234;
constexpr int kFullCheck = 345;
constexpr int kRipRequest = 456;
constexpr int kRipDownload = 567;
constexpr int kLauncherDownloadTorrent = 40123;
constexpr int kLauncherDownloadFiles = 40234;
constexpr int kSysLVDownload = 41234;
}  // namespace StateId

class MultiState : public IState {
 public:
  // Offers the command to the children in ascending key order. The container holds itself
  // for the whole offer, and works from a snapshot of the keys, looking each up again before
  // its turn: a handler may release the container, or remove or replace children.
  bool HandleCommand(int id, const wchar_t* arg) override;
  // The first non-null answer of the children, in key order (this state is not tested).
  IState* FindState(int id) override;

  // Stores `state` under `key`; null erases the key (releasing what stood there).
  void SetSlot(int key, IState* state);
  IState* GetSlot(int key) const;

 protected:
  ~MultiState() override = default;

 private:
  std::map<int, Strong<IState>> slots_;
};

class SingleState : public IState {
 public:
  // The child's answer; false without a child.
  bool HandleCommand(int id, const wchar_t* arg) override;
  int GetStateId() const override { return child_ ? child_->GetStateId() : -1; }
  IState* FindState(int id) override { return child_ ? child_->FindState(id) : nullptr; }

  // Replacing the child releases the old one first (its step stops).
  void SetChild(IState* state);
  IState* GetChild() const { return child_.Get(); }

 protected:
  ~SingleState() override = default;

 private:
  Strong<IState> child_;
};

// A step's state: it owns the functor, whose release stops the step's timer and events.
template <class Functor>
class LeafState : public IState {
 public:
  LeafState(Strong<Functor> functor, int stateId = -1)
      : functor_(std::move(functor)), stateId_(stateId) {}

  bool HandleCommand(int id, const wchar_t* arg) override { return false; }
  int GetStateId() const override { return stateId_; }
  Functor* GetFunctor() const { return functor_.Get(); }

 protected:
  ~LeafState() override = default;
  void ReleaseFunctor() { functor_.Reset(); }

 private:
  Strong<Functor> functor_;
  int stateId_;
};

// The builders of the steps that a container routes commands to, one table per kind of
// container. A step registers its builder next to its state, functor and view; a command
// whose builder is not registered answers false.
//
//   bool BuildPatchesRequest(VersionUpdateState& site, int id, const wchar_t* arg);
//   static const StepBuilders<VersionUpdateState>::Registration kPatchesRequest(
//       30, &BuildPatchesRequest);
template <class Site>
class StepBuilders {
 public:
  using Builder = bool (*)(Site& site, int id, const wchar_t* arg);

  // Returns the builder it replaces; null removes the entry.
  static Builder Set(int id, Builder builder) {
    Builder previous = Get(id);
    if (builder) {
      Table()[id] = builder;
    } else {
      Table().erase(id);
    }
    return previous;
  }
  static Builder Get(int id) {
    auto found = Table().find(id);
    return found == Table().end() ? nullptr : found->second;
  }
  // The answer of the builder registered for `id`, false when there is none.
  static bool Build(Site& site, int id, const wchar_t* arg) {
    Builder builder = Get(id);
    return builder && builder(site, id, arg);
  }

  struct Registration {
    Registration(int id, Builder builder) { Set(id, builder); }
  };

 private:
  static std::map<int, Builder>& Table() {
    static std::map<int, Builder> table;
    return table;
  }
};
