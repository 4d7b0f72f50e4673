#pragma once
// Named log files under "<the executable's folder>/../Personal/Logs/". Every Open of a log
// starts a new entry with the C library's time text (which ends in a line break) and ": ";
// the caller then writes its message. Text is written as UTF-8. Used on the user-interface
// thread.

#include <cstdio>

#include "basic/refcount.h"
#include "nstl/string.h"

class LogStream : public RefCounter {
 public:
  // The named log's stream, positioned for a new entry, or null when its file cannot be
  // opened (then never tried again). Opening a name again returns the same stream.
  static LogStream* Open(const char* name);

  void Write(const char* text);
  void Write(const wchar_t* text);
  void Write(const nstl::string& text) { Write(text.c_str()); }
  void Write(const nstl::wstring& text) { Write(text.c_str()); }
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Ends the line; the file is written through at every line end.
  void EndLine();

 protected:
  ~LogStream() override;

 private:
  explicit LogStream(FILE* file) : file_(file) {}
  friend class LogRegistry;

  FILE* file_;
};

// "<base>/Personal/Logs/<name>", creating Personal and its Logs on the way; the base is the
// executable's folder's parent. Empty when the base cannot be found or is too long.
nstl::string GetLogFilePath(const char* name);

// Puts the logs below `folder` (which then holds "Personal") instead of the executable's
// parent; empty restores that. Closes every open log.
void SetLogBaseFolder(const nstl::string& folder);
