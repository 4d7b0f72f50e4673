#pragma once
// Chained hash map whose bucket counts come from a fixed table of primes. Iteration order
// (bucket 0 upward, each chain from its head) is observable: callers collect names in it.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>

#include "nstl/alloc.h"
#include "nstl/string.h"
#include "nstl/vector.h"

namespace nstl {

// The first bucket count of the prime table that is not below n; the last prime beyond it.
uint32_t NextPrime(size_t n);

// Strings hash with nstl::hash; integers are their own hash.
struct default_hasher {
  uint32_t operator()(const string& s) const { return hash(s); }
  uint32_t operator()(const wstring& s) const { return hash(s); }
  template <typename Int, typename = std::enable_if_t<std::is_integral_v<Int>>>
  uint32_t operator()(Int key) const {
    return static_cast<uint32_t>(key);
  }
};

struct default_equal {
  template <typename K>
  bool operator()(const K& a, const K& b) const {
    return a == b;
  }
};

template <typename Key, typename Value, typename Hash = default_hasher,
          typename Equal = default_equal>
class hash_map {
 public:
  struct node {
    node* next;
    const Key first;
    Value second;
  };

  template <bool Const>
  class basic_iterator {
   public:
    using map_type = std::conditional_t<Const, const hash_map, hash_map>;
    using node_type = std::conditional_t<Const, const node, node>;
    using iterator_category = std::forward_iterator_tag;
    using value_type = node;
    using difference_type = std::ptrdiff_t;
    using pointer = node_type*;
    using reference = node_type&;

    basic_iterator() = default;
    basic_iterator(map_type* map, size_t bucket, node_type* n)
        : map_(map), bucket_(bucket), node_(n) {}
    operator basic_iterator<true>() const { return {map_, bucket_, node_}; }

    node_type& operator*() const { return *node_; }
    node_type* operator->() const { return node_; }
    basic_iterator& operator++() {
      node_ = node_->next;
      if (!node_) *this = map_->FirstFrom(bucket_ + 1);
      return *this;
    }
    basic_iterator operator++(int) {
      basic_iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const basic_iterator& o) const { return node_ == o.node_; }

   private:
    friend class hash_map;
    map_type* map_ = nullptr;
    size_t bucket_ = 0;
    node_type* node_ = nullptr;
  };
  using iterator = basic_iterator<false>;
  using const_iterator = basic_iterator<true>;

  explicit hash_map(size_t requested = 10, Mem::Arena* arena = nullptr) : buckets_(arena) {
    init(requested);
  }
  hash_map(const hash_map&) = delete;
  hash_map& operator=(const hash_map&) = delete;
  // The source is left without buckets; insert and clear make it usable again.
  hash_map(hash_map&& other) noexcept { swap(other); }
  hash_map& operator=(hash_map&& other) noexcept {
    swap(other);
    return *this;
  }
  ~hash_map() { FreeNodes(); }

  // Empties the map and sizes its buckets for `requested` elements.
  void init(size_t requested) {
    requested_ = requested;
    clear();
  }

  // Later nodes and bucket vectors come from `arena`; call it while the map is empty.
  void set_arena(Mem::Arena* arena) { buckets_.set_arena(arena); }

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  size_t bucket_count() const { return buckets_.size(); }

  iterator begin() { return FirstFrom(0); }
  iterator end() { return iterator(this, 0, nullptr); }
  const_iterator begin() const { return FirstFrom(0); }
  const_iterator end() const { return const_iterator(this, 0, nullptr); }

  // Does not look for an equal key: callers find before they insert.
  template <typename K, typename V>
  iterator insert(K&& key, V&& value) {
    Resize(count_ + 1);
    void* mem = arena() ? arena()->Allocate(sizeof(node)) : Mem::Alloc(sizeof(node));
    node* n = new (mem) node{nullptr, Key(std::forward<K>(key)), Value(std::forward<V>(value))};
    size_t b = BucketOf(n->first);
    n->next = buckets_[b];
    buckets_[b] = n;
    ++count_;
    return iterator(this, b, n);
  }

  iterator find(const Key& key) {
    if (buckets_.empty()) return end();  // moved from
    size_t b = BucketOf(key);
    for (node* n = buckets_[b]; n; n = n->next)
      if (Equal()(n->first, key)) return iterator(this, b, n);
    return end();
  }
  const_iterator find(const Key& key) const { return const_cast<hash_map*>(this)->find(key); }

  // Removes the first node of the key's chain that holds the key.
  bool erase(const Key& key) {
    iterator it = find(key);
    if (it == end()) return false;
    erase(it);
    return true;
  }
  // Returns the element after the erased one.
  iterator erase(iterator it) {
    if (!it.node_) return end();
    iterator next = it;
    ++next;
    node** link = &buckets_[it.bucket_];
    while (*link != it.node_) link = &(*link)->next;
    *link = it.node_->next;
    DestroyNode(it.node_);
    --count_;
    return next;
  }

  // Frees every node, then rebuilds empty buckets from the requested size.
  void clear() {
    FreeNodes();
    vector<node*> fresh(buckets_.arena());
    fresh.resize(NextPrime(requested_), nullptr);
    buckets_.swap(fresh);
    count_ = 0;
  }

  void swap(hash_map& other) noexcept {
    std::swap(requested_, other.requested_);
    buckets_.swap(other.buckets_);
    std::swap(count_, other.count_);
  }

 private:
  Mem::Arena* arena() const { return buckets_.arena(); }
  size_t BucketOf(const Key& key) const { return Hash()(key) % buckets_.size(); }

  iterator FirstFrom(size_t b) {
    for (; b < buckets_.size(); ++b)
      if (buckets_[b]) return iterator(this, b, buckets_[b]);
    return end();
  }
  const_iterator FirstFrom(size_t b) const { return const_cast<hash_map*>(this)->FirstFrom(b); }

  // Chains are walked from their heads onto the fronts of the new chains, so they come out
  // reversed; the order is observable and kept.
  void Resize(size_t n) {
    if (n <= buckets_.size()) return;
    vector<node*> grown(arena());
    grown.resize(NextPrime(n), nullptr);
    for (node* head : buckets_) {
      while (head) {
        node* next = head->next;
        size_t b = Hash()(head->first) % grown.size();
        head->next = grown[b];
        grown[b] = head;
        head = next;
      }
    }
    buckets_.swap(grown);
  }

  void DestroyNode(node* n) {
    n->~node();
    if (!arena()) Mem::Free(n);
  }
  void FreeNodes() {
    for (node*& head : buckets_) {
      while (head) {
        node* next = head->next;
        DestroyNode(head);
        head = next;
      }
    }
  }

  size_t requested_ = 10;
  vector<node*> buckets_;
  size_t count_ = 0;
};

}  // namespace nstl
