#include "launcher/shell/launcher_log.h"

#include <time.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "basic/log_stream.h"
#include "basic/str_proc.h"
#include "nstl/diag.h"

namespace {

constexpr size_t kMaxArgs = 12;
constexpr size_t kMaxArgChars = 200;

std::mutex g_mutex;
std::string g_path;  // empty until started

void Append(const char* line) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_path.empty()) return;
  FILE* file = std::fopen(g_path.c_str(), "a");
  if (!file) return;
  time_t now = time(nullptr);
  char stamp[64] = "";
  struct tm parts;
  if (localtime_r(&now, &parts)) strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &parts);
  std::fprintf(file, "%s %s\n", stamp, line);
  std::fclose(file);
}

}  // namespace

void AppendToLauncherLog(const char* line) { Append(line); }

namespace {

bool Contains(const nstl::wstring& text, const wchar_t* part) {
  return wcsstr(text.c_str(), part) != nullptr;
}

}  // namespace

void StartLauncherLog() {
  nstl::string path = GetLogFilePath("launcher.log");
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_path = path.c_str();
  }
  if (!path.empty()) Diag::SetSink(&Append);
}

bool IsPageErrorCall(const nstl::wstring& name) {
  static const wchar_t* const kFailures[] = {
      L"InitialCheck.OnNeedRepair", L"CheckFullVersion.OnComplete",  L"FullCheck.OnComplete",
      L"FullCheck.OnSystemCrash",   L"LauncherUpdate.OnLockedFiles", L"LauncherUpdate.OnNotUpdated",
      L"Repair.OnLauncherRepair",   L"Repair.OnLockedFile",
  };
  for (const wchar_t* failure : kFailures) {
    if (name == failure) return true;
  }
  // A download whose update changed on the server cannot finish.
  return Contains(name, L"Error") || Contains(name, L"Fail") || Contains(name, L".OnSourceChanged");
}

void LogPageError(const nstl::wstring& name, const nstl::vector<nstl::wstring>& args) {
  nstl::wstring text = L"the page was told: ";
  text += name;
  text += L"(";
  for (size_t i = 0; i < args.size() && i < kMaxArgs; ++i) {
    if (i) text += L", ";
    text += args[i].size() > kMaxArgChars ? args[i].substr(0, kMaxArgChars) : args[i];
  }
  if (args.size() > kMaxArgs) text += L", ...";
  text += L")";
  nstl::string utf8;
  StrProc::WideToUtf8(&utf8, text);
  Append(utf8.c_str());
}
