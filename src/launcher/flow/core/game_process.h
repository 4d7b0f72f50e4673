#pragma once
// The game the launcher started last: written by the game start, read by the downloads that
// hold back while the game is played. User-interface thread only.

#include <sys/types.h>

struct GameProcessRecord {
  pid_t pid = 0;         // the last started game; 0 until a game started
  bool running = false;  // set by a start, cleared once the game was seen to end
};

GameProcessRecord* GetGameProcess();

// A started game that has not ended (asked through the process layer, so a game that ended
// unnoticed does not count). Before the first start no game runs: the downloads that hold back
// for the game go at full speed then.
bool IsGameRunning();
// Whether the window that has the focus belongs to the game's process; false without a game.
bool IsGameWindowForeground();

// The process id owning the focused window, or 0 when unknown. The window layer installs it;
// without one no game window counts as focused. Returns the previous query.
using ForegroundProcessQuery = pid_t (*)();
ForegroundProcessQuery SetForegroundProcessQuery(ForegroundProcessQuery query);
