#pragma once
// printf-style formatting into strings and into one static buffer. Numbers are always written
// in the "C" locale ("2.5", never "2,5").

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "nstl/string.h"

namespace StrFmt {

// Size of the static buffer and of the largest formatted text plus its terminator.
constexpr size_t kBufferSize = 0x10000;

// At most kBufferSize - 1 characters; longer output is cut.
nstl::string FormatA(const char* format, ...) __attribute__((format(printf, 1, 2)));
nstl::string FormatV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
nstl::wstring FormatW(const wchar_t* format, ...);
nstl::wstring FormatWV(const wchar_t* format, va_list args);

// The static buffer: its text stays valid until the next call of one of these. For the
// user-interface thread only.
const char* FormatStatic(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ClearStatic();
const char* CopyStatic(const char* text);  // at most kBufferSize - 1 bytes
// a + b and a + separator + b; a result that would not fit warns "StrCpy2: too long strings!"
// and is cut to the buffer.
const char* Concat2(const char* a, const char* b);
const char* Concat2Sep(const char* a, char separator, const char* b);

nstl::wstring Int64ToWide(int64_t value);  // "%lld"
nstl::wstring DoubleToWide(double value);  // "%g"

}  // namespace StrFmt
