/*
 * Tests a vector container on exact capacity growth, the order kept by insert, erase and resize,
 * pushing or inserting one of its own elements while it grows, arena-backed storage and the
 * warnings on out-of-range use. Tracked stores its own address at construction and checks it in
 * the destructor. Storage must therefore move elements by constructing them, never by copying
 * bytes. Its live counter must fall back to zero once every vector of Tracked is gone.
 */
#include "nstl/vector.h"

#include <gtest/gtest.h>

#include "nstl/string.h"
#include "support/warning_capture.h"

namespace {

using nstl::string;
using nstl::vector;
using TestSupport::Captured;
using TestSupport::IsWarning;

// Counts live instances so that every construction is matched by one destruction.
struct Tracked {
  // Shared by all tests in this file; each construction adds one and each destruction takes one,
  // so later tests can check that nothing leaked earlier.
  static int live;
  // self is set only by constructors and never by assignment, so it always names the address the
  // object was built at.
  explicit Tracked(int v = 0) : value(v), self(this) { ++live; }
  Tracked(const Tracked& o) : value(o.value), self(this) { ++live; }
  // The moved-from value becomes -1, so any later read of a moved-from slot shows up in Values.
  Tracked(Tracked&& o) noexcept : value(o.value), self(this) {
    o.value = -1;
    ++live;
  }
  Tracked& operator=(const Tracked& o) {
    value = o.value;
    return *this;
  }
  Tracked& operator=(Tracked&& o) noexcept {
    value = o.value;
    o.value = -1;
    return *this;
  }
  ~Tracked() {
    EXPECT_EQ(self, this) << "object was moved in memory without construction";
    --live;
  }
  int value;
  Tracked* self;
};
int Tracked::live = 0;

template <typename V>
std::vector<int> Values(const V& v) {
  std::vector<int> out;
  for (const auto& t : v) out.push_back(t.value);
  return out;
}

TEST(VectorTest, GrowthAndReserveAreExact) {
  vector<int> v;
  std::vector<size_t> capacities;
  // Capacity starts at 1 and doubles whenever a push finds the vector full: sizes 1, 2, 3, 5 and 9
  // give 1, 2, 4, 8 and 16.
  for (int i = 0; i < 9; ++i) {
    v.push_back(i);
    capacities.push_back(v.capacity());
  }
  EXPECT_EQ(capacities, (std::vector<size_t>{1, 2, 4, 4, 8, 8, 8, 8, 16}));

  vector<int> w(3, 7);
  // The count constructor allocates exactly the count, with no spare room.
  EXPECT_EQ(w.capacity(), 3u);
  w.insert(w.begin() + 1, 5, 0);  // 3 + max(3, 5)
  EXPECT_EQ(w.capacity(), 8u);
  // A reserve below the current capacity leaves it at 8; a reserve above sets it to exactly 11
  // rather than to a doubled value.
  w.reserve(5);
  EXPECT_EQ(w.capacity(), 8u);
  w.reserve(11);
  EXPECT_EQ(w.capacity(), 11u);

  vector<int> copy(w);
  // A copy allocates only its source's size, 8, not the source's capacity of 11.
  EXPECT_EQ(copy.capacity(), w.size());
  EXPECT_EQ(std::vector<int>(copy.begin(), copy.end()), (std::vector<int>{7, 0, 0, 0, 0, 0, 7, 7}));
}

TEST(VectorTest, InsertAndEraseKeepOrder) {
  vector<Tracked> v;
  for (int i = 0; i < 5; ++i) v.emplace_back(i);
  // Reserving 10 ahead lets the insert of two into five fit, so existing elements are shifted
  // within the same buffer.
  v.reserve(10);
  v.insert(v.begin() + 2, 2, Tracked(9));  // in place
  EXPECT_EQ(Values(v), (std::vector<int>{0, 1, 9, 9, 2, 3, 4}));
  // erase returns a pointer to the element that followed the removed one; removing the 1 leaves
  // the first 9 there.
  Tracked* next = v.erase(v.begin() + 1);
  EXPECT_EQ(next->value, 9);
  // Removes indices 3 up to the one before last: {0, 9, 9, 2, 3, 4} loses 2 and 3.
  v.erase(v.begin() + 3, v.end() - 1);
  EXPECT_EQ(Values(v), (std::vector<int>{0, 9, 9, 4}));
  const Tracked more[] = {Tracked(5), Tracked(6)};
  v.insert(v.end(), more, more + 2);
  // The source range {9, 9} lies inside v, so it must be read before the shift moves it; the
  // result starts with those two values.
  v.insert(v.begin(), v.begin() + 1, v.begin() + 3);  // a range of its own elements
  EXPECT_EQ(Values(v), (std::vector<int>{9, 9, 0, 9, 9, 4, 5, 6}));
  v.pop_back();
  // pop_back drops 6 and shrinking to 3 destroys the tail, keeping 9, 9, 0.
  v.resize(3);
  EXPECT_EQ(Values(v), (std::vector<int>{9, 9, 0}));
  v.resize(5, Tracked(1));
  EXPECT_EQ(Values(v), (std::vector<int>{9, 9, 0, 1, 1}));
  v.clear();
  // clear also frees the buffer: begin() becomes null and capacity drops to 0.
  EXPECT_EQ(v.begin(), nullptr);
  EXPECT_EQ(v.capacity(), 0u);
  // The temporaries passed to insert and resize are already destroyed, so only the two in the
  // array remain.
  EXPECT_EQ(Tracked::live, 2);  // `more`
}

TEST(VectorTest, PushingOwnElementWhileGrowingIsSafe) {
  vector<string> v;
  // A string long enough to own a heap buffer means a copy made from freed storage would not read
  // back equal.
  v.push_back(string("first element, long enough to own a heap buffer"));
  for (int i = 0; i < 8; ++i) {  // both calls meet a full vector along the way
    // v[0] and v.back() are references into v's own buffer, so growth must copy the value before
    // the old buffer is released.
    v.push_back(v[0]);
    v.insert(v.begin(), v.back());
  }
  for (const string& s : v) EXPECT_EQ(s, "first element, long enough to own a heap buffer");
  vector<string> moved;
  moved.push_back(string("x"));
  // Moves from an element of the same vector while the push grows it from capacity 1 to 2.
  moved.push_back(std::move(moved[0]));
  EXPECT_EQ(moved[1], "x");
  vector<string> copy;
  copy = v;
  EXPECT_EQ(copy.size(), v.size());
  // This test makes no Tracked objects, so zero shows that none leaked from earlier tests.
  EXPECT_EQ(Tracked::live, 0);
}

TEST(VectorTest, ArenaStorageIsNeverFreedOneByOne) {
  Mem::Arena arena;
  // Baseline block count, so the checks below measure only what the arena and vectors add.
  uint32_t live = Mem::LiveBlocks();
  {
    vector<Tracked> v(&arena);
    for (int i = 0; i < 20; ++i) v.emplace_back(i);
    EXPECT_EQ(v.size(), 20u);
    EXPECT_EQ(v[19].value, 19);
    // Element storage taken from the arena is 16-byte aligned.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(v.data()) % 16, 0u);
    uint32_t with_pages = Mem::LiveBlocks();
    v.clear();
    // Clearing an arena-backed vector returns no memory to the heap: the block count is unchanged
    // although data() becomes null.
    EXPECT_EQ(Mem::LiveBlocks(), with_pages);
    EXPECT_EQ(v.data(), nullptr);
    EXPECT_EQ(Tracked::live, 0);
    // The new element's destructor still runs when v leaves scope, so live is zero before the
    // arena is released.
    v.push_back(Tracked(3));
  }
  EXPECT_EQ(Tracked::live, 0);
  // Releasing the arena frees its pages at once, bringing the block count back to the baseline.
  arena.Release();
  EXPECT_EQ(Mem::LiveBlocks(), live);

  vector<string> heap;
  heap.push_back(string("kept"));
  heap.set_arena(&arena);  // moves over; the heap buffer is given back
  EXPECT_EQ(heap[0], "kept");
  EXPECT_EQ(Mem::LiveBlocks(), live + 2);  // the string's buffer and one arena page
}

TEST(VectorTest, OutOfBoundsWarnsAndReturnsASafeElement) {
  // Reading index 2 of a two-element vector warns and yields the last element, so it reads the 5
  // just written.
  EXPECT_TRUE(IsWarning(Captured([] {
                          vector<int> v(2, 4);
                          v[1] = 5;
                          EXPECT_EQ(v[2], 5);  // the last element
                        }),
                        "vector.h", "Getting out of bounds"));
  EXPECT_TRUE(IsWarning(Captured([] {
                          vector<string> v;
                          // On an empty vector, [] warns and hands back an element outside the
                          // vector; the write is lost, front() warns as well and yields an empty
                          // string, and the vector stays empty.
                          v[0] = "written";
                          EXPECT_EQ(v.front(), "");
                          EXPECT_TRUE(v.empty());
                        }),
                        "vector.h", "Getting out of bounds", 2));
  EXPECT_TRUE(IsWarning(Captured([] {
                          vector<int> v;
                          // Three out-of-range calls each warn: pop_back on an empty vector does
                          // nothing, erasing past the end returns end(), and inserting past the
                          // end appends.
                          v.pop_back();
                          EXPECT_EQ(v.erase(v.begin(), v.begin() + 1), v.end());
                          v.push_back(1);
                          v.insert(v.begin() + 2, 1, 2);  // appends
                          EXPECT_EQ(v.size(), 2u);
                          EXPECT_EQ(v.back(), 2);
                        }),
                        "vector.h", "Getting out of bounds", 3));
}

}  // namespace
