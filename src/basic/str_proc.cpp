/*
 * Converts between wide strings and UTF-8, parses numbers under one fixed "C" locale, and offers
 * hex, URL-escaping, BOM, splitting, trimming and comparison helpers. All narrow text here is
 * UTF-8: the ANSI and multibyte forms use the same encoder and decoder as the UTF-8 ones. The
 * functions differ only in being strict, which stops with false at the first ill-formed unit, or
 * lenient, which writes U+FFFD and goes on. The parsers share Scan, which reports through ok
 * whether any character was read and gives 0 otherwise. Case folding and whitespace tests cover
 * ASCII only.
 */
#include "basic/str_proc.h"

#include <stdlib.h>

#include <cstring>

#include "nstl/diag.h"

namespace StrProc {

namespace {

// "C" for everything, with UTF-8 character classes where the system has them: numbers never
// follow the user's locale, yet narrow text inside wide printf still converts as UTF-8.
locale_t MakeCLocale() {
  locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
  // On success newlocale takes over c as its base, so only the result is kept; on failure c stays
  // valid and is returned as plain "C".
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", c);
  return utf8 ? utf8 : c;
}

// U+FFFD, written in place of each unit the lenient paths cannot convert.
constexpr uint32_t kReplacement = 0xFFFD;

bool IsSurrogate(uint32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

// Byte count by range: U+20AC lies between 0x800 and 0x10000, so it takes three bytes, E2 82 AC.
void AppendUtf8(nstl::string* out, uint32_t cp) {
  char bytes[4];
  size_t n;
  if (cp < 0x80) {
    bytes[0] = char(cp);
    n = 1;
  } else if (cp < 0x800) {
    bytes[0] = char(0xC0 | (cp >> 6));
    bytes[1] = char(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    bytes[0] = char(0xE0 | (cp >> 12));
    bytes[1] = char(0x80 | ((cp >> 6) & 0x3F));
    bytes[2] = char(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    bytes[0] = char(0xF0 | (cp >> 18));
    bytes[1] = char(0x80 | ((cp >> 12) & 0x3F));
    bytes[2] = char(0x80 | ((cp >> 6) & 0x3F));
    bytes[3] = char(0x80 | (cp & 0x3F));
    n = 4;
  }
  out->append(bytes, n);
}

// Encodes every code point; strict stops at the first surrogate (false), lenient writes U+FFFD
// for it. Values beyond U+10FFFF become U+FFFD in both modes. Output never runs short: the
// string grows as needed, after room for 3 bytes per unit was reserved.
bool EncodeUtf8(nstl::string* out, const nstl::wstring& source, bool strict) {
  out->clear();
  out->reserve(source.size() * 3);
  for (size_t i = 0; i < source.size(); ++i) {
    uint32_t cp = char32_t(source[i]);
    if (IsSurrogate(cp)) {
      if (strict) return false;
      cp = kReplacement;
    } else if (cp > 0x10FFFF) {
      cp = kReplacement;
    }
    AppendUtf8(out, cp);
  }
  return true;
}

// Decodes UTF-8 the strict way (no overlong forms, no surrogates, nothing above U+10FFFF, no
// cut sequence at the end). Strict stops at the first fault (false); lenient writes U+FFFD
// for each maximal ill-formed piece and goes on.
bool DecodeUtf8(nstl::wstring* out, const char* text, size_t size, bool strict) {
  out->clear();
  // Each output unit consumes at least one byte, so this reservation is never exceeded.
  out->reserve(size);
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (i < size) {
    unsigned char c = s[i];
    if (c < 0x80) {
      out->push_back(wchar_t(c));
      ++i;
      continue;
    }
    size_t length = 0;
    uint32_t cp = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    // Lead bytes C0, C1 and F5-FF leave length 0 and are ill-formed on their own. E0, ED, F0 and
    // F4 narrow the second byte's range, so overlong forms, surrogates and values above U+10FFFF
    // fail at that byte.
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      cp = c & 0x0F;
      if (c == 0xE0) low = 0xA0;   // overlong
      if (c == 0xED) high = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      cp = c & 0x07;
      if (c == 0xF0) low = 0x90;   // overlong
      if (c == 0xF4) high = 0x8F;  // above U+10FFFF
    }
    size_t good = length ? 1 : 0;  // bytes of the sequence that are well-formed so far
    while (good > 0 && good < length && i + good < size) {
      unsigned char t = s[i + good];
      bool fits = good == 1 ? (t >= low && t <= high) : (t >= 0x80 && t <= 0xBF);
      if (!fits) break;
      cp = (cp << 6) | (t & 0x3F);
      ++good;
    }
    if (length && good == length) {
      out->push_back(wchar_t(cp));
      i += length;
      continue;
    }
    if (strict) return false;
    out->push_back(wchar_t(kReplacement));
    // A cut or broken sequence is one ill-formed piece made of its good bytes. "\xE2\x82" at the
    // end gives one U+FFFD and moves i by 2. "\xC0\xAF" gives two, because C0 has no length and AF
    // is a lone continuation byte.
    i += good ? good : 1;
  }
  return true;
}

// Only space, tab, LF and CR; other control characters and non-ASCII spaces survive Trim.
bool IsAsciiSpace(wchar_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

template <class Ch>
Ch LowerAscii(Ch c) {
  return (c >= 'A' && c <= 'Z') ? Ch(c - 'A' + 'a') : c;
}

// True only when both strings end together, so "on" does not match "one".
bool EqualNoCaseAscii(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (LowerAscii(*a) != LowerAscii(*b)) return false;
  }
  return *a == *b;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Runs `convert` (a strto*_l call setting `end`) and reports whether anything was read.
template <class T, class F>
T Scan(const char* text, bool* ok, F convert) {
  if (ok) *ok = false;
  if (!text) return T(0);
  char* end = nullptr;
  T value = convert(text, &end);
  // Trailing text is ignored: "12abc" gives 12 with ok true, while "abc" gives 0 with ok false.
  bool read = end != text;
  if (ok) *ok = read;
  return read ? value : T(0);
}

template <class S>
nstl::vector<S> SplitImpl(const S& text, const S& separator) {
  nstl::vector<S> pieces;
  // An empty separator would match everywhere, so the whole text becomes the one piece.
  if (separator.empty()) {
    pieces.push_back(text);
    return pieces;
  }
  size_t start = 0;
  for (;;) {
    size_t at = text.find(separator, start);
    if (at == S::npos) break;
    pieces.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  // A separator at either end, or two in a row, give empty pieces: "a,,b" on "," yields "a", "",
  // "b", and an empty text yields one empty piece.
  pieces.push_back(text.substr(start, text.size() - start));
  return pieces;
}

template <class S>
S ReplaceAllImpl(const S& text, const S& pattern, const S& replacement) {
  // Matches are found left to right without overlap, and inserted text is not searched again:
  // "aaa" with "aa" -> "x" gives "xa".
  if (pattern.empty()) return text;
  S out;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(pattern, start);
    if (at == S::npos) break;
    out.append(text.data() + start, at - start);
    out.append(replacement.data(), replacement.size());
    start = at + pattern.size();
  }
  out.append(text.data() + start, text.size() - start);
  return out;
}

template <class S>
S TrimImpl(const S& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsAsciiSpace(wchar_t(text[begin]))) ++begin;
  while (end > begin && IsAsciiSpace(wchar_t(text[end - 1]))) --end;
  return S(text.data() + begin, end - begin);
}

template <class S>
S ToLowerImpl(const S& text) {
  // Only A-Z change; every other character, including non-ASCII, stays as it is.
  S out(text);
  for (size_t i = 0; i < out.size(); ++i) out[i] = LowerAscii(out[i]);
  return out;
}

template <class U, class S>
int CompareRangeImpl(const S& text, size_t pos, size_t count, const S& other) {
  // A start past the end warns and compares an empty range. Count is clipped to what remains, so
  // npos means "to the end".
  if (pos > text.size()) {
    DIAG_WARN("Getting out of bounds");
    pos = text.size();
  }
  size_t length = text.size() - pos < count ? text.size() - pos : count;
  size_t common = length < other.size() ? length : other.size();
  for (size_t i = 0; i < common; ++i) {
    U a = U(text[pos + i]), b = U(other[i]);
    if (a != b) return a < b ? -1 : 1;
  }
  // Equal prefixes order by length: "abcdef" from 2 with count 10 against "cd" compares "cdef"
  // with "cd" and gives 1.
  if (length == other.size()) return 0;
  return length < other.size() ? -1 : 1;
}

}  // namespace

// Switches only the calling thread's locale. The destructor restores whatever was in force before,
// so guards may nest.
LocaleGuard::LocaleGuard() : previous_(uselocale(CLocale())) {}

LocaleGuard::~LocaleGuard() { uselocale(previous_); }

locale_t CLocale() {
  // Created once on first use and kept for the life of the process.
  static const locale_t locale = MakeCLocale();
  return locale;
}

// Base 0: "0x1F" is hex, "010" is octal (8), and "10" is decimal.
int32_t ParseInt(const char* text, bool* ok) {
  // Read as long and kept to 32 bits, as the scan into an int does: "0xFFFFFFFF" is -1.
  return int32_t(
      Scan<long>(text, ok, [](const char* s, char** e) { return strtol_l(s, e, 0, CLocale()); }));
}

// Base 10 only: "010" is 10, and "0x1F" reads just the 0.
int32_t ParseDec(const char* text, bool* ok) {
  return int32_t(
      Scan<long>(text, ok, [](const char* s, char** e) { return strtol_l(s, e, 10, CLocale()); }));
}

// Base 16; strtoul also accepts an optional "0x", so "1F" and "0x1F" both give 31.
uint32_t ParseHex(const char* text, bool* ok) {
  return uint32_t(Scan<unsigned long>(
      text, ok, [](const char* s, char** e) { return strtoul_l(s, e, 16, CLocale()); }));
}

int64_t ParseInt64(const char* text, bool* ok) {
  return Scan<long long>(text, ok,
                         [](const char* s, char** e) { return strtoll_l(s, e, 10, CLocale()); });
}

float ParseFloat(const char* text, bool* ok) {
  return Scan<float>(text, ok, [](const char* s, char** e) { return strtof_l(s, e, CLocale()); });
}

double ParseDouble(const char* text, bool* ok) {
  return Scan<double>(text, ok, [](const char* s, char** e) { return strtod_l(s, e, CLocale()); });
}

uint32_t ParseUInt(const char* text, bool* ok) {
  return uint32_t(Scan<unsigned long>(
      text, ok, [](const char* s, char** e) { return strtoul_l(s, e, 10, CLocale()); }));
}

// The words must match whole, in any ASCII case. Anything else goes through ParseInt and is true
// when non-zero: "2" and "0x10" are true, "0" is false, and "yes" is false with ok false.
bool ParseBool(const char* text, bool* ok) {
  if (text) {
    static const char* const kTrue[] = {"true", "on", "enable"};
    static const char* const kFalse[] = {"false", "off", "disable"};
    for (const char* word : kTrue) {
      if (EqualNoCaseAscii(text, word)) {
        if (ok) *ok = true;
        return true;
      }
    }
    for (const char* word : kFalse) {
      if (EqualNoCaseAscii(text, word)) {
        if (ok) *ok = true;
        return false;
      }
    }
  }
  bool read = false;
  int32_t number = ParseInt(text, &read);
  if (ok) *ok = read;
  return read && number != 0;
}

bool IsHexNumber(const char* text) {
  if (!text) return false;
  if (*text == '+' || *text == '-') ++text;
  // Only a lowercase x counts, and at least one digit must follow: "0x1f" and "-0x1F" pass, while
  // "0X1F", "0x" and "0x1g" do not.
  if (text[0] != '0' || text[1] != 'x' || text[2] == '\0') return false;
  for (const char* p = text + 2; *p; ++p) {
    if (HexDigit(*p) < 0) return false;
  }
  return true;
}

bool WideToUtf8(nstl::string* target, const nstl::wstring& source) {
  if (!target) {
    DIAG_WARN("Wrong call");
    return false;
  }
  nstl::string out;
  // On a surrogate the target still receives the UTF-8 of everything before it, along with false.
  bool ok = EncodeUtf8(&out, source, true);
  *target = out;
  return ok;
}

bool Utf8ToWide(nstl::wstring* target, const nstl::string& source) {
  if (!target) {
    DIAG_WARN("Wrong call");
    return false;
  }
  nstl::wstring out;
  // On failure the target holds the characters decoded before the first ill-formed byte.
  bool ok = DecodeUtf8(&out, source.data(), source.size(), true);
  *target = out;
  return ok;
}

void WideToMultiByte(nstl::string* target, const nstl::wstring& source) {
  if (!target) {
    DIAG_WARN("Wrong call");
    return;
  }
  // Into the target's own room: a caller converting in a loop allocates nothing per call.
  EncodeUtf8(target, source, false);
}

void MultiByteToWide(nstl::wstring* target, const nstl::string& source) {
  if (!target) {
    DIAG_WARN("Wrong call");
    return;
  }
  nstl::wstring out;
  DecodeUtf8(&out, source.data(), source.size(), false);
  *target = out;
}

// Lenient: ill-formed input becomes U+FFFD instead of failing.
nstl::string Narrow(const nstl::wstring& source) {
  nstl::string out;
  EncodeUtf8(&out, source, false);
  return out;
}

nstl::wstring Wide(const nstl::string& source) {
  nstl::wstring out;
  DecodeUtf8(&out, source.data(), source.size(), false);
  return out;
}

std::string NarrowStd(const nstl::wstring& source) {
  nstl::string out = Narrow(source);
  return std::string(out.c_str(), out.size());
}

nstl::wstring WideFromStd(const std::string& source) {
  nstl::wstring out;
  DecodeUtf8(&out, source.data(), source.size(), false);
  return out;
}

// ok false means encoding stopped at the first surrogate; the result holds what came before it.
nstl::string NarrowStrict(const nstl::wstring& source, bool* ok) {
  nstl::string out;
  const bool whole = EncodeUtf8(&out, source, true);
  if (ok) *ok = whole;
  return out;
}

bool AnsiToUtf8(nstl::string* target, const nstl::string& source) {
  if (!target) {
    DIAG_WARN("Wrong call");
    return false;
  }
  nstl::wstring wide;
  // Decoding is lenient, so ill-formed input becomes U+FFFD rather than a failure; the answer
  // comes from the strict encode.
  MultiByteToWide(&wide, source);
  return WideToUtf8(target, wide);
}

bool Utf8ToAnsi(nstl::string* target, const nstl::string& source) {
  if (!target) {
    DIAG_WARN("Wrong call");
    return false;
  }
  nstl::wstring wide;
  // Ill-formed UTF-8 returns false before the target is touched.
  if (!Utf8ToWide(&wide, source)) return false;
  WideToMultiByte(target, wide);
  return true;
}

// Code points above U+FFFF become a surrogate pair: U+1F600 minus 0x10000 is 0xF600, which gives
// D83D then DE00. Surrogates and values above U+10FFFF become U+FFFD.
nstl::vector<uint16_t> WideToUtf16Units(const nstl::wstring& source) {
  nstl::vector<uint16_t> units;
  units.reserve(source.size());
  for (size_t i = 0; i < source.size(); ++i) {
    uint32_t cp = char32_t(source[i]);
    if (IsSurrogate(cp) || cp > 0x10FFFF) cp = kReplacement;
    if (cp < 0x10000) {
      units.push_back(uint16_t(cp));
    } else {
      cp -= 0x10000;
      units.push_back(uint16_t(0xD800 | (cp >> 10)));
      units.push_back(uint16_t(0xDC00 | (cp & 0x3FF)));
    }
  }
  return units;
}

// Two lowercase digits per byte, high nibble first: the bytes 0A FF give "0aff".
nstl::string BytesToHex(const void* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  nstl::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return out;
}

// A null text or an odd length fails before anything is written. A bad digit or a full buffer
// stops the loop, and count still reports the bytes written so far: "0aZZ" writes 1 byte and
// returns false.
bool HexToBytes(const char* text, size_t length, void* out, size_t capacity, size_t* count) {
  unsigned char* bytes = static_cast<unsigned char*>(out);
  size_t written = 0;
  bool ok = text && length % 2 == 0;
  for (size_t i = 0; ok && i + 1 < length; i += 2) {
    int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0 || written >= capacity) {
      ok = false;
      break;
    }
    bytes[written++] = static_cast<unsigned char>(high << 4 | low);
  }
  if (count) *count = written;
  return ok;
}

nstl::string UrlEscape(const nstl::string& text) {
  static const char kEscaped[] = "*\\/:%^'<> []+&?=";
  static const char kDigits[] = "0123456789abcdef";
  nstl::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // The signed test escapes control bytes, space and every byte from 0x80 up, so "a b" becomes
    // "a%20b" and a UTF-8 byte C3 becomes "%c3". It also catches '\0' before strchr, which would
    // match the set's own terminator.
    if (static_cast<signed char>(c) <= 32 || std::strchr(kEscaped, c)) {
      unsigned char b = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kDigits[b >> 4]);
      out.push_back(kDigits[b & 0x0F]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool HasBom(const nstl::string& text) {
  return text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
         static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF;
}

// Removes only a leading EF BB BF; false when text is null or has no BOM.
bool StripBom(nstl::string* text) {
  if (!text || !HasBom(*text)) return false;
  text->erase(0, 3);
  return true;
}

nstl::wstring TrimW(const nstl::wstring& text) { return TrimImpl(text); }

nstl::string Trim(const nstl::string& text) { return TrimImpl(text); }

const char* FindFirstOf(const char* begin, const char* end, const char* set) {
  for (const char* p = begin; p < end; ++p) {
    // '\0' is skipped because strchr would find the set's terminator; end comes back when no
    // character of the set occurs.
    if (*p != '\0' && std::strchr(set, *p)) return p;
  }
  return end;
}

nstl::vector<nstl::string> Split(const nstl::string& text, const nstl::string& separator) {
  return SplitImpl(text, separator);
}

nstl::vector<nstl::wstring> SplitW(const nstl::wstring& text, const nstl::wstring& separator) {
  return SplitImpl(text, separator);
}

nstl::vector<nstl::wstring> Tokenize(const nstl::wstring& text, const nstl::wstring& separators) {
  nstl::vector<nstl::wstring> tokens;
  nstl::wstring token;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    wchar_t c = text[i];
    // A double quote toggles quoting and stays in the token. Separators inside quotes are kept and
    // empty tokens are dropped, so a "b c"  d split on space gives a, "b c" and d.
    if (c == L'"') quoted = !quoted;
    if (!quoted && separators.find(c) != nstl::wstring::npos) {
      if (!token.empty()) tokens.push_back(token);
      token.clear();
    } else {
      token.push_back(c);
    }
  }
  if (!token.empty()) tokens.push_back(token);
  return tokens;
}

nstl::string ReplaceAll(const nstl::string& text, const nstl::string& pattern,
                        const nstl::string& replacement) {
  return ReplaceAllImpl(text, pattern, replacement);
}

nstl::wstring ReplaceAllW(const nstl::wstring& text, const nstl::wstring& pattern,
                          const nstl::wstring& replacement) {
  return ReplaceAllImpl(text, pattern, replacement);
}

nstl::string ToLower(const nstl::string& text) { return ToLowerImpl(text); }

nstl::wstring ToLower(const nstl::wstring& text) { return ToLowerImpl(text); }

int CompareRange(const nstl::string& text, size_t pos, size_t count, const nstl::string& other) {
  // Bytes compare unsigned, so UTF-8 bytes 0x80 and above sort after ASCII.
  return CompareRangeImpl<unsigned char>(text, pos, count, other);
}

int CompareRange(const nstl::wstring& text, size_t pos, size_t count, const nstl::wstring& other) {
  return CompareRangeImpl<wchar_t>(text, pos, count, other);
}

}  // namespace StrProc
