/*
 * Tests nstl::string and wstring, whose capacity leaves out the terminator. The checks cover
 * growth to size + max(size, added), comparison by shared length and then size, and a
 * multiply-by-5 hash over signed narrow bytes or unsigned wide units. They also cover operations
 * that read from the string's own buffer, and out-of-range access that warns instead of leaving
 * the buffer. LiveBlocks is used where the number of heap buffers matters.
 */
#include "nstl/string.h"

#include <gtest/gtest.h>

#include <string>

#include "support/warning_capture.h"

namespace {

using TestSupport::Captured;
using TestSupport::IsWarning;

using nstl::string;
using nstl::wstring;

TEST(StringTest, GrowthFollowsSizePlusMaxOfSizeAndCount) {
  struct Case {
    const char* start;
    size_t added;
    size_t capacity;
  } cases[] = {
      {"", 1, 1},     // empty with no spare room: one character and the terminator
      {"abc", 5, 8},  // 3 + max(3, 5)
      {"abc", 1, 6},  // one character doubles a full string
      {"abcdef", 2, 12},
  };
  for (const Case& c : cases) {
    // Built from text, capacity equals size, with no spare room.
    string s(c.start);
    ASSERT_EQ(s.capacity(), s.size());
    // For example, "abcdef" plus 2 gives 6 + max(6, 2) = 12.
    s.append(c.added, 'x');
    EXPECT_EQ(s.capacity(), c.capacity) << c.start << " + " << c.added;
    EXPECT_EQ(s.c_str()[s.size()], '\0');
  }
}

TEST(StringTest, FreshEmptyStringOwnsRoomForSevenCharacters) {
  uint32_t live = Mem::LiveBlocks();
  // A default-constructed string allocates at once, unlike one built from "", whose capacity is 0
  // as the first case above shows.
  string s;
  wstring w;
  EXPECT_EQ(Mem::LiveBlocks(), live + 2);
  EXPECT_EQ(s.capacity(), 7u);
  EXPECT_EQ(w.capacity(), 7u);
  s.append("1234567");
  EXPECT_EQ(s.capacity(), 7u);
  // The eighth character exceeds 7 and grows the capacity to 7 + max(7, 1) = 14.
  s.push_back('8');
  EXPECT_EQ(s.capacity(), 14u);
  EXPECT_STREQ(s.c_str(), "12345678");
}

TEST(StringTest, ShrinkingKeepsTheBuffer) {
  string s("abcdefgh");
  // erase and resize shorten the text, but the capacity stays 8.
  s.erase(2);
  s.resize(1);
  EXPECT_STREQ(s.c_str(), "a");
  EXPECT_EQ(s.capacity(), 8u);
  s.clear();
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.capacity(), 8u);
}

TEST(StringTest, CompareUsesShorterLengthThenSize) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"abc", "ab", 1},  {"ab", "abc", -1}, {"ab", "ab", 0},
      {"abd", "abc", 1}, {"", "a", -1},     {"b", "abc", 1},
  };
  // Bytes within the shorter length decide first, and only equal prefixes fall back to size. So
  // "b" beats "abc", and "ab" loses to "abc".
  for (const Case& c : cases) {
    int r = string(c.a).compare(string(c.b));
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    EXPECT_EQ(string(c.a) < string(c.b), c.sign < 0);
  }
  // compare(pos, len, other) compares only the slice. From position 1, length 3 gives "abc",
  // length 2 gives "ab", and npos runs to "abcx".
  EXPECT_EQ(string("xabcx").compare(1, 3, string("abc")), 0);
  EXPECT_LT(string("xabcx").compare(1, 2, string("abc")), 0);
  EXPECT_GT(string("xabcx").compare(1, string::npos, string("abc")), 0);
  EXPECT_GT(wstring(L"abc").compare(wstring(L"ab")), 0);
  EXPECT_LT(wstring(L"ab").compare(wstring(L"abc")), 0);
}

TEST(StringTest, HashCountsNarrowBytesSignedAndWideUnitsUnsigned) {
  // Each unit is added to the running hash times 5 in 32-bit arithmetic. A narrow byte above 0x7F
  // counts as negative, and the result wraps: -392 becomes 4294966904.
  EXPECT_EQ(nstl::hash(string("\xC3\xA9")), 4294966904u);  // -61 * 5 - 87
  EXPECT_EQ(nstl::hash(string("ab")), 97u * 5 + 98);
  EXPECT_EQ(nstl::hash(string()), 0u);
  // Wide units count as unsigned, even 0x10FFFF.
  EXPECT_EQ(nstl::hash(wstring(L"\u00e9")), 0xE9u);
  EXPECT_EQ(nstl::hash(wstring(L"\u00e9a")), 0xE9u * 5 + 97);
  wchar_t high[] = {static_cast<wchar_t>(0x10FFFF), 0};
  EXPECT_EQ(nstl::hash(wstring(high)), 0x10FFFFu);
}

TEST(StringTest, InsertEraseSubstr) {
  string s("hello");
  s.insert(0, 2, '>');
  EXPECT_STREQ(s.c_str(), ">>hello");
  s.insert(7, "!!", 2);
  EXPECT_STREQ(s.c_str(), ">>hello!!");
  // erase(2, 3) removes "hel".
  s.erase(2, 3);
  EXPECT_STREQ(s.c_str(), ">>lo!!");
  s.erase(4, 100);  // cut to what remains
  EXPECT_STREQ(s.c_str(), ">>lo");
  EXPECT_EQ(s.substr(2), "lo");
  EXPECT_EQ(s.substr(1, 2), ">l");
  // substr at the size gives an empty string, and a length past the end is cut to what remains.
  EXPECT_EQ(s.substr(4), "");
  EXPECT_EQ(s.substr(3, 99), "o");
}

TEST(StringTest, AppendAndInsertFromOwnText) {
  string s("abc");  // full: the append reallocates while reading the old buffer
  // The append must copy from the old buffer before freeing it.
  s.append(s);
  EXPECT_STREQ(s.c_str(), "abcabc");
  s.reserve(20);  // room: the insert shifts the text it reads from
  // Inserts the three bytes at offset 3 ("abc") at position 1. The shift moves the source, yet the
  // original bytes land: a + abc + bcabc.
  s.insert(1, s.c_str() + 3, 3);
  EXPECT_STREQ(s.c_str(), "aabcbcabc");
  // An iterator into the string is appended as a C string: from position 7 that is "bc".
  s.append(s.begin() + 7);
  EXPECT_STREQ(s.c_str(), "aabcbcabcbc");
  // Assigns from the string's own suffix, starting at position 2.
  s = s.begin() + 2;
  EXPECT_STREQ(s.c_str(), "bcbcabcbc");
}

TEST(StringTest, FindFamily) {
  const string s("a.b/c.d");
  const size_t npos = string::npos;
  EXPECT_EQ(s.find('.'), 1u);
  EXPECT_EQ(s.find('.', 2), 5u);
  EXPECT_EQ(s.find('x'), npos);
  EXPECT_EQ(s.find("c.d"), 4u);
  // An empty needle matches at the size; a start beyond the size gives npos.
  EXPECT_EQ(s.find("", 7), 7u);
  EXPECT_EQ(s.find("d", 8), npos);
  EXPECT_EQ(s.rfind('.'), 5u);
  // rfind and find_last_of with a position look at or before it.
  EXPECT_EQ(s.rfind('.', 4), 1u);
  EXPECT_EQ(s.find_first_of("/."), 1u);
  EXPECT_EQ(s.find_first_of("/.", 2), 3u);
  EXPECT_EQ(s.find_last_of("/."), 5u);
  EXPECT_EQ(s.find_last_of("/.", 4), 3u);
  // find_first_not_of skips 'a' and '.', stopping at 'b' (2); find_last_not_of skips 'd' and '.',
  // stopping at 'c' (4).
  EXPECT_EQ(s.find_first_not_of("a."), 2u);
  EXPECT_EQ(s.find_last_not_of("d."), 4u);
  EXPECT_EQ(string("////").find_first_not_of('/'), npos);
  EXPECT_EQ(string("ab//").find_last_not_of('/'), 1u);
  EXPECT_EQ(string().find_last_of("a"), npos);
  EXPECT_EQ(string().rfind('a'), npos);
}

TEST(StringTest, OperatorsAndConstructors) {
  string s("ab");
  EXPECT_EQ(s + "c", "abc");
  EXPECT_EQ("z" + s, "zab");
  EXPECT_EQ(s + 'c', "abc");
  EXPECT_EQ('z' + s, "zab");
  EXPECT_EQ(s + s, "abab");
  EXPECT_TRUE(s != "a");
  EXPECT_TRUE("ab" == s);
  const char text[] = "xyz";
  EXPECT_EQ(string(text, text + 2), "xy");
  EXPECT_EQ(string(text, 1), "x");
  EXPECT_EQ(string(3, 'q'), "qqq");
  // With a length the NUL is part of the text, so the size is 3 and the string differs from "a".
  string embedded("a\0b", 3);
  EXPECT_EQ(embedded.size(), 3u);
  EXPECT_NE(embedded, string("a"));
}

TEST(StringTest, MovedFromStringStaysUsable) {
  string a("text");
  string b(std::move(a));
  EXPECT_EQ(b, "text");
  EXPECT_STREQ(a.c_str(), "");  // NOLINT: a valid empty state is part of the contract
  EXPECT_EQ(a.size(), 0u);
  EXPECT_EQ(a.find('t'), string::npos);
  a += "again";
  EXPECT_EQ(a, "again");
  // b, emptied by this move, still accepts an insert at 0.
  string c(std::move(b));
  b.insert(0, 2, 'x');
  EXPECT_EQ(b, "xx");
}

TEST(StringTest, AssignLowerMapsOnlyAsciiLetters) {
  string s;
  // Only A to Z change; bytes above 0x7F pass through untouched.
  s.assign_lower(string("MiXeD-\xC3\x89 Z"));
  EXPECT_EQ(s, "mixed-\xC3\x89 z");
  wstring w(L"PATH\\\u00C9A");
  // Lowering a string into itself works.
  w.assign_lower(w);
  EXPECT_EQ(w, L"path\\\u00C9a");
}

TEST(StringTest, OutOfBoundsWarnsAndStaysInsideTheBuffer) {
  EXPECT_TRUE(IsWarning(Captured([] {
                          const string s("ab");
                          EXPECT_EQ(s[2], '\0');  // the terminator, as with std::string
                          EXPECT_EQ(s[5], '\0');
                        }),
                        "string.h", "Getting out of bounds"));
  EXPECT_TRUE(IsWarning(Captured([] {
                          string s("ab");
                          // The write lands inside the buffer and changes neither the size nor the
                          // terminator.
                          s[9] = 'x';
                          EXPECT_EQ(s.size(), 2u);
                          EXPECT_EQ(s.c_str()[2], '\0');
                        }),
                        "string.h", "Getting out of bounds"));
  // erase, substr and compare past the size warn and act on nothing. erase keeps "ab", substr
  // gives "", and compare treats the slice as empty, so it is less than "a".
  EXPECT_TRUE(IsWarning(Captured([] { EXPECT_EQ(string("ab").erase(3), "ab"); }), "string.h",
                        "Getting out of bounds"));
  EXPECT_TRUE(IsWarning(Captured([] { EXPECT_EQ(string("ab").substr(3), ""); }), "string.h",
                        "Getting out of bounds"));
  EXPECT_TRUE(IsWarning(Captured([] { EXPECT_LT(string("ab").compare(3, 1, string("a")), 0); }),
                        "string.h", "Getting out of bounds"));
  // back() of an empty string warns and returns the terminator.
  EXPECT_TRUE(IsWarning(Captured([] { EXPECT_EQ(string().back(), '\0'); }), "string.h",
                        "Getting out of bounds"));
  // At exactly the size, erase and substr are in bounds, so no warning is captured.
  EXPECT_EQ(Captured([] {
              string s("ab");
              s.erase(2);
              EXPECT_EQ(s.substr(2), "");
            }),
            "");
}

}  // namespace
