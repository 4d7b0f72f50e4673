/*
 * Tests the StrProc string helpers. Numeric parsers report success through an optional flag and
 * ignore the thread locale. The tests cover strict and replacing conversions between UTF-8, wide
 * and UTF-16 text, hex encoding and decoding, URL escaping, BOM handling, trimming, splitting,
 * tokenizing, replacing, lowercasing and range comparison. Most tests run a table of cases, and
 * each flag starts as the opposite of its expected value, so a function that never writes the flag
 * fails the check.
 */
#include "basic/str_proc.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string S(const nstl::string& s) { return std::string(s.data(), s.size()); }
std::wstring W(const nstl::wstring& s) { return std::wstring(s.data(), s.size()); }
nstl::string N(const std::string& s) { return nstl::string(s.data(), s.size()); }

template <class T>
std::vector<std::string> Pieces(const nstl::vector<T>& v) {
  std::vector<std::string> out;
  for (const T& piece : v) out.emplace_back(piece.data(), piece.data() + piece.size());
  return out;
}

struct IntCase {
  const char* text;
  int32_t value;
  bool ok;
};

TEST(StrProcParse, ParseIntReadsDecimalHexAndOctal) {
  // The prefix picks the base: "0x" means hex and a leading 0 means octal ("010" gives 8). Leading
  // spaces are skipped and trailing text is ignored. "0xFFFFFFFF" reads as the 32-bit pattern -1.
  // Text with no digits fails.
  const IntCase cases[] = {
      {"42", 42, true},  {"  -17xyz", -17, true}, {"0x1F", 31, true},
      {"010", 8, true},  {"+7", 7, true},         {"0xFFFFFFFF", -1, true},
      {"abc", 0, false}, {"", 0, false},          {"   ", 0, false},
  };
  for (const IntCase& c : cases) {
    bool ok = !c.ok;
    EXPECT_EQ(StrProc::ParseInt(c.text, &ok), c.value) << c.text;
    EXPECT_EQ(ok, c.ok) << c.text;
  }
  bool ok = true;
  // Null text gives 0 and a false flag.
  EXPECT_EQ(StrProc::ParseInt(nullptr, &ok), 0);
  EXPECT_FALSE(ok);
  EXPECT_EQ(StrProc::ParseInt("12"), 12);  // the flag is optional
}

TEST(StrProcParse, OtherScansKeepTheirBase) {
  bool ok = false;
  EXPECT_EQ(StrProc::ParseDec("010", &ok), 10);
  EXPECT_TRUE(ok);
  // ParseDec stops at the 'x' after reading "0", and still reports success.
  EXPECT_EQ(StrProc::ParseDec("0x10", &ok), 0);  // reads the 0 only
  EXPECT_TRUE(ok);
  EXPECT_EQ(StrProc::ParseHex("ff", &ok), 255u);
  EXPECT_EQ(StrProc::ParseHex("0x1F", &ok), 31u);
  EXPECT_EQ(StrProc::ParseHex("zz", &ok), 0u);
  EXPECT_FALSE(ok);
  EXPECT_EQ(StrProc::ParseInt64("-9000000000", &ok), -9000000000LL);
  EXPECT_TRUE(ok);
  EXPECT_EQ(StrProc::ParseUInt("4294967295", &ok), 4294967295u);
  EXPECT_TRUE(ok);
  EXPECT_FLOAT_EQ(StrProc::ParseFloat("2.5", &ok), 2.5f);
  EXPECT_DOUBLE_EQ(StrProc::ParseDouble(" 1e3", &ok), 1000.0);
  // The scan stops at the comma after "2", giving 2.0 with the flag still true.
  EXPECT_DOUBLE_EQ(StrProc::ParseDouble("2,5", &ok), 2.0);  // a comma is not a decimal point
  EXPECT_TRUE(ok);
  EXPECT_DOUBLE_EQ(StrProc::ParseDouble("x", &ok), 0.0);
  EXPECT_FALSE(ok);
}

TEST(StrProcParse, ParseBoolTakesWordsThenNumbers) {
  struct Case {
    const char* text;
    bool value;
    bool ok;
  } const cases[] = {
      {"Enable", true, true},  {"TRUE", true, true},     {"on", true, true},
      {"0x10", true, true},    {"0", false, true},       {"-1", true, true},
      {"OFF", false, true},    {"disable", false, true}, {"false", false, true},
      {"maybe", false, false}, {"", false, false},       {"enabled", false, false},
  };
  for (const Case& c : cases) {
    bool ok = !c.ok;
    EXPECT_EQ(StrProc::ParseBool(c.text, &ok), c.value) << c.text;
    EXPECT_EQ(ok, c.ok) << c.text;
  }
}

TEST(StrProcParse, IsHexNumber) {
  // The sign is optional, then a lowercase "0x" and at least one hex digit, with nothing after
  // them; "0X1" and a bare "0x" are rejected.
  EXPECT_TRUE(StrProc::IsHexNumber("-0x1F"));
  EXPECT_TRUE(StrProc::IsHexNumber("+0xab"));
  EXPECT_TRUE(StrProc::IsHexNumber("0x0"));
  EXPECT_FALSE(StrProc::IsHexNumber("0x"));
  EXPECT_FALSE(StrProc::IsHexNumber("0X1"));
  EXPECT_FALSE(StrProc::IsHexNumber("0x1g"));
  EXPECT_FALSE(StrProc::IsHexNumber("12"));
  EXPECT_FALSE(StrProc::IsHexNumber("-"));
  EXPECT_FALSE(StrProc::IsHexNumber(""));
  EXPECT_FALSE(StrProc::IsHexNumber(nullptr));
}

// A user's locale with a decimal comma on this thread must not change how numbers read.
TEST(StrProcParse, NumbersIgnoreTheThreadLocale) {
  locale_t german = newlocale(LC_ALL_MASK, "de_DE.UTF-8", locale_t(0));
  if (!german) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  locale_t previous = uselocale(german);
  // Confirms the locale really uses a decimal comma, so the parse below tests something.
  ASSERT_EQ(std::string(localeconv()->decimal_point), ",");
  bool ok = false;
  double value = StrProc::ParseDouble("2.5", &ok);
  float single = StrProc::ParseFloat("2.5");
  uselocale(previous);
  freelocale(german);
  EXPECT_TRUE(ok);
  EXPECT_DOUBLE_EQ(value, 2.5);
  EXPECT_FLOAT_EQ(single, 2.5f);
}

TEST(StrProcLocale, GuardRestoresTheThreadLocale) {
  locale_t before = uselocale(locale_t(0));
  {
    StrProc::LocaleGuard guard;
    // While the guard lives, the thread uses CLocale, whose decimal point is '.'.
    EXPECT_EQ(uselocale(locale_t(0)), StrProc::CLocale());
    EXPECT_EQ(std::string(localeconv()->decimal_point), ".");
  }
  EXPECT_EQ(uselocale(locale_t(0)), before);
}

TEST(StrProcUtf, RoundTripsEveryPlane) {
  // Covers all four UTF-8 lengths: a (1 byte), ä (C3 A4), € (E2 82 AC) and the emoji (F0 9F 98
  // 80).
  const std::wstring wide = L"a\u00e4\u20ac\U0001F600z";
  nstl::string utf8;
  ASSERT_TRUE(StrProc::WideToUtf8(&utf8, nstl::wstring(wide.c_str())));
  EXPECT_EQ(S(utf8), "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80z");
  nstl::wstring back;
  ASSERT_TRUE(StrProc::Utf8ToWide(&back, utf8));
  EXPECT_EQ(W(back), wide);
}

// Only three-byte characters: output of 3 bytes per unit must fit without loss.
TEST(StrProcUtf, LongThreeByteTextIsNotCut) {
  std::wstring wide(5000, L'\u20ac');
  nstl::string utf8;
  ASSERT_TRUE(StrProc::WideToUtf8(&utf8, nstl::wstring(wide.c_str())));
  EXPECT_EQ(utf8.size(), 15000u);
  // Four bytes each: 3000 × 4 = 12000. The second call replaces utf8's earlier content.
  std::wstring emoji(3000, L'\U0001F600');
  ASSERT_TRUE(StrProc::WideToUtf8(&utf8, nstl::wstring(emoji.c_str())));
  EXPECT_EQ(utf8.size(), 12000u);
}

TEST(StrProcUtf, IllegalWideInput) {
  nstl::string utf8;
  wchar_t surrogate[] = {L'a', wchar_t(0xD800), L'b', 0};
  // A surrogate fails the conversion, and the output keeps only the text before it.
  EXPECT_FALSE(StrProc::WideToUtf8(&utf8, surrogate));
  EXPECT_EQ(S(utf8), "a");
  wchar_t beyond[] = {L'a', wchar_t(0x110000), 0};
  // A value above U+10FFFF becomes U+FFFD (EF BF BD), and the conversion still succeeds.
  EXPECT_TRUE(StrProc::WideToUtf8(&utf8, beyond));
  EXPECT_EQ(S(utf8), "a\xEF\xBF\xBD");
  EXPECT_FALSE(StrProc::WideToUtf8(nullptr, beyond));
}

TEST(StrProcUtf, IllegalUtf8KeepsTheValidPrefix) {
  struct Case {
    const char* bytes;
    const wchar_t* prefix;
  } const cases[] = {
      {"ab\xC3(", L"ab"},                       // bad continuation
      {"a\xC0\x80", L"a"},                      // overlong NUL
      {"a\xE0\x80\xAF", L"a"},                  // overlong three-byte form
      {"x\xED\xA0\x80", L"x"},                  // encoded surrogate
      {"\xC3\xA4\xF4\x90\x80\x80", L"\u00e4"},  // above U+10FFFF
      {"ok\xE2\x82", L"ok"},                    // cut at the end
      {"\x80", L""},                            // stray continuation byte
      {"\xF8\x88\x80\x80\x80", L""},            // five-byte form
  };
  for (const Case& c : cases) {
    // The target starts as "old", showing that failure replaces it with the valid prefix rather
    // than appending.
    nstl::wstring wide(L"old");
    EXPECT_FALSE(StrProc::Utf8ToWide(&wide, c.bytes)) << c.bytes;
    EXPECT_EQ(W(wide), c.prefix) << c.bytes;
  }
}

TEST(StrProcUtf, CodePageConversionsReplaceInsteadOfFailing) {
  nstl::wstring wide;
  // The stray FF and the cut sequence E2 82 each become one U+FFFD.
  StrProc::MultiByteToWide(&wide,
                           "a\xFF"
                           "b\xE2\x82");
  EXPECT_EQ(W(wide), L"a\ufffdb\ufffd");
  nstl::string narrow;
  wchar_t surrogate[] = {L'a', wchar_t(0xDC00), 0};
  StrProc::WideToMultiByte(&narrow, surrogate);
  EXPECT_EQ(S(narrow), "a\xEF\xBF\xBD");
}

TEST(StrProcUtf, AnsiAndUtf8InPlace) {
  nstl::string text("caf\xC3\xA9");
  // Source and target are the same string; valid UTF-8 passes through both directions unchanged.
  EXPECT_TRUE(StrProc::AnsiToUtf8(&text, text));
  EXPECT_EQ(S(text), "caf\xC3\xA9");
  EXPECT_TRUE(StrProc::Utf8ToAnsi(&text, text));
  EXPECT_EQ(S(text), "caf\xC3\xA9");

  nstl::string target("kept");
  // Utf8ToAnsi fails on an invalid byte and leaves the target untouched, while AnsiToUtf8 below
  // replaces the byte instead.
  EXPECT_FALSE(StrProc::Utf8ToAnsi(&target, "bad\xFF"));
  EXPECT_EQ(S(target), "kept");
  nstl::string fixed;
  EXPECT_TRUE(StrProc::AnsiToUtf8(&fixed, "bad\xFF"));
  EXPECT_EQ(S(fixed), "bad\xEF\xBF\xBD");
}

TEST(StrProcUtf, Utf16UnitsUseSurrogatePairs) {
  // U+1F600 splits into the pair D83D DE00, and the lone D800 becomes FFFD.
  wchar_t text[] = {L'A', wchar_t(0x1F600), wchar_t(0xD800), 0};
  nstl::vector<uint16_t> units = StrProc::WideToUtf16Units(text);
  std::vector<uint16_t> got(units.begin(), units.end());
  EXPECT_EQ(got, (std::vector<uint16_t>{0x41, 0xD83D, 0xDE00, 0xFFFD}));
  EXPECT_TRUE(StrProc::WideToUtf16Units(L"").empty());
}

TEST(StrProcHex, LowerCaseTwoDigitsPerByte) {
  const unsigned char bytes[] = {0x00, 0xAB, 0xFF, 0x10};
  EXPECT_EQ(S(StrProc::BytesToHex(bytes, sizeof bytes)), "00abff10");
}

TEST(StrProcHex, TextToBytesEitherCaseAndBounded) {
  struct Case {
    const char* text;
    size_t capacity;
    bool ok;
    std::vector<unsigned char> written;
  };
  // Odd length or a non-digit found before any full pair writes nothing. A bad pair later keeps
  // the bytes before it, and overflow keeps what fits; all of these return false.
  const Case cases[] = {
      {"00ABff10", 4, true, {0x00, 0xAB, 0xFF, 0x10}},
      {"", 4, true, {}},
      {"00abff", 2, false, {0x00, 0xAB}},  // more than fits: what fits, and false
      {"abc", 4, false, {}},               // odd length
      {"0g", 4, false, {}},                // not a digit
      {"12zz34", 4, false, {0x12}},        // the bytes before the bad pair
  };
  for (const Case& c : cases) {
    unsigned char out[8];
    // The 0x55 filler shows any write at or past the capacity.
    std::memset(out, 0x55, sizeof out);
    // Starting at 99 shows that count is set even when nothing is written.
    size_t count = 99;
    EXPECT_EQ(StrProc::HexToBytes(c.text, std::strlen(c.text), out, c.capacity, &count), c.ok)
        << c.text;
    EXPECT_EQ(std::vector<unsigned char>(out, out + count), c.written) << c.text;
    EXPECT_EQ(out[c.capacity], 0x55) << c.text;  // never past the capacity
  }
}

TEST(StrProcEscape, UrlEscape) {
  // Each byte, including each byte of UTF-8, becomes a lowercase %xx escape unless it is a letter,
  // a digit or one of - . _ ~ !.
  EXPECT_EQ(S(StrProc::UrlEscape("a b/\xC3\xA4")), "a%20b%2f%c3%a4");
  EXPECT_EQ(S(StrProc::UrlEscape("*\\:%^'<>[]+&?=")), "%2a%5c%3a%25%5e%27%3c%3e%5b%5d%2b%26%3f%3d");
  EXPECT_EQ(S(StrProc::UrlEscape("Az09-._~!\t")), "Az09-._~!%09");
}

TEST(StrProcText, Bom) {
  nstl::string text("\xEF\xBB\xBFx");
  EXPECT_TRUE(StrProc::HasBom(text));
  EXPECT_TRUE(StrProc::StripBom(&text));
  EXPECT_EQ(S(text), "x");
  EXPECT_FALSE(StrProc::StripBom(&text));
  // Two bytes are too short to hold the three-byte BOM.
  EXPECT_FALSE(StrProc::HasBom("\xEF\xBB"));
}

TEST(StrProcText, Trim) {
  EXPECT_EQ(W(StrProc::TrimW(L" \t a b\r\n")), L"a b");
  EXPECT_EQ(W(StrProc::TrimW(L" \t\r\n")), L"");
  EXPECT_EQ(W(StrProc::TrimW(L"x")), L"x");
  EXPECT_EQ(S(StrProc::Trim("\n v \t")), "v");
}

TEST(StrProcText, FindFirstOfStaysInsideTheRange) {
  const char text[] = "abc\rdef\n";
  // When nothing matches inside the range, the end pointer comes back: the '\r' at 3 lies outside
  // [0,3), and the '\n' at 7 lies outside [4,7).
  EXPECT_EQ(StrProc::FindFirstOf(text, text + 8, "\r\n"), text + 3);
  EXPECT_EQ(StrProc::FindFirstOf(text, text + 3, "\r\n"), text + 3);
  EXPECT_EQ(StrProc::FindFirstOf(text + 4, text + 7, "\r\n"), text + 7);
}

TEST(StrProcSplit, KeepsEmptyPieces) {
  using V = std::vector<std::string>;
  // n separators give n + 1 pieces, empty ones included. Empty input gives one empty piece, and an
  // empty separator leaves the text whole.
  EXPECT_EQ(Pieces(StrProc::Split("a,,b", ",")), (V{"a", "", "b"}));
  EXPECT_EQ(Pieces(StrProc::Split(",", ",")), (V{"", ""}));
  EXPECT_EQ(Pieces(StrProc::Split("", ",")), (V{""}));
  EXPECT_EQ(Pieces(StrProc::Split("a<=>b<=>", "<=>")), (V{"a", "b", ""}));
  EXPECT_EQ(Pieces(StrProc::Split("abc", "")), (V{"abc"}));
  nstl::vector<nstl::wstring> wide = StrProc::SplitW(L"A_B_1.0_1.1_x.patch", L"_");
  ASSERT_EQ(wide.size(), 5u);
  EXPECT_EQ(W(wide[2]), L"1.0");
  EXPECT_EQ(W(wide[4]), L"x.patch");
}

TEST(StrProcSplit, TokenizeRespectsQuotes) {
  // Runs of delimiters collapse, so no token is empty; a quoted token keeps its quotes and the
  // space inside it.
  nstl::vector<nstl::wstring> tokens = StrProc::Tokenize(L"  a \"b c\",,d ", L" ,");
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(W(tokens[0]), L"a");
  EXPECT_EQ(W(tokens[1]), L"\"b c\"");
  EXPECT_EQ(W(tokens[2]), L"d");
  EXPECT_TRUE(StrProc::Tokenize(L" , ", L" ,").empty());
}

TEST(StrProcSplit, ReplaceAll) {
  EXPECT_EQ(S(StrProc::ReplaceAll("a.b..c", ".", "::")), "a::b::::c");
  EXPECT_EQ(S(StrProc::ReplaceAll("abc", "x", "y")), "abc");
  EXPECT_EQ(S(StrProc::ReplaceAll("abc", "", "y")), "abc");
  // Matches are taken left to right without overlap, so "aaa" gives "ba".
  EXPECT_EQ(S(StrProc::ReplaceAll("aaa", "aa", "b")), "ba");
  EXPECT_EQ(W(StrProc::ReplaceAllW(L"/x/y", L"/", L"\\")), L"\\x\\y");
}

TEST(StrProcText, ToLowerMapsAsciiOnly) {
  // Only ASCII letters change; the bytes C3 84 and U+00C4 stay as they are.
  EXPECT_EQ(S(StrProc::ToLower("AbC-\xC3\x84Z")), "abc-\xC3\x84z");
  EXPECT_EQ(W(StrProc::ToLower(nstl::wstring(L"X\u00c4"))), L"x\u00c4");
}

TEST(StrProcText, CompareRange) {
  // Compares the substring at a position and length with the other string: positions 1 to 3 of
  // "xabcx" are "abc".
  EXPECT_EQ(StrProc::CompareRange(N("xabcx"), 1, 3, N("abc")), 0);
  EXPECT_GT(StrProc::CompareRange(N("abc"), 0, 3, N("ab")), 0);
  // A length past the end is clamped, so "ab" is compared with "abc" and comes first.
  EXPECT_LT(StrProc::CompareRange(N("ab"), 0, 5, N("abc")), 0);
  EXPECT_LT(StrProc::CompareRange(N("abd"), 1, 1, N("c")), 0);
  EXPECT_GT(StrProc::CompareRange(N("\xC3"), 0, 1, N("a")), 0);  // bytes compare unsigned
  EXPECT_EQ(StrProc::CompareRange(nstl::wstring(L"wxyz"), 2, 9, nstl::wstring(L"yz")), 0);
}

TEST(StrProcConvert, NarrowAndWideValuesRoundTripAndReplaceIllegalInput) {
  const nstl::wstring text(L"Spiel \u00e4 \U0001F600");
  EXPECT_EQ(StrProc::Wide(StrProc::Narrow(text)), text);
  // The invalid byte FF becomes U+FFFD.
  EXPECT_EQ(StrProc::Wide(nstl::string("a\xFF")), nstl::wstring(L"a\uFFFD"));
  EXPECT_EQ(StrProc::Narrow(nstl::wstring()), nstl::string());
}

// The strict value form stops where a surrogate stands and says so; the lenient one writes
// U+FFFD there and goes on. A code point beyond Unicode is U+FFFD in both.
TEST(StrProcConvert, OnlyTheStrictFormStopsAtASurrogate) {
  struct Case {
    std::vector<wchar_t> wide;
    const char* strict;
    bool whole;
    const char* lenient;
  };
  const Case cases[] = {
      {{L'a', L'\u00e4'}, "a\xC3\xA4", true, "a\xC3\xA4"},
      {{L'a', wchar_t(0xD800), L'b'}, "a", false, "a\xEF\xBF\xBD\x62"},
      {{wchar_t(0xDFFF)}, "", false, "\xEF\xBF\xBD"},
      {{L'a', wchar_t(0x110000), L'b'}, "a\xEF\xBF\xBD\x62", true, "a\xEF\xBF\xBD\x62"},
      {{}, "", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lenient);
    const nstl::wstring wide(c.wide.data(), c.wide.size());
    bool whole = !c.whole;
    EXPECT_EQ(S(StrProc::NarrowStrict(wide, &whole)), c.strict);
    EXPECT_EQ(whole, c.whole);
    // The flag pointer is optional.
    EXPECT_EQ(S(StrProc::NarrowStrict(wide)), c.strict);
    EXPECT_EQ(S(StrProc::Narrow(wide)), c.lenient);
  }
}

}  // namespace
