#pragma once
// The root of the serialisable objects. Object references (CObjectRef) keep an object in use;
// pointer references (CObjectPtr) only keep its memory. When the last object reference goes
// the object is disposed (it lets go of what it holds) and it is deleted once no pointer
// reference is left either. Releases that happen while a deletion is running (a destructor or
// a dispose releasing what it holds) are queued and run after it, deletions before the next
// dispose, each queue first in, first out. The queues belong to the thread that releases.

#include <cstdint>
#include <utility>

class CObjectBase {
 public:
  static constexpr uint32_t kDisposedBit = 0x80000000u;
  static constexpr uint32_t kObjectMask = 0xfffffu;

  CObjectBase() = default;
  CObjectBase(const CObjectBase&) = delete;
  CObjectBase& operator=(const CObjectBase&) = delete;

  void AddObjectRef() { ++object_count_; }
  void AddPointerRef() { ++pointer_count_; }
  // Callers pass n 1 and the mask kObjectMask.
  void ReleaseObject(uint32_t n = 1, uint32_t mask = kObjectMask);
  void ReleasePointer();

  uint32_t ObjectCount() const { return object_count_; }
  uint32_t PointerCount() const { return pointer_count_; }
  bool IsDisposed() const { return (object_count_ & kDisposedBit) != 0; }

 protected:
  virtual ~CObjectBase() = default;
  // Lets go of what the object holds; runs at most once, when the last object reference goes
  // while pointer references remain.
  virtual void Dispose() = 0;

 private:
  static void DrainQueues();
  void DeleteNow();

  uint32_t object_count_ = 0;
  uint32_t pointer_count_ = 0;
};

namespace ObjectBaseDetail {

// Which of the two counts a holder takes and releases.
struct ObjectCount {
  static void Add(CObjectBase* object) { object->AddObjectRef(); }
  static void Release(CObjectBase* object) { object->ReleaseObject(1, CObjectBase::kObjectMask); }
};
struct PointerCount {
  static void Add(CObjectBase* object) { object->AddPointerRef(); }
  static void Release(CObjectBase* object) { object->ReleasePointer(); }
};

template <class T, class Count>
class Holder {
 public:
  Holder() = default;
  Holder(T* object) : p_(object) { Take(); }
  Holder(const Holder& other) : p_(other.p_) { Take(); }
  Holder(Holder&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ~Holder() { Reset(); }
  Holder& operator=(const Holder& other) {
    if (this != &other) Reset(other.p_);
    return *this;
  }
  Holder& operator=(Holder&& other) noexcept {
    if (this != &other) {
      Reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  Holder& operator=(T* object) {
    Reset(object);
    return *this;
  }

  // Takes the new reference before the old one goes, so self-assignment is safe.
  void Reset(T* object = nullptr) {
    T* old = p_;
    p_ = object;
    Take();
    if (old) Count::Release(static_cast<CObjectBase*>(old));
  }
  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  void Take() {
    if (p_) Count::Add(static_cast<CObjectBase*>(p_));
  }
  T* p_ = nullptr;
};

}  // namespace ObjectBaseDetail

// Counts in the object count.
template <class T = CObjectBase>
using CObjectRef = ObjectBaseDetail::Holder<T, ObjectBaseDetail::ObjectCount>;

// Counts in the pointer count.
template <class T = CObjectBase>
using CObjectPtr = ObjectBaseDetail::Holder<T, ObjectBaseDetail::PointerCount>;
