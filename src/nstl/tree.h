#pragma once
// Red-black tree with a header node: the header's parent is the root, its left the leftmost
// and its right the rightmost node, so begin() and --end() cost nothing. The header is the
// red node whose parent's parent is itself (or, in an empty tree, the one without a parent).

#include <cstddef>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>

#include "nstl/alloc.h"

namespace nstl {

namespace detail {

struct tree_link {
  unsigned char color;  // 0 red, 1 black
  tree_link* parent;
  tree_link* left;
  tree_link* right;
};

constexpr unsigned char kRed = 0;
constexpr unsigned char kBlack = 1;

inline bool IsTreeHeader(const tree_link* x) {
  return !x->parent || (x->color == kRed && x->parent->parent == x);
}

inline tree_link* TreeMinimum(tree_link* x) {
  while (x->left) x = x->left;
  return x;
}
inline tree_link* TreeMaximum(tree_link* x) {
  while (x->right) x = x->right;
  return x;
}

inline tree_link* TreeIncrement(tree_link* x) {
  if (IsTreeHeader(x)) return x;  // end() stays end()
  if (x->right) return TreeMinimum(x->right);
  tree_link* y = x->parent;
  while (x == y->right) {
    x = y;
    y = y->parent;
  }
  // Leaving the rightmost node reaches the header; in a one-node tree the loop stops at the
  // header already, with x standing on it.
  return x->right != y ? y : x;
}

inline tree_link* TreeDecrement(tree_link* x) {
  if (IsTreeHeader(x)) return x->parent ? x->right : x;  // end() steps to the rightmost node
  if (x->left) return TreeMaximum(x->left);
  tree_link* y = x->parent;
  while (x == y->left) {
    x = y;
    y = y->parent;
  }
  return y;
}

void TreeInsertAndRebalance(bool insert_left, tree_link* x, tree_link* parent, tree_link& header);
// Unlinks z and rebalances; returns z for the caller to destroy.
tree_link* TreeRebalanceForErase(tree_link* z, tree_link& header);

}  // namespace detail

template <typename T, typename Less>
class tree {
  struct node : detail::tree_link {
    template <typename... Args>
    explicit node(Args&&... args) : tree_link{}, value(std::forward<Args>(args)...) {}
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
    operator basic_iterator<true>() const { return basic_iterator<true>(link_); }
    reference operator*() const { return static_cast<node*>(link_)->value; }
    auto* operator->() const { return &**this; }
    basic_iterator& operator++() {
      link_ = detail::TreeIncrement(link_);
      return *this;
    }
    basic_iterator& operator--() {
      link_ = detail::TreeDecrement(link_);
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
    friend class tree;
    explicit basic_iterator(detail::tree_link* l) : link_(l) {}
    detail::tree_link* link_ = nullptr;
  };
  using iterator = basic_iterator<false>;
  using const_iterator = basic_iterator<true>;

  explicit tree(Less less = Less()) : less_(less) { ResetHeader(); }
  tree(const tree& other) : less_(other.less_) {
    ResetHeader();
    for (const T& v : other) insert_multi(v);
  }
  tree(tree&& other) noexcept : less_(other.less_) {
    ResetHeader();
    TakeFrom(other);
  }
  tree& operator=(const tree& other) {
    if (this != &other) {
      clear();
      for (const T& v : other) insert_multi(v);
    }
    return *this;
  }
  tree& operator=(tree&& other) noexcept {
    if (this != &other) {
      clear();
      TakeFrom(other);
    }
    return *this;
  }
  ~tree() { clear(); }

  iterator begin() { return iterator(header_.left); }
  iterator end() { return iterator(&header_); }
  const_iterator begin() const { return const_iterator(header_.left); }
  const_iterator end() const { return const_iterator(Header()); }
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }

  // Inserts unless an equal element is present; the iterator names the element either way.
  template <typename V>
  std::pair<iterator, bool> insert_unique(V&& v) {
    detail::tree_link* y = &header_;
    detail::tree_link* x = header_.parent;
    bool went_left = true;
    while (x) {
      y = x;
      went_left = less_(v, Value(x));
      x = went_left ? x->left : x->right;
    }
    iterator j(y);
    if (went_left) {
      if (j == begin()) return {Insert(y, std::forward<V>(v)), true};
      --j;
    }
    if (less_(*j, v)) return {Insert(y, std::forward<V>(v)), true};
    return {j, false};
  }
  // Inserts after any equal elements.
  template <typename V>
  iterator insert_multi(V&& v) {
    detail::tree_link* y = &header_;
    for (detail::tree_link* x = header_.parent; x;) {
      y = x;
      x = less_(v, Value(x)) ? x->left : x->right;
    }
    return Insert(y, std::forward<V>(v));
  }

  // The first element not less than `key`.
  template <typename K>
  iterator lower_bound(const K& key) {
    detail::tree_link* y = &header_;
    for (detail::tree_link* x = header_.parent; x;) {
      if (!less_(Value(x), key)) {
        y = x;
        x = x->left;
      } else {
        x = x->right;
      }
    }
    return iterator(y);
  }
  // The first element greater than `key`.
  template <typename K>
  iterator upper_bound(const K& key) {
    detail::tree_link* y = &header_;
    for (detail::tree_link* x = header_.parent; x;) {
      if (less_(key, Value(x))) {
        y = x;
        x = x->left;
      } else {
        x = x->right;
      }
    }
    return iterator(y);
  }
  template <typename K>
  iterator find(const K& key) {
    iterator it = lower_bound(key);
    return (it == end() || less_(key, *it)) ? end() : it;
  }
  template <typename K>
  const_iterator lower_bound(const K& key) const {
    return const_cast<tree*>(this)->lower_bound(key);
  }
  template <typename K>
  const_iterator upper_bound(const K& key) const {
    return const_cast<tree*>(this)->upper_bound(key);
  }
  template <typename K>
  const_iterator find(const K& key) const {
    return const_cast<tree*>(this)->find(key);
  }

  // Returns the element after the erased one; end() is left alone.
  iterator erase(iterator it) {
    if (detail::IsTreeHeader(it.link_)) return end();
    iterator next = it;
    ++next;
    Destroy(detail::TreeRebalanceForErase(it.link_, header_));
    --size_;
    return next;
  }
  // Erases every element equal to `key`; returns how many.
  template <typename K>
  size_t erase(const K& key) {
    size_t n = 0;
    for (iterator it = lower_bound(key); it != end() && !less_(key, *it); ++n) it = erase(it);
    return n;
  }

  void clear() {
    DestroySubtree(header_.parent);
    ResetHeader();
  }

 private:
  static const T& Value(const detail::tree_link* x) { return static_cast<const node*>(x)->value; }
  detail::tree_link* Header() const { return const_cast<detail::tree_link*>(&header_); }

  void ResetHeader() {
    header_.color = detail::kRed;
    header_.parent = nullptr;
    header_.left = header_.right = &header_;
    size_ = 0;
  }
  void TakeFrom(tree& other) {
    if (!other.header_.parent) return;
    header_.parent = other.header_.parent;
    header_.left = other.header_.left;
    header_.right = other.header_.right;
    header_.parent->parent = &header_;
    size_ = other.size_;
    other.ResetHeader();
  }

  template <typename V>
  iterator Insert(detail::tree_link* parent, V&& v) {
    bool left = parent == &header_ || less_(v, Value(parent));
    node* n = new (Mem::Alloc(sizeof(node))) node(std::forward<V>(v));
    detail::TreeInsertAndRebalance(left, n, parent, header_);
    ++size_;
    return iterator(n);
  }

  static void Destroy(detail::tree_link* x) {
    node* n = static_cast<node*>(x);
    n->~node();
    Mem::Free(n);
  }
  // Right subtrees by recursion, left spines by iteration: the depth stays logarithmic.
  static void DestroySubtree(detail::tree_link* x) {
    while (x) {
      DestroySubtree(x->right);
      detail::tree_link* left = x->left;
      Destroy(x);
      x = left;
    }
  }

  [[no_unique_address]] Less less_;
  detail::tree_link header_;
  size_t size_ = 0;
};

}  // namespace nstl
