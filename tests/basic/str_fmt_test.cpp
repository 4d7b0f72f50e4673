/*
 * Tests StrFmt's printf-style formatting into nstl strings and into a shared static buffer, plus
 * number-to-wide conversion. Every output longer than kBufferSize - 1 characters is cut to that
 * length. The tests also check that formatting ignores the thread's locale.
 */
#include "basic/str_fmt.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "support/warnings.h"

namespace {

// S and W copy by data and size, so the comparison covers every stored character.
std::string S(const nstl::string& s) { return std::string(s.data(), s.size()); }
std::wstring W(const nstl::wstring& s) { return std::wstring(s.data(), s.size()); }

TEST(StrFmt, FormatA) {
  // %05.2f formats 2.5 as "2.50", then pads it with zeros to width 5, giving "02.50".
  EXPECT_EQ(S(StrFmt::FormatA("%d-%s-%05.2f", 5, "x", 2.5)), "5-x-02.50");
  EXPECT_EQ(S(StrFmt::FormatA("%s", "")), "");
  std::string big(70000, 'q');
  nstl::string cut = StrFmt::FormatA("%s", big.c_str());
  EXPECT_EQ(cut.size(), StrFmt::kBufferSize - 1);
  // strlen matching size shows the terminator sits right at the cut.
  EXPECT_EQ(std::strlen(cut.c_str()), StrFmt::kBufferSize - 1);
}

TEST(StrFmt, FormatWConvertsNarrowArgumentsAsUtf8) {
  // %s arguments are decoded as UTF-8, so the bytes E2 82 AC become U+20AC.
  EXPECT_EQ(W(StrFmt::FormatW(L"%ls %d %s %g", L"\u00e4", 3, "\xE2\x82\xAC", 0.5)),
            L"\u00e4 3 \u20ac 0.5");
  std::wstring big(70000, L'w');
  nstl::wstring cut = StrFmt::FormatW(L"%ls", big.c_str());
  EXPECT_EQ(cut.size(), StrFmt::kBufferSize - 1);
  EXPECT_EQ(W(StrFmt::FormatW(L"%d%%", 300)), L"300%");
}

TEST(StrFmt, StaticBuffer) {
  // The returned pointer points into the static buffer, and the next static call overwrites it.
  EXPECT_STREQ(StrFmt::FormatStatic("%s=%d", "n", 7), "n=7");
  StrFmt::ClearStatic();
  EXPECT_STREQ(StrFmt::FormatStatic("%s", ""), "");
  EXPECT_STREQ(StrFmt::CopyStatic("copy"), "copy");
  std::string big(70000, 'c');
  EXPECT_EQ(std::strlen(StrFmt::CopyStatic(big.c_str())), StrFmt::kBufferSize - 1);
}

TEST(StrFmt, ConcatMayReadTheStaticBufferItself) {
  EXPECT_STREQ(StrFmt::Concat2("ab", "cd"), "abcd");
  EXPECT_STREQ(StrFmt::Concat2Sep("dir", '/', "file"), "dir/file");
  const char* first = StrFmt::CopyStatic("left");
  // Both arguments point into the buffer that Concat2Sep writes, yet the result shows each source
  // was read in full.
  EXPECT_STREQ(StrFmt::Concat2Sep(first, '\\', first), "left\\left");
  EXPECT_STREQ(StrFmt::Concat2("x", StrFmt::CopyStatic("tail")), "xtail");
}

TEST(StrFmt, ConcatTooLongWarnsAndCuts) {
  std::string a(40000, 'a'), b(40000, 'b');
  TestSupport::WarningCapture capture;
  // 80000 characters do not fit, so a warning is printed and the result is cut. The first string
  // stays whole (index 39999 is 'a') and the second begins at 40000.
  const char* joined = StrFmt::Concat2(a.c_str(), b.c_str());
  std::string printed = capture.Finish();
  EXPECT_NE(printed.find("StrCpy2: too long strings!"), std::string::npos);
  ASSERT_EQ(std::strlen(joined), StrFmt::kBufferSize - 1);
  EXPECT_EQ(joined[39999], 'a');
  EXPECT_EQ(joined[40000], 'b');
}

TEST(StrFmt, NumbersToWide) {
  EXPECT_EQ(W(StrFmt::Int64ToWide(-9000000000LL)), L"-9000000000");
  EXPECT_EQ(W(StrFmt::Int64ToWide(0)), L"0");
  EXPECT_EQ(W(StrFmt::DoubleToWide(2.5)), L"2.5");
  EXPECT_EQ(W(StrFmt::DoubleToWide(1e20)), L"1e+20");
}

// A user's locale with a decimal comma on this thread must not change how numbers are written.
TEST(StrFmt, NumbersIgnoreTheThreadLocale) {
  locale_t german = newlocale(LC_ALL_MASK, "de_DE.UTF-8", locale_t(0));
  if (!german) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  locale_t previous = uselocale(german);
  std::string a = S(StrFmt::FormatA("%g", 2.5));
  std::wstring w = W(StrFmt::FormatW(L"%.1f", 2.5));
  std::wstring d = W(StrFmt::DoubleToWide(2.5));
  std::string s = StrFmt::FormatStatic("%g", 2.5);
  // Read before restoring, to show that formatting left the thread locale as it found it.
  bool stillGerman = uselocale(locale_t(0)) == german;
  uselocale(previous);
  freelocale(german);
  EXPECT_TRUE(stillGerman);
  EXPECT_EQ(a, "2.5");
  EXPECT_EQ(w, L"2.5");
  EXPECT_EQ(d, L"2.5");
  EXPECT_EQ(s, "2.5");
}

}  // namespace
