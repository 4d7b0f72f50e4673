#pragma once
// Start of the desktop toolkit. Everything that shows a window, a message box or asks the desktop
// for something goes through here first, so the toolkit never sets the process locale (numbers
// are always read and written in the "C" form).

namespace Platform {

// Initialises GTK once, on the user-interface thread; true when a display is there. Safe to call
// again; later calls return the first answer.
bool InitGui();

}  // namespace Platform
