#include "launcher/shell/launcher_control.h"

#include <stdio.h>
#include <unistd.h>

#include <string>

#include "basic/path_util.h"
#include "basic/str_proc.h"
#include "launcher/params/app_params.h"
#include "launcher/params/command_line.h"
#include "nstl/diag.h"
#include "platform/process.h"

namespace {

ProcessExitFunction g_exitFunction = nullptr;

std::string Narrow(const nstl::wstring& text) {
  nstl::string narrow;
  StrProc::WideToMultiByte(&narrow, text);
  return std::string(narrow.c_str(), narrow.size());
}

// The folder part of `path` without its trailing separator ("/" stays "/").
nstl::wstring FolderOf(const nstl::wstring& path) {
  nstl::wstring folder = PathUtil::GetDirectory(path);
  if (folder.size() > 1 && PathUtil::IsSeparator(folder[folder.size() - 1]))
    folder = folder.substr(0, folder.size() - 1);
  return folder;
}

}  // namespace

nstl::wstring JoinPath(const nstl::wstring& folder, const nstl::wstring& name) {
  nstl::wstring result = folder;
  bool folderEnds =
      folder.empty() || folder[folder.size() - 1] == L'/' || folder[folder.size() - 1] == L':';
  bool nameStarts = !name.empty() && PathUtil::IsSeparator(name[0]);
  if (!folderEnds && !nameStarts) result += L'/';
  for (size_t i = 0; i < name.size(); ++i) result += name[i] == L'\\' ? L'/' : name[i];
  return result;
}

bool RestartLauncher(bool restartSelf) {
  AppParams* params = GetAppParams();
  if (!params || params->exePath.empty()) {
    DIAG_WARN("no launcher to restart: the executable path is unknown");
    return false;
  }
  Platform::ProcessStart start;
  if (restartSelf) {
    start.executable = Narrow(params->exePath);
    start.workingFolder = Narrow(FolderOf(params->exePath));
  } else {
    nstl::wstring path = JoinPath(params->targetDir, L"bin/Launcher.exe");
    start.executable = Narrow(path);
    start.workingFolder = Narrow(FolderOf(path));
    // This launcher runs from "<temporary folder>/bin"; the installed one removes that folder.
    start.arguments.push_back("/droptemp");
    start.arguments.push_back(Narrow(FolderOf(FolderOf(params->exePath))));
  }
  if (params->elevated) start.arguments.push_back("/UAC");
  if (!AuthKey().empty()) {
    start.arguments.push_back("/authkey");
    start.arguments.push_back(Narrow(AuthKey()));
  }
  int error = 0;
  if (Platform::CurrentProcessLauncher().Start(start, nullptr, &error)) return true;
  DIAG_WARNF("cannot start '%s': %s", start.executable.c_str(),
             Platform::SystemErrorText(error).c_str());
  return false;
}

void TerminateLauncher(bool restart) {
  if (restart) RestartLauncher(true);
  if (g_exitFunction) g_exitFunction(1);
  // Ends at once, as from inside the window's command: no teardown of the window or the flow.
  fflush(nullptr);
  _exit(1);
}

ProcessExitFunction SetProcessExitFunction(ProcessExitFunction function) {
  ProcessExitFunction previous = g_exitFunction;
  g_exitFunction = function;
  return previous;
}
