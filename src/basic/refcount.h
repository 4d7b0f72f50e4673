#pragma once
// Intrusive reference counting with strong and weak holders. Counts are plain integers: an
// object is shared between threads only under a lock its owner names.

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "nstl/diag.h"

class RefOps;

// The strong count is 0 after construction and -1 once the object is destroyed; the object's
// memory stays until the last weak holder lets go.
class RefBase {
 public:
  RefBase() = default;
  RefBase(const RefBase&) : RefBase() {}
  // The counts belong to this object: assignment copies none of them.
  // NOLINTNEXTLINE(bugprone-unhandled-self-assignment)
  RefBase& operator=(const RefBase&) { return *this; }

  int32_t StrongCount() const { return strong_; }
  int32_t WeakCount() const { return weak_; }
  bool IsDestroyed() const { return strong_ < 0; }

 protected:
  virtual ~RefBase() = default;

 private:
  friend class RefOps;
  // Runs the most-derived destructor without freeing; returns the start of the memory block.
  void* DestroyInPlace();
  void Destroy();

  int32_t strong_ = 0;
  int32_t weak_ = 0;
  void* block_ = nullptr;  // set once destroyed while weak holders remain
};

// The base of nearly every class of the system. Classes with several interface bases inherit
// it virtually so that one object has one pair of counts.
class RefCounter : public RefBase {
 protected:
  RefCounter() = default;
  ~RefCounter() override = default;
};

class RefOps {
 public:
  static void AddStrong(RefBase* object) {
    if (object->strong_ < 0) {
      // A destroyed object must never be destroyed again.
      DIAG_WARN("Trying to hold invalid object");
      return;
    }
    ++object->strong_;
  }
  static void ReleaseStrong(RefBase* object) {
    if (object->strong_ < 1) {
      DIAG_WARN("Releasing not valid object");
      return;
    }
    if (--object->strong_ <= 0) object->Destroy();
  }
  static void AddWeak(RefBase* object) { ++object->weak_; }
  static void ReleaseWeak(RefBase* object);
};

// Takes one strong reference without a holder (the matching release is ReleaseStrong).
inline void Hold(RefBase* object) {
  if (object) RefOps::AddStrong(object);
}

template <class T>
class Strong {
 public:
  Strong() = default;
  Strong(std::nullptr_t) {}
  Strong(T* object) : p_(object) { Take(); }
  Strong(const Strong& other) : p_(other.p_) { Take(); }
  Strong(Strong&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  template <class U>
  Strong(const Strong<U>& other) : p_(other.Get()) {
    Take();
  }
  ~Strong() { Drop(); }

  Strong& operator=(const Strong& other) {
    if (this != &other) Reset(other.p_);
    return *this;
  }
  Strong& operator=(Strong&& other) noexcept {
    if (this != &other) {
      T* old = p_;
      p_ = other.p_;
      other.p_ = nullptr;
      if (old) RefOps::ReleaseStrong(Base(old));
    }
    return *this;
  }
  Strong& operator=(T* object) {
    Reset(object);
    return *this;
  }

  // Takes the new reference first, then releases the old one, so self-assignment is safe.
  void Reset(T* object = nullptr) {
    T* old = p_;
    p_ = object;
    Take();
    if (old) RefOps::ReleaseStrong(Base(old));
  }

  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  bool operator==(const T* other) const { return p_ == other; }
  bool operator==(const Strong& other) const { return p_ == other.p_; }

 private:
  static RefBase* Base(T* object) { return object; }
  void Take() {
    if (p_) RefOps::AddStrong(Base(p_));
  }
  void Drop() {
    if (p_) {
      T* old = p_;
      p_ = nullptr;
      RefOps::ReleaseStrong(Base(old));
    }
  }
  T* p_ = nullptr;
};

// Objects are made with a plain `new` straight into their holder; an exhausted heap throws
// std::bad_alloc and ends the process. A factory whose callers are promised null when memory
// runs out makes its object here instead: this is the one place that turns std::bad_alloc
// (from the allocation or from the constructor) into a null object.
template <class T, class... Args>
Strong<T> NewOrNull(Args&&... args) {
  try {
    return Strong<T>(new T(std::forward<Args>(args)...));
  } catch (const std::bad_alloc&) {
    return Strong<T>();
  }
}

template <class T>
class Weak {
 public:
  Weak() = default;
  Weak(std::nullptr_t) {}
  Weak(T* object) { Assign(object); }
  Weak(const Strong<T>& object) { Assign(object.Get()); }
  Weak(const Weak& other) { Assign(other.Get()); }
  ~Weak() { Assign(nullptr); }

  Weak& operator=(const Weak& other) {
    if (this != &other) Assign(other.Get());
    return *this;
  }
  Weak& operator=(T* object) {
    Assign(object);
    return *this;
  }
  Weak& operator=(const Strong<T>& object) {
    Assign(object.Get());
    return *this;
  }

  // A destroyed object is stored as null, without a warning and without touching its counts.
  void Assign(T* object) {
    T* old = p_;
    if (!object || static_cast<RefBase*>(object)->IsDestroyed()) {
      p_ = nullptr;
    } else {
      p_ = object;
      RefOps::AddWeak(object);
    }
    if (old) RefOps::ReleaseWeak(old);
  }
  void Reset() { Assign(nullptr); }

  // Null once the object is destroyed.
  T* Get() const { return IsAlive() ? p_ : nullptr; }
  bool IsAlive() const { return p_ && !static_cast<const RefBase*>(p_)->IsDestroyed(); }
  // The stored pointer, dead or alive (for identity comparisons only).
  T* Raw() const { return p_; }

 private:
  T* p_ = nullptr;
};
