#pragma once
// Unordered list of entries in blocks of 64. Entries go into the head block; an erased entry's
// slot is filled with the head block's last entry, so only the head block is ever partly used
// and a walk can erase entries as it goes.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <utility>

#include "nstl/alloc.h"
#include "nstl/diag.h"

namespace nstl {

template <typename T>
class chunked_list {
  static_assert(alignof(T) <= 16, "blocks come from the allocation front, aligned to 16 bytes");

 public:
  static constexpr uint32_t kBlockEntries = 64;

  struct block {
    alignas(T) unsigned char slots[kBlockEntries * sizeof(T)];
    uint32_t count;
    block* next;
    T* at(uint32_t i) { return reinterpret_cast<T*>(slots) + i; }
  };

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = T*;
    using reference = T&;

    iterator() = default;
    T& operator*() const { return *block_->at(index_); }
    T* operator->() const { return block_->at(index_); }
    iterator& operator++() {
      if (!block_ || index_ >= block_->count) {
        DIAG_WARN("Incrementing invalid iterator");
        return *this;
      }
      ++index_;
      Settle();
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const iterator& o) const { return block_ == o.block_ && index_ == o.index_; }
    block* current_block() const { return block_; }
    uint32_t index() const { return index_; }

   private:
    friend class chunked_list;
    iterator(block* b, uint32_t i) : block_(b), index_(i) { Settle(); }
    // Moves past used-up blocks so that every iterator but end() names an entry.
    void Settle() {
      while (block_ && index_ >= block_->count) {
        block_ = block_->next;
        index_ = 0;
      }
    }
    block* block_ = nullptr;
    uint32_t index_ = 0;
  };

  chunked_list() = default;
  chunked_list(const chunked_list&) = delete;
  chunked_list& operator=(const chunked_list&) = delete;
  chunked_list(chunked_list&& other) noexcept : head_(std::exchange(other.head_, nullptr)) {}
  chunked_list& operator=(chunked_list&& other) noexcept {
    std::swap(head_, other.head_);
    return *this;
  }
  ~chunked_list() { clear(); }

  iterator begin() const { return iterator(head_, 0); }
  iterator end() const { return iterator(); }
  bool empty() const { return begin() == end(); }
  size_t size() const {
    size_t n = 0;
    for (block* b = head_; b; b = b->next) n += b->count;
    return n;
  }

  template <typename... Args>
  T& push(Args&&... args) {
    if (!head_ || head_->count == kBlockEntries) {
      block* b = static_cast<block*>(Mem::Alloc(sizeof(block)));
      b->count = 0;
      b->next = head_;
      head_ = b;
    }
    T* slot = new (head_->at(head_->count)) T(std::forward<Args>(args)...);
    ++head_->count;
    return *slot;
  }

  // Destroys the entry and fills its slot with the head block's last entry; an emptied head
  // block is freed. Order is not kept.
  void erase(block* b, uint32_t index) {
    if (!b || !head_ || index >= b->count) {
      DIAG_WARN("Erase of invalid iterator");
      return;
    }
    b->at(index)->~T();
    uint32_t last = head_->count - 1;
    if (b != head_ || index != last) {
      new (b->at(index)) T(std::move(*head_->at(last)));
      head_->at(last)->~T();
    }
    if (--head_->count == 0) {
      block* next = head_->next;
      Mem::Free(head_);
      head_ = next;
    }
  }

  // Erases the entry and returns where a walk from begin() goes on: the same place when an
  // unvisited entry moved into it, otherwise the next place. Every entry is visited once.
  iterator erase(iterator it) {
    block* b = it.block_;
    uint32_t index = it.index_;
    bool in_head = b && b == head_;
    bool head_freed = in_head && head_->count == 1;
    erase(b, index);
    if (!b) return end();
    if (head_freed) return begin();
    // Outside the head block, the entry moved in came from the head block, already visited.
    return iterator(b, in_head ? index : index + 1);
  }

  void clear() {
    while (head_) {
      for (uint32_t i = 0; i < head_->count; ++i) head_->at(i)->~T();
      block* next = head_->next;
      Mem::Free(head_);
      head_ = next;
    }
  }

 private:
  block* head_ = nullptr;
};

}  // namespace nstl
