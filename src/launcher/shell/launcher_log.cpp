#include "launcher/shell/launcher_log.h"

#include <time.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "basic/log_stream.h"
#include "basic/str_proc.h"
#include "nstl/diag.h"

namespace {

constexpr size_t kMaxArgs = 12;
constexpr size_t kMaxArgChars = 200;

// Lines held until the run's file is chosen: enough for everything a start-up can say.
constexpr size_t kMaxHeldLines = 200;

std::mutex g_mutex;
std::string g_path;               // empty until started
bool g_chosen = false;            // whether this run's file was chosen
std::vector<std::string> g_held;  // the lines written before that

void WriteLines(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  FILE* file = std::fopen(g_path.c_str(), "a");
  if (!file) return;
  for (const std::string& line : lines) std::fprintf(file, "%s\n", line.c_str());
  std::fclose(file);
}

void Append(const char* line) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_path.empty()) return;
  time_t now = time(nullptr);
  char stamp[64] = "";
  struct tm parts;
  if (localtime_r(&now, &parts)) strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &parts);
  std::string stamped = std::string(stamp) + " " + line;
  if (!g_chosen) {
    if (g_held.size() < kMaxHeldLines) g_held.push_back(std::move(stamped));
    return;
  }
  WriteLines({stamped});
}

void ChooseRunFile(bool afresh) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_path.empty() || g_chosen) return;
  if (afresh) KeepPreviousLogRun(nstl::string(g_path.c_str()));
  g_chosen = true;
  WriteLines(g_held);
  g_held.clear();
}

// A start that ends before it chose (a wrong folder, the portal client instead) still leaves its
// lines, added to the run before.
struct HeldLinesAtExit {
  ~HeldLinesAtExit() { ChooseRunFile(false); }
} g_heldLinesAtExit;

}  // namespace

void AppendToLauncherLog(const char* line) { Append(line); }

void BeginLauncherLogRun(bool afresh) { ChooseRunFile(afresh); }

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
    g_chosen = false;
    g_held.clear();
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
