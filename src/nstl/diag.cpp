/*
 * Prints each warning on standard output and flushes it at once, then hands the same text, without
 * the line end, to the sink when one is set. WarnF formats into a fixed buffer and passes the
 * result through Warn.
 */
#include "nstl/diag.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace Diag {

namespace {
std::atomic<Sink> g_sink{nullptr};

const char* BaseName(const char* file) {
  if (!file) return "";
  const char* slash = std::strrchr(file, '/');
  const char* back = std::strrchr(file, '\\');
  // The later of the two separators marks the last component; with neither, the name is kept
  // whole.
  const char* last = slash > back ? slash : back;
  return last ? last + 1 : file;
}
}  // namespace

void SetSink(Sink sink) { g_sink.store(sink); }

void Warn(const char* file, unsigned line, const char* message) {
  std::printf("%s:%u\t%s\n", BaseName(file), line, message ? message : "");
  std::fflush(stdout);
  if (Sink sink = g_sink.load()) {
    char text[4200];
    std::snprintf(text, sizeof(text), "%s:%u\t%s", BaseName(file), line, message ? message : "");
    sink(text);
  }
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
