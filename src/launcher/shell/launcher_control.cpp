/*
 * Restarts and ends the launcher. RestartLauncher reads the published AppParams and starts either
 * this executable again or the installed one below the target folder, passing the elevation and
 * key flags on. TerminateLauncher may restart first, then calls the exit function tests can
 * install through SetProcessExitFunction, and otherwise ends with _exit(1). That function pointer
 * is the only shared state.
 */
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

// Null means no test hook; the process simply exits.
ProcessExitFunction g_exitFunction = nullptr;

// The folder part of `path` without its trailing separator ("/" stays "/").
nstl::wstring FolderOf(const nstl::wstring& path) {
  nstl::wstring folder = PathUtil::GetDirectory(path);
  // A trailing separator is dropped unless the folder is a single character, so "/" stays "/".
  if (folder.size() > 1 && PathUtil::IsSeparator(folder[folder.size() - 1]))
    folder = folder.substr(0, folder.size() - 1);
  return folder;
}

}  // namespace

nstl::wstring JoinPath(const nstl::wstring& folder, const nstl::wstring& name) {
  return PathUtil::JoinWithSlashes(folder, name);
}

bool RestartLauncher(bool restartSelf) {
  AppParams* params = GetAppParams();
  if (!params || params->exePath.empty()) {
    DIAG_WARN("no launcher to restart: the executable path is unknown");
    return false;
  }
  Platform::ProcessStart start;
  if (restartSelf) {
    start.executable = StrProc::Narrow(params->exePath).c_str();
    start.workingFolder = StrProc::Narrow(FolderOf(params->exePath)).c_str();
  } else {
    nstl::wstring path = JoinPath(params->targetDir, L"bin/Launcher.exe");
    start.executable = StrProc::Narrow(path).c_str();
    start.workingFolder = StrProc::Narrow(FolderOf(path)).c_str();
    // This launcher runs from "<temporary folder>/bin"; the installed one removes that folder.
    start.arguments.push_back("/droptemp");
    // For "/tmp/x/bin/Launcher.exe", FolderOf twice gives "/tmp/x", the folder the installed
    // launcher is told to remove.
    start.arguments.push_back(StrProc::Narrow(FolderOf(FolderOf(params->exePath))).c_str());
  }
  if (params->elevated) start.arguments.push_back("/UAC");
  if (!AuthKey().empty()) {
    start.arguments.push_back("/authkey");
    start.arguments.push_back(StrProc::Narrow(AuthKey()).c_str());
  }
  int error = 0;
  if (Platform::CurrentProcessLauncher().Start(start, nullptr, &error)) return true;
  DIAG_WARNF("cannot start '%s': %s", start.executable.c_str(),
             Platform::SystemErrorText(error).c_str());
  return false;
}

void TerminateLauncher(bool restart) {
  // A failed restart is ignored; the process ends regardless.
  if (restart) RestartLauncher(true);
  // Called with 1; a hook that throws leaves before the flush and _exit are reached.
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
