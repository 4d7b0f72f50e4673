#include "basic/object_base.h"

#include "nstl/diag.h"
#include "nstl/list.h"

namespace {

struct DeletionState {
  bool running = false;
  nstl::list<CObjectBase*> deletes;
  nstl::list<CObjectBase*> disposes;
};

// Objects are used on one thread at a time; a thread's releases queue only behind that
// thread's own deletion.
DeletionState& State() {
  thread_local DeletionState state;
  return state;
}

constexpr uint32_t kCountBits = ~CObjectBase::kDisposedBit;

}  // namespace

void CObjectBase::ReleaseObject(uint32_t n, uint32_t mask) {
  object_count_ -= n;
  DeletionState& state = State();
  if ((object_count_ & kCountBits) == 0 && pointer_count_ == 0) {
    if (state.running) {
      state.deletes.push_back(this);
      return;
    }
    state.running = true;
    DeleteNow();
    DrainQueues();
    return;
  }
  // Dispose runs once: an object reference taken again after it (or while it waits in the
  // queue) must not queue or run it a second time.
  if ((object_count_ & mask) != 0 || IsDisposed()) return;
  object_count_ |= kDisposedBit;
  ++pointer_count_;  // keeps the memory until the dispose has run
  if (state.running) {
    state.disposes.push_back(this);
    return;
  }
  state.running = true;
  Dispose();
  ReleasePointer();
  DrainQueues();
}

void CObjectBase::ReleasePointer() {
  if (pointer_count_-- != 1 || (object_count_ & kCountBits) != 0) return;
  DeletionState& state = State();
  if (state.running) {
    state.deletes.push_back(this);
    return;
  }
  state.running = true;
  DeleteNow();
  DrainQueues();
}

void CObjectBase::DeleteNow() { delete this; }

void CObjectBase::DrainQueues() {
  DeletionState& state = State();
  if (!state.running) DIAG_WARN("???");
  for (;;) {
    // Every deletion runs before the next dispose.
    while (!state.deletes.empty()) {
      CObjectBase* object = state.deletes.front();
      state.deletes.pop_front();
      object->DeleteNow();
    }
    if (state.disposes.empty()) {
      state.running = false;
      return;
    }
    CObjectBase* object = state.disposes.front();
    state.disposes.pop_front();
    object->Dispose();
    if (object->pointer_count_-- == 1 && (object->object_count_ & kCountBits) == 0) {
      state.deletes.push_back(object);
    }
  }
}
