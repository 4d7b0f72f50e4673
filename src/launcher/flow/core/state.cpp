/*
 * Routes page commands through the container states: MultiState offers a command to its keyed
 * children in turn, and SingleState passes it to its one child. Each call first takes its own
 * reference to the callee, because a handler may replace or release the state that is answering.
 * The handler itself still runs to its end.
 */
#include "launcher/flow/core/state.h"

#include "nstl/vector.h"

bool MultiState::HandleCommand(int id, const wchar_t* arg) {
  // Null for a container that no holder has taken yet; the loop then runs without that protection.
  Strong<MultiState> self = KeepAlive(this);
  nstl::vector<int> keys;
  // The map yields keys in ascending order; the copy survives handlers that erase entries and
  // invalidate iterators.
  for (const auto& slot : slots_) keys.push_back(slot.first);
  for (int key : keys) {
    auto found = slots_.find(key);
    if (found == slots_.end() || !found->second) continue;
    // The child too may be released by its own handler.
    Strong<IState> child = found->second;
    if (child->HandleCommand(id, arg)) return true;
  }
  return false;
}

IState* MultiState::FindState(int id) {
  for (const auto& slot : slots_) {
    if (!slot.second) continue;
    if (IState* found = slot.second->FindState(id)) return found;
  }
  return nullptr;
}

void MultiState::SetSlot(int key, IState* state) {
  if (!state) {
    auto found = slots_.find(key);
    if (found == slots_.end()) return;
    // Erased before the old state goes, so its destructor never sees itself in the map.
    Strong<IState> old = std::move(found->second);
    slots_.erase(found);
    return;
  }
  slots_[key] = state;
}

IState* MultiState::GetSlot(int key) const {
  auto found = slots_.find(key);
  return found == slots_.end() ? nullptr : found->second.Get();
}

bool SingleState::HandleCommand(int id, const wchar_t* arg) {
  if (!child_) return false;
  // The copy keeps the child alive if its handler calls SetChild and empties child_.
  Strong<IState> child = child_;
  return child->HandleCommand(id, arg);
}

void SingleState::SetChild(IState* state) {
  Strong<IState> old = std::move(child_);
  old.Reset();
  child_ = state;
}
