#pragma once
// Text parsing, conversion, escaping and splitting. Narrow strings hold UTF-8 (which is also the
// "ANSI code page" of this platform); wide strings hold one Unicode code point per wchar_t.
// Numbers are always read in the "C" locale, whatever locale the user or a library set.

#include <locale.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "nstl/string.h"
#include "nstl/vector.h"

namespace StrProc {

// Makes the calling thread use the "C" locale (with UTF-8 character classes, so the narrow
// text of wide printf and scanf converts as UTF-8) for the guard's lifetime; the thread's
// previous locale comes back on destruction. Other threads are never affected.
class LocaleGuard {
 public:
  LocaleGuard();
  ~LocaleGuard();
  LocaleGuard(const LocaleGuard&) = delete;
  LocaleGuard& operator=(const LocaleGuard&) = delete;

 private:
  locale_t previous_;
};

// The shared "C" locale object of the guard, for the *_l functions of the C library.
locale_t CLocale();

// Parsers. `ok` (optional) tells whether one value was converted; the result is 0 otherwise.
// Leading white space is skipped and the scan stops at the first character that does not fit.
int32_t ParseInt(const char* text, bool* ok = nullptr);  // decimal, 0x hex or 0-octal
int32_t ParseDec(const char* text, bool* ok = nullptr);
uint32_t ParseHex(const char* text, bool* ok = nullptr);  // an optional 0x prefix is taken
int64_t ParseInt64(const char* text, bool* ok = nullptr);
float ParseFloat(const char* text, bool* ok = nullptr);
double ParseDouble(const char* text, bool* ok = nullptr);
uint32_t ParseUInt(const char* text, bool* ok = nullptr);
// "true"/"on"/"enable" and "false"/"off"/"disable" in any case, else a ParseInt number != 0.
bool ParseBool(const char* text, bool* ok = nullptr);
// [+-]0x followed by one or more hexadecimal digits up to the end (lower-case x only).
bool IsHexNumber(const char* text);

// Strict UTF conversions: false on illegal or truncated input, with the target holding what
// was converted before the fault. Surrogate code points are illegal in a wide source; values
// above U+10FFFF become U+FFFD. A null target warns "Wrong call".
bool WideToUtf8(nstl::string* target, const nstl::wstring& source);
bool Utf8ToWide(nstl::wstring* target, const nstl::string& source);
// Lenient conversions of the system code page (UTF-8 here): every illegal sequence or code
// point becomes U+FFFD, so they never fail.
void WideToMultiByte(nstl::string* target, const nstl::wstring& source);
void MultiByteToWide(nstl::wstring* target, const nstl::string& source);
// The same two as values, for the many places that turn a path or a text around once. These
// lenient forms are the plain names; the one strict value form says so in its name.
nstl::string Narrow(const nstl::wstring& source);
nstl::wstring Wide(const nstl::string& source);
// The same for code that builds paths and command lines in std::string.
std::string NarrowStd(const nstl::wstring& source);
nstl::wstring WideFromStd(const std::string& source);
// WideToUtf8 as a value: the UTF-8 of the source up to its first illegal code point (an unpaired
// surrogate code point), so a name that cannot be written as it stands never becomes another.
// `ok` (optional) tells whether the whole source was converted.
nstl::string NarrowStrict(const nstl::wstring& source, bool* ok = nullptr);
// Code page <-> UTF-8. Target and source may be the same string. Utf8ToAnsi leaves the target
// unchanged and returns false for illegal UTF-8.
bool AnsiToUtf8(nstl::string* target, const nstl::string& source);
bool Utf8ToAnsi(nstl::string* target, const nstl::string& source);
// UTF-16 code units of a wide string (pairs above U+FFFF; illegal code points give U+FFFD).
nstl::vector<uint16_t> WideToUtf16Units(const nstl::wstring& source);

// Bytes as lower-case hex, two digits per byte.
nstl::string BytesToHex(const void* data, size_t size);
// Hex digits of either case to bytes; writes at most `capacity` bytes and sets `count` to the
// bytes written. False for an odd length, a non-hex character (the bytes before it are
// written), or more bytes than fit.
bool HexToBytes(const char* text, size_t length, void* out, size_t capacity, size_t* count);

// Escapes "*\/:%^'<> []+&?=", controls, the blank and every byte from 0x80 as "%xx".
nstl::string UrlEscape(const nstl::string& text);

// UTF-8 byte-order mark (EF BB BF) at the start.
bool HasBom(const nstl::string& text);
bool StripBom(nstl::string* text);  // true when a mark was removed

// Without the blanks, tabs, CRs and LFs at both ends.
nstl::wstring TrimW(const nstl::wstring& text);
nstl::string Trim(const nstl::string& text);

// The first byte of [begin, end) that is one of `set`'s characters, or `end`.
const char* FindFirstOf(const char* begin, const char* end, const char* set);

// Pieces between every occurrence of `separator`; empty pieces are kept, so n separators give
// n + 1 pieces. An empty separator gives the whole text as one piece.
nstl::vector<nstl::string> Split(const nstl::string& text, const nstl::string& separator);
nstl::vector<nstl::wstring> SplitW(const nstl::wstring& text, const nstl::wstring& separator);
// Splits at any character of `separators` outside double-quoted runs (the quotes stay in the
// token); empty tokens are dropped.
nstl::vector<nstl::wstring> Tokenize(const nstl::wstring& text, const nstl::wstring& separators);
// Every occurrence of `pattern` replaced; an empty pattern changes nothing.
nstl::string ReplaceAll(const nstl::string& text, const nstl::string& pattern,
                        const nstl::string& replacement);
nstl::wstring ReplaceAllW(const nstl::wstring& text, const nstl::wstring& pattern,
                          const nstl::wstring& replacement);

// A-Z lowered, every other byte or character kept ("C" locale case mapping).
nstl::string ToLower(const nstl::string& text);
nstl::wstring ToLower(const nstl::wstring& text);

// Compares text[pos, pos + count) with `other`: character by character over the shorter
// length, then the shorter is less. <0, 0, >0. A position past the end warns and counts as
// the end.
int CompareRange(const nstl::string& text, size_t pos, size_t count, const nstl::string& other);
int CompareRange(const nstl::wstring& text, size_t pos, size_t count, const nstl::wstring& other);

}  // namespace StrProc
