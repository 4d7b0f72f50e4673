/*
 * Checks an ordered tree container against a sorted std::vector kept alongside it. The cases are
 * random multi-inserts and erasures, unique inserts with lower and upper bound queries, stepping
 * from end() on an empty and a one-element tree, and copy, move and assignment with string keys.
 * Forward and Backward read the tree through its iterators, so each check covers increment and
 * decrement as well as contents.
 */
#include "nstl/tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "nstl/string.h"

namespace {

using nstl::tree;

// Strict ordering passed as the tree's comparator argument; the model vector uses the plain < it
// wraps, so both orders agree.
struct IntLess {
  bool operator()(int a, int b) const { return a < b; }
};
struct StringLess {
  bool operator()(const nstl::string& a, const nstl::string& b) const { return a < b; }
};

template <typename Tree>
std::vector<int> Forward(const Tree& t) {
  // Builds from the iterator range, so this reads the elements in increment order from begin() to
  // end().
  return std::vector<int>(t.begin(), t.end());
}
template <typename Tree>
std::vector<int> Backward(const Tree& t) {
  std::vector<int> out;
  // Starts at end() and decrements before each read, so end() must step back to the largest
  // element; the loop stops once begin() has been read.
  for (auto it = t.end(); it != t.begin();) out.push_back(*--it);
  return out;
}

TEST(TreeTest, RandomInsertsAndErasesKeepOrderBothWays) {
  // A fixed seed makes a failing round reproducible; the round number is streamed into each
  // assertion.
  std::mt19937 rng(12345);
  tree<int, IntLess> t;
  std::vector<int> model;  // sorted
  for (int round = 0; round < 40; ++round) {
    for (int i = 0; i < 200; ++i) {
      int v = static_cast<int>(rng() % 500);
      t.insert_multi(v);
      // upper_bound keeps the model sorted with duplicates side by side, matching what
      // insert_multi must yield.
      model.insert(std::upper_bound(model.begin(), model.end(), v), v);
    }
    // Each round adds 200 and removes at most 150, so the model grows by 50 per round and holds
    // 2000 values after round 40; the emptiness guard never fires here.
    for (int i = 0; i < 150 && !model.empty(); ++i) {
      int v = model[rng() % model.size()];
      auto it = t.find(v);
      ASSERT_NE(it, t.end());
      ASSERT_EQ(*it, v);
      // erase returns the successor of the removed node, which can only be an equal or greater
      // key.
      auto next = t.erase(it);
      // Removes one copy of v; for ints it does not matter which equal copy the tree dropped.
      model.erase(std::lower_bound(model.begin(), model.end(), v));
      if (next != t.end()) {
        EXPECT_GE(*next, v);
      }
    }
    ASSERT_EQ(Forward(t), model) << round;
    std::vector<int> reversed(model.rbegin(), model.rend());
    ASSERT_EQ(Backward(t), reversed) << round;
    ASSERT_EQ(t.size(), model.size());
    // Decrementing end() must land on the largest element, the model's last.
    ASSERT_EQ(*--t.end(), model.back());
  }
  while (!t.empty()) t.erase(t.begin());
  // Repeated erasing of begin() must leave begin() equal to end().
  EXPECT_EQ(t.begin(), t.end());
}

TEST(TreeTest, UniqueInsertFindAndBounds) {
  std::mt19937 rng(7);
  tree<int, IntLess> t;
  std::vector<int> model;
  for (int i = 0; i < 3000; ++i) {
    // Only even keys go in, so the odd probes below can never be found, and 3998 is the largest
    // possible key.
    int v = static_cast<int>(rng() % 2000) * 2;  // even numbers only
    auto [it, inserted] = t.insert_unique(v);
    EXPECT_EQ(*it, v);
    // Freshness is computed before the model is updated, so it must equal the tree's inserted
    // flag.
    bool fresh = !std::binary_search(model.begin(), model.end(), v);
    EXPECT_EQ(inserted, fresh);
    if (fresh) model.insert(std::lower_bound(model.begin(), model.end(), v), v);
  }
  EXPECT_EQ(Forward(t), model);
  // Probes fall below the smallest key, on keys, between keys and past the largest, where both
  // bounds run off the end.
  for (int probe : {-1, 0, 1, 2, 1001, 3998, 3999, 4000}) {
    auto lb = std::lower_bound(model.begin(), model.end(), probe);
    auto ub = std::upper_bound(model.begin(), model.end(), probe);
    auto it = t.lower_bound(probe);
    // end() and the model's end both map to -100, so a bound that runs off the end on only one
    // side fails the comparison.
    EXPECT_EQ(it == t.end() ? -100 : *it, lb == model.end() ? -100 : *lb) << probe;
    auto ut = t.upper_bound(probe);
    EXPECT_EQ(ut == t.end() ? -100 : *ut, ub == model.end() ? -100 : *ub) << probe;
    EXPECT_EQ(t.find(probe) != t.end(), std::binary_search(model.begin(), model.end(), probe));
  }
  // Erase by key returns how many nodes went: 1 for a present unique key, then 0 for the same key.
  EXPECT_EQ(t.erase(model[5]), 1u);
  EXPECT_EQ(t.erase(model[5]), 0u);
}

TEST(TreeTest, EmptyTreeAndHeaderSteps) {
  tree<int, IntLess> t;
  EXPECT_EQ(t.begin(), t.end());
  // On an empty tree, stepping from end() in either direction stays at end(), and erasing end() is
  // a no-op that returns end().
  EXPECT_EQ(--t.end(), t.end());
  EXPECT_EQ(++t.end(), t.end());
  EXPECT_EQ(t.erase(t.end()), t.end());
  t.insert_unique(4);
  EXPECT_EQ(*--t.end(), 4);
  // With one element, incrementing begin() reaches end().
  EXPECT_EQ(++t.begin(), t.end());
  EXPECT_EQ(++t.end(), t.end());
}

TEST(TreeTest, StringsCopiesAndMoves) {
  tree<nstl::string, StringLess> t;
  // "apple" is given twice and insert_multi keeps both, so five strings go in.
  for (const char* s : {"pear", "apple", "fig", "apple", "kiwi"}) t.insert_multi(nstl::string(s));
  tree<nstl::string, StringLess> copy(t);
  tree<nstl::string, StringLess> moved(std::move(t));
  EXPECT_TRUE(t.empty());  // NOLINT: a moved-from tree is an empty tree
  // The moved-from tree stays usable: it takes an insert without affecting either other tree.
  t.insert_unique(nstl::string("again"));
  std::vector<nstl::string> expected{"apple", "apple", "fig", "kiwi", "pear"};
  EXPECT_EQ(std::vector<nstl::string>(copy.begin(), copy.end()), expected);
  EXPECT_EQ(std::vector<nstl::string>(moved.begin(), moved.end()), expected);
  // Erase by key removes every equal node, here both "apple" entries, and returns 2.
  EXPECT_EQ(moved.erase(nstl::string("apple")), 2u);
  EXPECT_EQ(*moved.begin(), "fig");
  // Copy assignment replaces copy's five elements with moved's three: fig, kiwi and pear.
  copy = moved;
  EXPECT_EQ(copy.size(), 3u);
  EXPECT_EQ(*--copy.end(), "pear");
}

}  // namespace
