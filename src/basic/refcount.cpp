#include "basic/refcount.h"

#include "nstl/alloc.h"

void* RefBase::DestroyInPlace() {
  void* block = dynamic_cast<void*>(this);
  this->~RefBase();
  return block;
}

void RefBase::Destroy() {
  if (strong_ != 0) DIAG_WARN("object already deleted");
  strong_ = -1;
  if (weak_ == 0) {
    delete this;
    return;
  }
  // A weak holder that the object's own destructor releases must not free the block under us.
  ++weak_;
  void* block = DestroyInPlace();
  // The destructors have run: only the counts and the block address are touched from here on.
  strong_ = -1;
  if (--weak_ == 0) {
    Mem::Free(block);
  } else {
    block_ = block;
  }
}

void RefOps::ReleaseWeak(RefBase* object) {
  if (object->weak_ < 1) {
    DIAG_WARN("Releasing already deleted object");
    return;
  }
  if (--object->weak_ == 0 && object->strong_ < 0) Mem::Free(object->block_);
}
