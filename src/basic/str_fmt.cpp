/*
 * Formats printf-style text under the fixed "C" locale of StrProc::LocaleGuard. Results go either
 * into owned strings cut to kBufferSize - 1 characters, or into one shared static buffer that each
 * static call overwrites. Every static helper leaves a terminator inside the buffer, so its
 * returned pointer is a C string.
 */
#include "basic/str_fmt.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "basic/str_proc.h"
#include "nstl/diag.h"

namespace StrFmt {

namespace {

// Shared by FormatStatic, ClearStatic, CopyStatic, Concat2 and Concat2Sep; each call replaces the
// text of the one before.
char g_static[kBufferSize];

// Copies at most kBufferSize - 1 bytes, then terminates: a 70000-byte text keeps its first 65535.
void SetStatic(const nstl::string& text) {
  size_t length = text.size() < kBufferSize ? text.size() : kBufferSize - 1;
  std::memcpy(g_static, text.data(), length);
  g_static[length] = '\0';
}

const char* ConcatStatic(const char* a, const char* separator, const char* b) {
  // Built aside first: either part may be the static buffer itself.
  nstl::string joined(a ? a : "");
  if (separator) joined.append(separator, 1);
  if (b) joined.append(b, std::strlen(b));
  if (joined.size() >= kBufferSize) DIAG_WARN("StrCpy2: too long strings!");
  SetStatic(joined);
  return g_static;
}

}  // namespace

nstl::string FormatV(const char* format, va_list args) {
  if (!format) return nstl::string();
  StrProc::LocaleGuard locale;
  va_list measure;
  va_copy(measure, args);
  // Measured on a copy, because a va_list can be walked only once and the real pass below needs
  // args from the start.
  int needed = vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  // A formatting error (negative) and empty output both give an empty string.
  if (needed <= 0) return nstl::string();
  // Longer output is cut: vsnprintf writes at most length characters, then the terminator.
  size_t length = size_t(needed) < kBufferSize ? size_t(needed) : kBufferSize - 1;
  nstl::string out;
  out.resize(length);
  vsnprintf(out.begin(), length + 1, format, args);
  return out;
}

nstl::string FormatA(const char* format, ...) {
  va_list args;
  va_start(args, format);
  nstl::string out = FormatV(format, args);
  va_end(args);
  return out;
}

nstl::wstring FormatWV(const wchar_t* format, va_list args) {
  nstl::wstring out;
  if (!format) return out;
  StrProc::LocaleGuard locale;
  // The wide printf cannot measure its output, so the buffer grows until the text fits.
  for (size_t room = 256;; room = room * 4 < kBufferSize ? room * 4 : kBufferSize) {
    out.resize(room - 1);  // plus the terminator: room characters
    *out.begin() = L'\0';
    va_list attempt;
    va_copy(attempt, args);
    // Each try walks a fresh copy of args. Rooms go 256, 1024, 4096, 16384, then kBufferSize.
    int written = vswprintf(out.begin(), room, format, attempt);
    va_end(attempt);
    if (written >= 0) {
      out.resize(size_t(written));
      return out;
    }
    if (room == kBufferSize) {
      // Still too long (or an unconvertible argument): keep what was written.
      out.resize(wcsnlen(out.data(), room - 1));
      return out;
    }
  }
}

nstl::wstring FormatW(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  nstl::wstring out = FormatWV(format, args);
  va_end(args);
  return out;
}

const char* FormatStatic(const char* format, ...) {
  // Cleared first, so a null or failing format leaves an empty text.
  g_static[0] = '\0';
  if (!format) return g_static;
  StrProc::LocaleGuard locale;
  va_list args;
  va_start(args, format);
  if (vsnprintf(g_static, kBufferSize, format, args) < 0) g_static[0] = '\0';
  va_end(args);
  return g_static;
}

void ClearStatic() { g_static[0] = '\0'; }

const char* CopyStatic(const char* text) {
  if (!text) {
    g_static[0] = '\0';
    return g_static;
  }
  // memmove because text may already point into g_static, as the result of an earlier static call.
  size_t length = strnlen(text, kBufferSize - 1);
  std::memmove(g_static, text, length);
  g_static[length] = '\0';
  return g_static;
}

const char* Concat2(const char* a, const char* b) { return ConcatStatic(a, nullptr, b); }

const char* Concat2Sep(const char* a, char separator, const char* b) {
  return ConcatStatic(a, &separator, b);
}

nstl::wstring Int64ToWide(int64_t value) {
  char text[32];
  snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
  return StrProc::Wide(text);
}

nstl::wstring DoubleToWide(double value) {
  char text[64];
  StrProc::LocaleGuard locale;
  snprintf(text, sizeof text, "%g", value);
  return StrProc::Wide(text);
}

}  // namespace StrFmt
