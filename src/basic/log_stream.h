#pragma once
// Named log files under "<the executable's folder>/../Personal/Logs/". The first Open of a log
// in a run starts its file afresh, keeping the previous run's file as "<name>.1" (so the run
// before a restart can still be read, and no log grows for ever). Every Open starts a new entry
// with the C library's time text (which ends in a line break) and ": "; the caller then writes
// its message. Text is written as UTF-8. Used on the user-interface thread.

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

// Keeps the log file at `path` as its one older copy "<path>.1" (replacing the one before), so
// that the run about to begin writes a fresh file. Nothing happens when there is no file yet.
void KeepPreviousLogRun(const nstl::string& path);

// Puts the logs below `folder` (which then holds "Personal") instead of the executable's
// parent; empty restores that. Closes every open log.
// A new run for every log.
void SetLogBaseFolder(const nstl::string& folder);
