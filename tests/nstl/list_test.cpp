/*
 * Tests the doubly linked nstl::list and its sentinel node: insertion at both ends, iteration both
 * ways from end(), erase returning the next position, independent copies, warnings for erasing
 * end() or popping an empty list, nodes placed in an arena, and moves that leave each list with a
 * working sentinel.
 */
#include "nstl/list.h"

#include <gtest/gtest.h>

#include <vector>

#include "nstl/string.h"
#include "support/warning_capture.h"

namespace {

using nstl::list;
using nstl::string;
using TestSupport::Captured;
using TestSupport::IsWarning;

std::vector<string> Items(const list<string>& l) { return std::vector<string>(l.begin(), l.end()); }

TEST(ListTest, PushEraseAndIterateBothWays) {
  list<string> l;
  EXPECT_TRUE(l.empty());
  EXPECT_EQ(l.begin(), l.end());
  l.push_back("b");
  l.push_back(string("c"));
  l.push_front("a");
  EXPECT_EQ(Items(l), (std::vector<string>{"a", "b", "c"}));
  std::vector<string> backwards;
  // end() is the sentinel, so decrementing it reaches the last element.
  for (auto it = l.end(); it != l.begin();) backwards.push_back(*--it);
  EXPECT_EQ(backwards, (std::vector<string>{"c", "b", "a"}));

  // Erasing "b" returns the element after it; erasing "c" then returns end().
  auto it = l.erase(++l.begin());
  EXPECT_EQ(*it, "c");
  it = l.erase(it);
  EXPECT_EQ(it, l.end());
  EXPECT_EQ(l.size(), 1u);
  EXPECT_EQ(l.front(), "a");
  EXPECT_EQ(l.back(), "a");

  // The copy owns its own nodes and survives clearing the original.
  list<string> copy(l);
  l.clear();
  EXPECT_TRUE(l.empty());
  EXPECT_EQ(Items(copy), (std::vector<string>{"a"}));
  l.push_back("again");
  EXPECT_EQ(Items(l), (std::vector<string>{"again"}));
}

TEST(ListTest, ErasingTheSentinelWarns) {
  EXPECT_TRUE(IsWarning(Captured([] {
                          list<int> l;
                          l.push_back(1);
                          // Erasing end() warns, returns end() and removes nothing.
                          EXPECT_EQ(l.erase(l.end()), l.end());
                          EXPECT_EQ(l.size(), 1u);
                          l.pop_back();
                          l.pop_back();  // the list is empty by now
                        }),
                        "list.h", "Erase of invalid iterator", 2));
}

TEST(ListTest, ArenaNodesAreDestroyedButNotFreed) {
  Mem::Arena arena;
  uint32_t live = Mem::LiveBlocks();
  {
    list<string> l(&arena);
    for (int i = 0; i < 50; ++i) l.push_back(string(30, char('a' + i % 26)));
    // Counted once the arena pages and all 50 string buffers exist.
    uint32_t with_pages = Mem::LiveBlocks();
    for (auto it = l.begin(); it != l.end();) it = l.erase(it);
    // Only the strings' own buffers went back to the heap.
    EXPECT_EQ(Mem::LiveBlocks(), with_pages - 50);
    // The list stays usable after every node has been erased.
    l.push_back("x");
  }
  arena.Release();
  EXPECT_EQ(Mem::LiveBlocks(), live);
}

TEST(ListTest, MovedListsKeepTheirSentinels) {
  list<int> a;
  a.push_back(1);
  list<int> b(std::move(a));
  EXPECT_TRUE(a.empty());  // NOLINT: a moved-from list is an empty list
  a.push_back(2);
  // Move assignment swaps: b takes 2 and a gets b's old 1.
  b = std::move(a);
  EXPECT_EQ(b.front(), 2);
  EXPECT_EQ(a.front(), 1);  // NOLINT
}

}  // namespace
