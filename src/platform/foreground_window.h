#pragma once
// Which process owns the window that has the focus on the desktop.

#include <sys/types.h>

namespace Platform {

// The process id of the active window (the window manager's _NET_ACTIVE_WINDOW and that
// window's _NET_WM_PID); 0 when unknown: no display open, not an X11 display, no active
// window, or a window that does not tell its process.
pid_t ForegroundWindowProcessId();

}  // namespace Platform
