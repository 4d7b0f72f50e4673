/*
 * Tests hash_map's chained buckets. Bucket counts come from a table of primes, and the map grows
 * once its size passes the bucket count. New nodes go to the front of their chain, and iteration
 * walks the buckets in order, so the tests can predict key order. Keys are not checked for
 * duplicates, and a map in an arena destroys its values but leaves its nodes to the arena.
 */
#include "nstl/hash_map.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using nstl::hash_map;
using nstl::string;
using nstl::wstring;

template <typename Map>
std::vector<int> Keys(const Map& m) {
  std::vector<int> keys;
  // Records iteration order as ints so bucket and chain order can be compared directly.
  for (const auto& n : m) keys.push_back(static_cast<int>(n.first));
  return keys;
}

TEST(HashMapTest, BucketCountsComeFromThePrimeTable) {
  struct Case {
    size_t requested;
    uint32_t buckets;
  } cases[] = {
      {0, 13},
      {10, 13},
      {13, 13},
      {14, 29},
      {98317, 98317},
      {98318, 196613},
      {3221225474u, 4294967291u},
      {4294967291u, 4294967291u},
      {size_t(1) << 40, 4294967291u},
  };
  // NextPrime gives the smallest table prime at or above the request, with 13 as the floor and
  // 4294967291 as the ceiling for anything larger, even 2^40.
  for (const Case& c : cases) EXPECT_EQ(nstl::NextPrime(c.requested), c.buckets) << c.requested;
  EXPECT_EQ((hash_map<int, int>().bucket_count()), 13u);
  // 60 lands on 97, the table prime after 53.
  EXPECT_EQ((hash_map<int, int>(60).bucket_count()), 97u);
}

TEST(HashMapTest, FourteenthInsertGrowsAndReversesChains) {
  hash_map<uint32_t, int> m;
  // 1, 378 and 755 share a bucket both among 13 and among 29 buckets.
  for (uint32_t k : {1u, 378u, 755u}) m.insert(k, 0);
  // Ten more keys fill buckets 2 to 11, reaching 13 entries in 13 buckets without growing.
  for (uint32_t k = 2; k <= 11; ++k) m.insert(k, 0);
  EXPECT_EQ(m.size(), 13u);
  EXPECT_EQ(m.bucket_count(), 13u);
  // Bucket 1 holds its chain newest first: 755, 378, 1.
  EXPECT_EQ(Keys(m), (std::vector<int>{755, 378, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  // The 14th entry exceeds 13 buckets and the map moves to 29. Re-linking pushes each moved node
  // to its new chain's front, which reverses the chain to 1, 378, 755, and 12 now lands in bucket
  // 12.
  m.insert(12u, 0);
  EXPECT_EQ(m.bucket_count(), 29u);
  EXPECT_EQ(Keys(m), (std::vector<int>{1, 378, 755, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  m.clear();
  // clear also shrinks the table back to 13 buckets.
  EXPECT_EQ(m.bucket_count(), 13u);
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(m.begin(), m.end());
}

TEST(HashMapTest, StringKeysFindInsertErase) {
  hash_map<string, string> m;
  m.insert("alpha", "1");
  m.insert(string("beta"), string("2"));
  m.insert("alpha", "3");  // no duplicate check: the newer node sits in front
  EXPECT_EQ(m.size(), 3u);
  ASSERT_NE(m.find("alpha"), m.end());
  EXPECT_EQ(m.find("alpha")->second, "3");
  // Lookups need the whole key: a prefix or a longer key misses.
  EXPECT_EQ(m.find("alph"), m.end());
  EXPECT_EQ(m.find("alphab"), m.end());
  // erase takes the newest node first, uncovering the older "alpha" with value "1".
  EXPECT_TRUE(m.erase("alpha"));
  EXPECT_EQ(m.find("alpha")->second, "1");
  EXPECT_TRUE(m.erase("alpha"));
  EXPECT_FALSE(m.erase("alpha"));
  EXPECT_EQ(m.size(), 1u);

  // The bucket of a string is its hash modulo the bucket count.
  hash_map<wstring, int> w;
  w.insert(L"\u00e9", 1);  // 233 % 13 == 12: the last bucket
  w.insert(L"b", 2);       // 98 % 13 == 7
  std::vector<int> order;
  for (const auto& n : w) order.push_back(n.second);
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

TEST(HashMapTest, EraseWhileIteratingAndIntegerKeys) {
  hash_map<int, string> m;
  for (int k = -20; k < 20; ++k) m.insert(k, string(3, 'v'));
  // erase returns the next position. In C++, -19 % 2 is -1, so negative odd keys are erased too,
  // leaving 20.
  for (auto it = m.begin(); it != m.end();) it = (it->first % 2) ? m.erase(it) : ++it;
  EXPECT_EQ(m.size(), 20u);
  for (int k = -20; k < 20; ++k) EXPECT_EQ(m.find(k) != m.end(), k % 2 == 0) << k;
  const hash_map<int, string>& c = m;
  EXPECT_EQ(c.find(-4)->second, "vvv");
}

TEST(HashMapTest, ArenaMapDestroysValuesButFreesNoNode) {
  Mem::Arena arena;
  uint32_t live = Mem::LiveBlocks();
  {
    // Nodes come from the arena; 40 inserts grow the table from 13 to 29 to 53 buckets.
    hash_map<string, string> m(10, &arena);
    for (int i = 0; i < 40; ++i) m.insert(string(1, char('A' + i)), string(20, 'x'));
    EXPECT_EQ(m.bucket_count(), 53u);
    EXPECT_EQ(m.find("C")->second.size(), 20u);
    m.erase("C");
    // Values are destroyed here, freeing their heap buffers, but the nodes stay in the arena until
    // Release.
    m.clear();
    EXPECT_EQ(m.bucket_count(), 13u);
  }
  arena.Release();
  // Only after Release is the count back where it started.
  EXPECT_EQ(Mem::LiveBlocks(), live);
}

TEST(HashMapTest, MovedFromMapCanBeFilledAgain) {
  hash_map<int, int> a;
  a.insert(5, 50);
  hash_map<int, int> b(std::move(a));
  EXPECT_EQ(b.find(5)->second, 50);
  EXPECT_EQ(a.find(5), a.end());  // NOLINT: a moved-from map stays usable
  a.insert(6, 60);
  // Refilled, it starts again from the default 13 buckets.
  EXPECT_EQ(a.bucket_count(), 13u);
  EXPECT_EQ(a.find(6)->second, 60);
}

}  // namespace
