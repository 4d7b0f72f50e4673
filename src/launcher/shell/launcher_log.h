#pragma once
// "Personal/Logs/launcher.log": why things failed, for the player and the operator. Every
// warning of the program (with its cause: the address and HTTP status, the file and how it
// failed, the program that could not start and why) and every error the page is told about
// are appended there with the time. Safe from any thread.

#include "nstl/string.h"
#include "nstl/vector.h"

// Fixes the log's path (below the executable's folder's parent) and routes the warnings into
// it. Called once at start-up on the user-interface thread.
void StartLauncherLog();

// Appends `line` with the time, once the log was started: what the player was told at start-up
// (a refusal, a hand-over to the launcher already running).
void AppendToLauncherLog(const char* line);

// Whether a page call reports an error to the player ("Patching.OnServerError" and the like).
bool IsPageErrorCall(const nstl::wstring& name);
// Appends "the page was told: <name>(<args>)" (arguments cut to a sane length) when the log was
// started.
void LogPageError(const nstl::wstring& name, const nstl::vector<nstl::wstring>& args);
