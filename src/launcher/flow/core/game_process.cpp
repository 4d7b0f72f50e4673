/*
 * Keeps the last game's record in a function-local static and answers the running and focus
 * questions from it, asking the process layer or the installed foreground query on each call.
 */
#include "launcher/flow/core/game_process.h"

#include "platform/process.h"

namespace {

ForegroundProcessQuery g_foregroundQuery = nullptr;

}  // namespace

GameProcessRecord* GetGameProcess() {
  static GameProcessRecord record;
  return &record;
}

bool IsGameRunning() {
  const GameProcessRecord& game = *GetGameProcess();
  // A record without a pid, or one marked ended, is not asked about.
  if (game.pid == 0 || !game.running) return false;
  int exitCode = 0;
  return !Platform::CurrentProcessLauncher().HasExited(game.pid, &exitCode);
}

bool IsGameWindowForeground() {
  pid_t pid = GetGameProcess()->pid;
  if (pid == 0 || !g_foregroundQuery) return false;
  return g_foregroundQuery() == pid;
}

ForegroundProcessQuery SetForegroundProcessQuery(ForegroundProcessQuery query) {
  ForegroundProcessQuery previous = g_foregroundQuery;
  g_foregroundQuery = query;
  return previous;
}
