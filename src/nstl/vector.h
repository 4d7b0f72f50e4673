#pragma once
// A vector over the allocation front or over an Arena (for data thrown away as a whole).
// Capacities are exact: growth to size + max(size, n), reserve to n, copies to the source size.

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

#include "nstl/alloc.h"
#include "nstl/diag.h"
#include "nstl/stand_in.h"

namespace nstl {

template <typename T>
class vector {
  static_assert(alignof(T) <= 16, "the allocation front and arenas align to 16 bytes");

 public:
  using value_type = T;
  using size_type = size_t;
  using iterator = T*;
  using const_iterator = const T*;

  vector() = default;
  explicit vector(Mem::Arena* arena) : arena_(arena) {}
  explicit vector(size_t n, const T& value = T(), Mem::Arena* arena = nullptr) : arena_(arena) {
    insert(end(), n, value);
  }
  // A copy draws from the heap: an arena belongs to one owner.
  vector(const vector& other) { insert(end(), other.begin(), other.end()); }
  vector(vector&& other) noexcept { swap(other); }
  ~vector() { clear(); }

  vector& operator=(const vector& other) {
    if (this == &other) return *this;
    Destroy(begin_, end_);
    end_ = begin_;
    insert(end(), other.begin(), other.end());
    return *this;
  }
  vector& operator=(vector&& other) noexcept {
    swap(other);
    return *this;
  }

  // Later buffers come from `arena`; elements already stored move over to it.
  void set_arena(Mem::Arena* arena) {
    if (arena == arena_) return;
    if (!begin_) {
      arena_ = arena;
      return;
    }
    T* old = begin_;
    T* old_end = end_;
    Mem::Arena* old_arena = arena_;
    arena_ = arena;
    Reallocate(capacity(), old, old_end);
    if (!old_arena) Mem::Free(old);
  }
  Mem::Arena* arena() const { return arena_; }

  size_t size() const { return static_cast<size_t>(end_ - begin_); }
  size_t capacity() const { return static_cast<size_t>(cap_ - begin_); }
  bool empty() const { return begin_ == end_; }
  T* data() { return begin_; }
  const T* data() const { return begin_; }
  T* begin() { return begin_; }
  T* end() { return end_; }
  const T* begin() const { return begin_; }
  const T* end() const { return end_; }

  T& operator[](size_t i) { return At(i); }
  const T& operator[](size_t i) const { return At(i); }
  T& front() { return (*this)[0]; }
  const T& front() const { return (*this)[0]; }
  T& back() { return (*this)[size() - 1]; }
  const T& back() const { return (*this)[size() - 1]; }

  void reserve(size_t n) {
    if (n <= capacity()) return;
    T* old = begin_;
    T* old_end = end_;
    Reallocate(n, old, old_end);
    Release(old);
  }

  T* insert(T* pos, size_t n, const T& value) {
    size_t at = CheckPosition(pos);
    if (!n) return begin_ + at;
    if (size() + n > capacity()) {
      // New elements are made before the old ones move: `value` may be one of them.
      T* buf = NewBuffer(size() + Max(size(), n));
      for (size_t i = 0; i < n; ++i) new (buf + at + i) T(value);
      AdoptAround(buf, at, n, size() + Max(size(), n));
    } else {
      T copy(value);
      ShiftUp(at, n);
      for (size_t i = 0; i < n; ++i) new (begin_ + at + i) T(copy);
      end_ += n;
    }
    return begin_ + at;
  }
  T* insert(T* pos, const T& value) { return insert(pos, 1, value); }
  // Any random-access range; it may lie inside this vector.
  template <typename It, typename = std::enable_if_t<!std::is_integral_v<It>>>
  T* insert(T* pos, It first, It last) {
    size_t at = CheckPosition(pos);
    size_t n = static_cast<size_t>(last - first);
    if (!n) return begin_ + at;
    if (size() + n > capacity()) {
      size_t cap = size() + Max(size(), n);
      T* buf = NewBuffer(cap);
      for (size_t i = 0; i < n; ++i, ++first) new (buf + at + i) T(*first);
      AdoptAround(buf, at, n, cap);
    } else if (Overlaps(&*first, n)) {
      vector copy;
      copy.insert(copy.end(), first, last);
      return insert(begin_ + at, copy.begin(), copy.end());
    } else {
      ShiftUp(at, n);
      for (size_t i = 0; i < n; ++i, ++first) new (begin_ + at + i) T(*first);
      end_ += n;
    }
    return begin_ + at;
  }

  void push_back(const T& value) { emplace_back(value); }
  void push_back(T&& value) { emplace_back(std::move(value)); }
  template <typename... Args>
  T& emplace_back(Args&&... args) {
    if (end_ == cap_) {
      size_t at = size();
      size_t cap = at + Max(at, 1);
      T* buf = NewBuffer(cap);
      new (buf + at) T(std::forward<Args>(args)...);
      AdoptAround(buf, at, 1, cap);
    } else {
      new (end_) T(std::forward<Args>(args)...);
      ++end_;
    }
    return end_[-1];
  }
  void pop_back() {
    if (empty()) {
      DIAG_WARN("Getting out of bounds");
      return;
    }
    --end_;
    end_->~T();
  }

  T* erase(T* pos) { return erase(pos, pos + 1); }
  T* erase(T* first, T* last) {
    if (first < begin_ || last > end_ || first > last) {
      DIAG_WARN("Getting out of bounds");
      return end_;
    }
    size_t n = static_cast<size_t>(last - first);
    if (!n) return first;
    Destroy(first, last);
    for (T* p = last; p != end_; ++p) {
      new (p - n) T(std::move(*p));
      p->~T();
    }
    end_ -= n;
    return first;
  }

  void resize(size_t n) { resize(n, T()); }
  void resize(size_t n, const T& value) {
    if (n < size()) {
      erase(begin_ + n, end_);
    } else {
      insert(end_, n - size(), value);
    }
  }

  // Destroys the elements and gives the buffer back (an arena keeps it).
  void clear() {
    Destroy(begin_, end_);
    Release(begin_);
    begin_ = end_ = cap_ = nullptr;
  }

  void swap(vector& other) noexcept {
    std::swap(begin_, other.begin_);
    std::swap(end_, other.end_);
    std::swap(cap_, other.cap_);
    std::swap(arena_, other.arena_);
  }

 private:
  static size_t Max(size_t a, size_t b) { return a > b ? a : b; }
  static void Destroy(T* first, T* last) {
    for (; first != last; ++first) first->~T();
  }

  // Out-of-range indices warn and fall back to the last element, or for an empty vector to a
  // freshly reset stand-in, so that no access ever leaves the buffer.
  T& At(size_t i) const {
    if (i < size()) return begin_[i];
    DIAG_WARN("Getting out of bounds");
    return empty() ? detail::StandIn<T>() : end_[-1];
  }

  // An insert position outside the elements warns and appends instead.
  size_t CheckPosition(const T* pos) const {
    if (pos >= begin_ && pos <= end_) return static_cast<size_t>(pos - begin_);
    DIAG_WARN("Getting out of bounds");
    return size();
  }

  bool Overlaps(const T* p, size_t n) const { return p < cap_ && p + n > begin_; }

  T* NewBuffer(size_t n) {
    // NOLINTNEXTLINE(bugprone-sizeof-expression): T is itself a pointer in vectors of pointers.
    void* p = arena_ ? arena_->Allocate(n * sizeof(T)) : Mem::Alloc(n * sizeof(T));
    return static_cast<T*>(p);
  }
  void Release(T* p) {
    if (!arena_) Mem::Free(p);
  }

  // Moves [old, old_end) into a new buffer of n elements and adopts it; the caller releases old.
  void Reallocate(size_t n, T* old, T* old_end) {
    T* buf = NewBuffer(n);
    T* out = buf;
    for (T* p = old; p != old_end; ++p, ++out) {
      new (out) T(std::move(*p));
      p->~T();
    }
    begin_ = buf;
    end_ = out;
    cap_ = buf + n;
  }

  // `buf` already holds the n new elements at `at`; moves the old ones around them.
  void AdoptAround(T* buf, size_t at, size_t n, size_t cap) {
    size_t len = size();
    for (size_t i = 0; i < len; ++i) {
      new (buf + (i < at ? i : i + n)) T(std::move(begin_[i]));
      begin_[i].~T();
    }
    Release(begin_);
    begin_ = buf;
    end_ = buf + len + n;
    cap_ = buf + cap;
  }

  // Moves [at, end) up by n into raw storage, leaving n raw slots at `at`.
  void ShiftUp(size_t at, size_t n) {
    for (size_t i = size(); i-- > at;) {
      new (begin_ + i + n) T(std::move(begin_[i]));
      begin_[i].~T();
    }
  }

  T* begin_ = nullptr;
  T* end_ = nullptr;
  T* cap_ = nullptr;
  Mem::Arena* arena_ = nullptr;
};

}  // namespace nstl
