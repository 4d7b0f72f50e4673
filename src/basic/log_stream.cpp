#include "basic/log_stream.h"

#include <limits.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "basic/path_util.h"
#include "basic/str_proc.h"
#include "nstl/diag.h"
#include "nstl/hash_map.h"

class LogRegistry {
 public:
  static LogRegistry& Get() {
    // Destroyed at exit, which closes every log.
    static LogRegistry registry;
    return registry;
  }

  LogStream* Open(const char* name) {
    nstl::string key(name ? name : "");
    auto it = streams_.find(key);
    if (it == streams_.end()) {
      nstl::string path = FilePath(key.c_str());
      if (path.empty()) return nullptr;  // no folder yet: asked again next time
      // The folder may have been removed since start-up.
      if (!PathUtil::DirectoryExists(logs_)) PathUtil::CreateDirectories(logs_);
      KeepPreviousLogRun(path);
      FILE* file = fopen(path.c_str(), "w");
      if (file) setvbuf(file, nullptr, _IOLBF, BUFSIZ);
      LogStream* stream = new LogStream(file);
      it = streams_.insert(key, Strong<LogStream>(stream));
    }
    LogStream* stream = it->second.Get();
    if (!stream->file_) return nullptr;
    time_t now = time(nullptr);
    char text[64];
    if (ctime_r(&now, text)) stream->Write(text);
    stream->Write(": ");
    return stream;
  }

  nstl::string FilePath(const char* name) {
    if (!FindFolders()) return nstl::string();
    return logs_ + "/" + (name ? name : "");
  }

  void SetBase(const nstl::string& folder) {
    streams_.clear();
    override_ = folder;
    logs_ = nstl::string();
    found_ = false;
  }

 private:
  // Creates "Personal" and its "Logs" once; false while the base folder is unknown.
  bool FindFolders() {
    if (found_) return !logs_.empty();
    nstl::string base = override_;
    if (base.empty()) {
      nstl::wstring exe = PathUtil::GetModulePath();
      if (exe.empty()) return false;
      StrProc::WideToMultiByte(&base, PathUtil::GetDirectory(exe));
      base += "..";
    }
    found_ = true;
    // Leaves room for "/Personal/Logs/" and a name.
    if (base.size() >= PATH_MAX - 15) {
      DIAG_WARN("Too long baseFolderName");
      return false;
    }
    logs_ = base + "/Personal";
    PathUtil::CreateDirectories(logs_);
    logs_ += "/Logs";
    PathUtil::CreateDirectories(logs_);
    return true;
  }

  nstl::hash_map<nstl::string, Strong<LogStream>> streams_{10};
  nstl::string override_;
  nstl::string logs_;
  bool found_ = false;
};

LogStream* LogStream::Open(const char* name) { return LogRegistry::Get().Open(name); }

LogStream::~LogStream() {
  if (file_) fclose(file_);
}

void LogStream::Write(const char* text) {
  if (file_ && text) fputs(text, file_);
}

void LogStream::Write(const wchar_t* text) {
  if (!file_ || !text) return;
  nstl::string utf8;
  StrProc::WideToMultiByte(&utf8, nstl::wstring(text));
  fwrite(utf8.data(), 1, utf8.size(), file_);
}

void LogStream::Printf(const char* format, ...) {
  if (!file_) return;
  StrProc::LocaleGuard c_locale;  // numbers in the "C" form, whatever the user's locale
  va_list args;
  va_start(args, format);
  vfprintf(file_, format, args);
  va_end(args);
}

void LogStream::EndLine() {
  if (file_) fputc('\n', file_);
}

nstl::string GetLogFilePath(const char* name) { return LogRegistry::Get().FilePath(name); }

void KeepPreviousLogRun(const nstl::string& path) {
  // Only a log file moves: whatever else stands at its name stays where it is.
  struct stat info;
  if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  const nstl::string older = path + ".1";
  if (rename(path.c_str(), older.c_str()) != 0) {
    // The fresh file replaces the old one all the same: the log still cannot grow for ever.
    DIAG_WARNF("can't keep '%s' as '%s': %s", path.c_str(), older.c_str(), strerror(errno));
  }
}

void SetLogBaseFolder(const nstl::string& folder) { LogRegistry::Get().SetBase(folder); }
