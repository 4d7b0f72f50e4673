#pragma once
// "Personal/Logs/launcher.log": why things failed, for the player and the operator. Every
// warning of the program (with its cause: the address and HTTP status, the file and how it
// failed, the program that could not start and why) and every error the page is told about
// are appended there with the time. Each run of the launcher starts the file afresh; the run
// before stays in "launcher.log.1". Safe from any thread.

#include "nstl/string.h"
#include "nstl/vector.h"

// Fixes the log's path (below the executable's folder's parent) and routes the warnings into
// it. Called once at start-up on the user-interface thread. Lines are held in memory until
// BeginLauncherLogRun says which file they go to (or the process ends: then they are added to
// the file as it is).
void StartLauncherLog();

// Once a start knows whether it is the launcher's run: `afresh` (it holds the instance lock)
// starts the file anew and keeps the previous run's as "launcher.log.1"; otherwise (a second
// start that hands over to the running launcher) its lines are added to the running one's file,
// which must not move under it. Later calls change nothing.
void BeginLauncherLogRun(bool afresh);

// Appends `line` with the time, once the log was started: what the player was told at start-up
// (a refusal, a hand-over to the launcher already running).
void AppendToLauncherLog(const char* line);

// Whether a page call reports an error to the player ("Patching.OnServerError" and the like).
bool IsPageErrorCall(const nstl::wstring& name);
// Appends "the page was told: <name>(<args>)" (arguments cut to a sane length) when the log was
// started.
void LogPageError(const nstl::wstring& name, const nstl::vector<nstl::wstring>& args);
