/*
 * Tests chunked_list, which stores entries in blocks of 64 chained from a head block. push fills
 * the head and, once it is full, opens a new head in front. Iteration starts from the head. erase
 * fills the gap with the head block's last entry and frees the head once it is empty. Because
 * erase reorders entries, the walk tests compare sorted contents.
 */
#include "nstl/chunked_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "nstl/string.h"
#include "support/warning_capture.h"

namespace {

using nstl::chunked_list;
using TestSupport::Captured;
using TestSupport::IsWarning;

template <typename T>
std::vector<T> Items(const chunked_list<T>& l) {
  return std::vector<T>(l.begin(), l.end());
}

TEST(ChunkedListTest, NewBlocksGoInFrontOfTheHead) {
  chunked_list<int> l;
  EXPECT_TRUE(l.empty());
  // The 65th push finds the head block full and opens a new one in front.
  for (int i = 0; i < 70; ++i) l.push(i);
  std::vector<int> expected;
  for (int i = 64; i < 70; ++i) expected.push_back(i);  // the new head block
  for (int i = 0; i < 64; ++i) expected.push_back(i);
  EXPECT_EQ(Items(l), expected);
  EXPECT_EQ(l.size(), 70u);
}

TEST(ChunkedListTest, EraseMovesTheHeadBlocksLastEntryIntoTheGap) {
  chunked_list<int> l;
  for (int i = 0; i < 66; ++i) l.push(i);  // head: 64, 65; then 0..63
  auto it = l.begin();
  for (int i = 0; i < 5; ++i) ++it;  // entry 3 of the old block
  ASSERT_EQ(*it, 3);
  // Erasing 3 pulls 65, the head block's last entry, into its slot, leaving 64 alone in the head.
  l.erase(it.current_block(), it.index());
  EXPECT_EQ(Items(l),
            (std::vector<int>{64, 0,  1,  2,  65, 4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                              16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32,
                              33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49,
                              50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63}));
  // Counted after the first erase, so only the freed head block is measured.
  uint32_t blocks = Mem::LiveBlocks();
  it = l.begin();
  l.erase(it.current_block(), it.index());  // empties the head block, which is freed
  EXPECT_EQ(Mem::LiveBlocks(), blocks - 1);
  EXPECT_EQ(l.size(), 64u);
  EXPECT_EQ(*l.begin(), 0);
}

TEST(ChunkedListTest, ErasingWhileWalkingVisitsEveryEntryOnce) {
  // Erase every odd entry during the walk, in a head block and in full blocks behind it.
  for (int count : {5, 64, 65, 130, 200}) {
    chunked_list<nstl::string> l;
    // Labels repeat every ten entries, so the checks compare counts and sorted copies, not
    // identities.
    for (int i = 0; i < count; ++i) l.push(nstl::string(1, char('0' + i % 10)) + "-entry");
    std::vector<nstl::string> before = Items(l);
    std::vector<nstl::string> visited;
    std::vector<nstl::string> kept;
    int n = 0;
    // erase returns the iterator to continue from. The entry moved into the gap must still be
    // visited, which the visited count checks.
    for (auto it = l.begin(); it != l.end();) {
      visited.push_back(*it);
      if (n++ % 2) {
        it = l.erase(it);
      } else {
        kept.push_back(*it);
        ++it;
      }
    }
    EXPECT_EQ(visited.size(), before.size()) << count;
    std::vector<nstl::string> after = Items(l);
    auto less = [](const nstl::string& a, const nstl::string& b) { return a < b; };
    std::sort(after.begin(), after.end(), less);
    std::sort(kept.begin(), kept.end(), less);
    EXPECT_EQ(after, kept) << count;
    // Even positions are kept: 5 leaves 3, 65 leaves 33.
    EXPECT_EQ(l.size(), static_cast<size_t>((count + 1) / 2));
  }
}

TEST(ChunkedListTest, SteppingAnInvalidIteratorWarns) {
  EXPECT_TRUE(IsWarning(Captured([] {
                          chunked_list<int> l;
                          l.push(1);
                          auto it = l.begin();
                          ++it;
                          EXPECT_EQ(it, l.end());
                          // Stepping past end warns and leaves the iterator at end.
                          ++it;
                          EXPECT_EQ(it, l.end());
                        }),
                        "chunked_list.h", "Incrementing invalid iterator"));
}

}  // namespace
