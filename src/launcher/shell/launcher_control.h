#pragma once
// Ending and restarting the launcher, and the path join the flow uses for its folders.

#include "nstl/string.h"

// PathUtil::JoinWithSlashes, the join the flow uses for its folders.
nstl::wstring JoinPath(const nstl::wstring& folder, const nstl::wstring& name);

// Starts a launcher and does not wait for it; the caller ends the window or the process.
// restartSelf: this launcher again, in its own folder. Otherwise the installed launcher
// "bin/Launcher.exe" below the target folder, told with "/droptemp" to remove the folder this
// launcher runs from (the parent of its own folder). Both carry "/UAC" when this one was
// started elevated and "/authkey" with the key when there is one. False when nothing started.
bool RestartLauncher(bool restartSelf);

// RestartLauncher(true) when `restart` is set, then ends the process with exit code 1.
[[noreturn]] void TerminateLauncher(bool restart);

// Called just before the process ends with `exitCode`: tests put in one that does not return (a
// throw); one that returns lets the process end.
using ProcessExitFunction = void (*)(int exitCode);
// Null restores the real one. Returns the previous one (null for the real one).
ProcessExitFunction SetProcessExitFunction(ProcessExitFunction function);
