/*
 * Tests version comparison: ParseVersion splits dotted decimal text into integers, CompareVersions
 * orders two versions part by part, and CompareWithCurrentVersion compares against the stored
 * current version string.
 */
#include "launcher/flow/core/flow_flags.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(CompareVersionsTest, ComparesPartByPartWithMissingPartsAsZero) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"1.10", "1.9", 1},     {"1.0", "1", 0},     {"1.a", "0.1", -1}, {"1.2", "1.2.0", 0},
      {"1.2.0", "1.2", 0},    {"2", "10", -1},     {"", "0.0", 0},     {"", "0.1", -1},
      {"1.2.3", "1.2.4", -1}, {"3.0.0.1", "3", 1}, {"x", "y", 0},      {"1..2", "0", 0},
  };
  // Each case is also run with the sides swapped, which must negate the result. Text that fails to
  // parse, such as "1.a" or "x", compares as if it had no parts, so "1.a" is below "0.1".
  for (const Case& c : cases) {
    EXPECT_EQ(CompareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(CompareVersions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(CompareVersionsTest, ParseVersionEmptiesTheListOnABadPart) {
  nstl::vector<int> parts;
  EXPECT_TRUE(ParseVersion("1.20.300", &parts));
  EXPECT_EQ(std::vector<int>(parts.begin(), parts.end()), (std::vector<int>{1, 20, 300}));
  for (const char* bad : {"1.a", "1.", ".1", "1..2", "1.2x", "99999999999"}) {
    // A leftover 7 is pushed first, so an empty list proves the failed parse cleared it rather
    // than never filling it.
    parts.push_back(7);
    EXPECT_FALSE(ParseVersion(bad, &parts)) << bad;
    EXPECT_TRUE(parts.empty()) << bad;
  }
  parts.push_back(7);
  // Empty text is a valid version with no parts.
  EXPECT_TRUE(ParseVersion("", &parts));
  EXPECT_TRUE(parts.empty());
}

TEST(CompareVersionsTest, CurrentVersionIsTheOtherSide) {
  FlowFlags::Start();
  *GetCurrentVersionString() = "1.5";
  // The argument is the left side and the current version the right, so "1.6" against "1.5" gives
  // 1.
  EXPECT_EQ(CompareWithCurrentVersion("1.5.0"), 0);
  EXPECT_EQ(CompareWithCurrentVersion("1.6"), 1);
  EXPECT_EQ(CompareWithCurrentVersion("1.4.9"), -1);
}

}  // namespace
