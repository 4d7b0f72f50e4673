#pragma once
// The one warning printer of the program: "%s:%u\t%s\n" (source file name, line, message) on
// standard output. Warnings never stop the program; they record a broken expectation and the
// caller carries on.

namespace Diag {

// Also receives every warning line ("file:line\tmessage", no line end), from any thread; the
// sink guards itself. Null (the default) prints only.
using Sink = void (*)(const char* line);
void SetSink(Sink sink);

// `file` may be a full build path; only its last component is printed.
void Warn(const char* file, unsigned line, const char* message);
// printf-style message; the formatted text is cut at 4095 bytes.
void WarnF(const char* file, unsigned line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace Diag

#define DIAG_WARN(message) ::Diag::Warn(__FILE__, __LINE__, (message))
#define DIAG_WARNF(...) ::Diag::WarnF(__FILE__, __LINE__, __VA_ARGS__)
