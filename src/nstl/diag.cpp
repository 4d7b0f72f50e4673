#include "nstl/diag.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace Diag {

namespace {
const char* BaseName(const char* file) {
  if (!file) return "";
  const char* slash = std::strrchr(file, '/');
  const char* back = std::strrchr(file, '\\');
  const char* last = slash > back ? slash : back;
  return last ? last + 1 : file;
}
}  // namespace

void Warn(const char* file, unsigned line, const char* message) {
  std::printf("%s:%u\t%s\n", BaseName(file), line, message ? message : "");
  std::fflush(stdout);
}

void WarnF(const char* file, unsigned line, const char* format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  Warn(file, line, text);
}

}  // namespace Diag
