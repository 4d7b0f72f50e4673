#pragma once
// LAUNCHER_CONTROL=<folder>: a test aid for end-to-end tests and the demo, outside the product's
// flow. Once the page has answered its ready call, the launcher takes requests from an outside
// driver as they appear in the folder (it watches the folder, it does not poll), one at a time
// in name order:
//   "<name>.js"    a script run in the page as the page's own (a click on one of its elements
//                  reaches the page's handlers and sends the command a player's click would);
//                  "<name>.out" receives the value as text, or "error: " and the reason;
//   "<name>.shot"  holds the path of a PNG file: the view's picture is saved there and
//                  "<name>.out" says "ok" (or "error: ...").
// A request is renamed to "<name>.taken" when it is taken, so a restarted launcher never runs
// it twice, and a taken request is always answered: when the launcher ends before the page's
// value came (a click that closes the window, command 10002), "<name>.out" says "ended: ...".
// A window that is ending takes no more requests: they stay for the next launcher. Answers are
// written through a temporary file and a rename.

#include <memory>
#include <string>

#include "launcher/shell/launcher_app.h"

// The controlled launcher's system for the driver's `folder`. The folder is kept in this user's
// runtime folder, so that with an empty `folder` a launcher started by a controlled one (the
// patch program's restart, a self-update) is controlled too; null when there is none.
std::unique_ptr<LauncherSystem> CreateControlledSystem(const std::string& folder);
