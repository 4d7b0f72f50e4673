/*
 * A circular doubly linked list. A heap sentinel closes the ring, so begin() is the sentinel's
 * next node and end() is the sentinel itself, and an empty list is a sentinel linked to itself.
 * Every insertion goes through emplace, which links a node before a position; erase and clear
 * unlink and destroy nodes, freeing them only when no arena is set.
 */
#pragma once
// Doubly linked list around a sentinel node; nodes may come from an Arena.

#include <cstddef>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>

#include "nstl/alloc.h"
#include "nstl/diag.h"
#include "nstl/stand_in.h"

namespace nstl {

template <typename T>
class list {
  struct link {
    link* next;
    link* prev;
  };
  struct node : link {
    template <typename... Args>
    explicit node(Args&&... args) : link{}, value(std::forward<Args>(args)...) {}
    T value;
  };

 public:
  using value_type = T;

  template <bool Const>
  class basic_iterator {
   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = std::conditional_t<Const, const T*, T*>;
    using reference = std::conditional_t<Const, const T&, T&>;
    basic_iterator() = default;
    // Lets a mutable iterator be used wherever a const one is expected; both share the same link
    // pointer.
    operator basic_iterator<true>() const { return basic_iterator<true>(link_); }
    // The cast from link to node holds only off the sentinel, so end() must not be dereferenced.
    reference operator*() const { return static_cast<node*>(link_)->value; }
    auto* operator->() const { return &**this; }
    basic_iterator& operator++() {
      link_ = link_->next;
      return *this;
    }
    basic_iterator& operator--() {
      link_ = link_->prev;
      return *this;
    }
    basic_iterator operator++(int) {
      basic_iterator old = *this;
      ++*this;
      return old;
    }
    basic_iterator operator--(int) {
      basic_iterator old = *this;
      --*this;
      return old;
    }
    bool operator==(const basic_iterator& o) const { return link_ == o.link_; }

   private:
    friend class list;
    explicit basic_iterator(link* l) : link_(l) {}
    link* link_ = nullptr;
  };
  using iterator = basic_iterator<false>;
  using const_iterator = basic_iterator<true>;

  explicit list(Mem::Arena* arena = nullptr) : arena_(arena) {
    // The sentinel lives as long as the list, so it always comes from the heap.
    sentinel_ = static_cast<link*>(Mem::Alloc(sizeof(link)));
    sentinel_->next = sentinel_->prev = sentinel_;
  }
  // The copy is built on the heap: it takes the source's elements, not its arena.
  list(const list& other) : list() {
    for (const T& v : other) push_back(v);
  }
  // Delegating first gives this list a fresh sentinel, which the swap hands to the source, so the
  // source is left empty and still usable.
  list(list&& other) noexcept : list() { swap(other); }
  // Keeps this list's own arena for the new nodes.
  list& operator=(const list& other) {
    if (this != &other) {
      clear();
      for (const T& v : other) push_back(v);
    }
    return *this;
  }
  list& operator=(list&& other) noexcept {
    swap(other);
    return *this;
  }
  ~list() {
    clear();
    Mem::Free(sentinel_);
  }

  // Later nodes come from `arena`; call it while the list is empty.
  void set_arena(Mem::Arena* arena) { arena_ = arena; }

  iterator begin() { return iterator(sentinel_->next); }
  iterator end() { return iterator(sentinel_); }
  const_iterator begin() const { return const_iterator(sentinel_->next); }
  const_iterator end() const { return const_iterator(sentinel_); }
  bool empty() const { return sentinel_->next == sentinel_; }
  size_t size() const { return size_; }
  // On an empty list these warn and return a reset default value from detail::StandIn, or abort
  // for types that cannot give one.
  T& front() { return empty() ? OutOfBounds() : *begin(); }
  // --end() steps from the sentinel back to the last node.
  T& back() { return empty() ? OutOfBounds() : *--end(); }
  const T& front() const { return empty() ? OutOfBounds() : *begin(); }
  const T& back() const { return empty() ? OutOfBounds() : *--end(); }

  void push_back(const T& v) { emplace(end(), v); }
  void push_back(T&& v) { emplace(end(), std::move(v)); }
  void push_front(const T& v) { emplace(begin(), v); }
  void push_front(T&& v) { emplace(begin(), std::move(v)); }
  iterator insert(iterator pos, const T& v) { return emplace(pos, v); }
  template <typename... Args>
  iterator emplace(iterator pos, Args&&... args) {
    void* mem = arena_ ? arena_->Allocate(sizeof(node)) : Mem::Alloc(sizeof(node));
    node* n = new (mem) node(std::forward<Args>(args)...);
    link* at = pos.link_;
    n->next = at;
    n->prev = at->prev;
    at->prev->next = n;
    at->prev = n;
    ++size_;
    return iterator(n);
  }

  // Returns the element after the erased one.
  iterator erase(iterator pos) {
    link* l = pos.link_;
    if (l == sentinel_ || !l) {
      DIAG_WARN("Erase of invalid iterator");
      return end();
    }
    link* next = l->next;
    l->prev->next = next;
    next->prev = l->prev;
    DestroyNode(static_cast<node*>(l));
    --size_;
    return iterator(next);
  }
  void pop_front() { erase(begin()); }
  // On an empty list --end() is the sentinel again, so both pops reach erase's warning and change
  // nothing.
  void pop_back() { erase(--end()); }

  // Nodes from an arena are destroyed but not freed.
  void clear() {
    link* l = sentinel_->next;
    while (l != sentinel_) {
      link* next = l->next;
      DestroyNode(static_cast<node*>(l));
      l = next;
    }
    // Back to the self-linked ring that empty() tests.
    sentinel_->next = sentinel_->prev = sentinel_;
    size_ = 0;
  }

  void swap(list& other) noexcept {
    // Swapping sentinel pointers moves whole rings without touching a node, and the arena travels
    // with the nodes it made.
    std::swap(sentinel_, other.sentinel_);
    std::swap(arena_, other.arena_);
    std::swap(size_, other.size_);
  }

 private:
  static T& OutOfBounds() {
    DIAG_WARN("Getting out of bounds");
    return detail::StandIn<T>();
  }
  void DestroyNode(node* n) {
    n->~node();
    if (!arena_) Mem::Free(n);
  }

  link* sentinel_;
  Mem::Arena* arena_;
  // Counted apart from the links, since size() does not walk the ring.
  size_t size_ = 0;
};

}  // namespace nstl
