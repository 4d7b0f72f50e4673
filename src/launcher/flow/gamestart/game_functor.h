#pragma once
// The game step's functor: the payment module's self-update, and the game's start through the
// launch plug-in, watched until the game reports through its start word. It also keeps what
// the full-image install hands from one command to the next.

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "basic/refcount.h"
#include "launcher/flow/core/step_timer.h"
#include "launcher/flow/gamestart/game_view.h"
#include "launcher/flow/main/game_state.h"
#include "launcher/transfer/documents/rip.h"
#include "nstl/string.h"

namespace GameStart {

// The game's executable name (string 130) and its start-word object.
constexpr uint32_t kGameExecutableId = 130;
// Whether the start is direct (not watched): string 136 other than "false".
constexpr uint32_t kDirectStartId = 136;
constexpr uint32_t kWatchPeriodMs = 500;
// Codes for the page.
constexpr int32_t kGameEndedFirst = -1;
constexpr int32_t kNoWatch = -2;
constexpr int32_t kLaunchFailed = -200;

// The folder of the game and of the launch plug-in, without a trailing "/": the launcher's
// own, or the current folder while a debugger is attached. A test may set another; empty
// restores the launcher's.
std::string GameFolder();
void SetGameFolder(const std::string& folder);

// The file the game writes its start word into, "LauncherGameMapFile" of this install in the
// user's runtime folder (InstallObjects::GameMapFilePath); the game finds it in its environment
// variable "LauncherGameMapFile". A test may set another path; empty restores it.
std::string StartWordPath();
void SetStartWordPath(const std::string& path);

// The game id of the portal client's GAMEID text: the decimal number that begins the text after
// its first two characters ("0.35b" gives 35) when the text holds "0." anywhere, 0 when none
// begins there or it does not fit 32 bits; 0 without "0.".
int32_t GameIdFromText(const nstl::wstring& text);

// Sets "ludovane_project_id" from "Version/LudovaneInfo.bin" in "../data/Packs/Version.pak"
// unless it is already non-zero; a missing archive or entry leaves it alone.
void ReadLudovaneInfo();

}  // namespace GameStart

class GameFunctor final : public IGameFunctor {
 public:
  // Loads the launch plug-in (unless another game step holds it already) and has it install
  // the game; a failure is only printed. The plug-in is unloaded with the last step holding it.
  GameFunctor(Strong<IGameView> view, int32_t gameId);

  bool RunAutoUpdate() override;
  void MarkLauncherUpdate() override { launcherUpdateRequested_ = true; }
  bool RequestEpayCheck() override;
  // True when the game was started (a watched start has only begun); false, with
  // "Game.OnStartError", when it could not be, and false without effect while a watched start
  // still waits for the game's report.
  bool Start(const nstl::wstring& login, const nstl::wstring& password,
             const nstl::wstring& authKey) override;

  bool LauncherUpdateRequested() const { return launcherUpdateRequested_; }
  int32_t GameId() const { return gameId_; }
  // A watched start waits for the game's report.
  bool IsWatching() const { return gameProcess_ != -1; }

  // The full-image install: the files to move, and the folder the download put them in.
  Strong<Rip>& FullInstallList() { return fullInstallList_; }
  nstl::wstring& FullDownloadFolder() { return fullDownloadFolder_; }

 private:
  ~GameFunctor() override;

  // 0, kNoWatch or kLaunchFailed.
  int32_t StartGame(bool direct, const nstl::wstring& login, const nstl::wstring& password,
                    const nstl::wstring& authKey);
  bool OnWatchTick(int64_t elapsedMs);
  void EndWatch(int32_t code, bool gameEnded);

  Strong<IGameView> view_;
  bool holdsPlugin_ = false;  // counted among the plug-in's holders
  bool launcherUpdateRequested_ = false;
  int32_t gameId_;
  StepTimer watchTimer_;
  pid_t gameProcess_ = -1;
  std::string startWord_;  // the watched start's
  Strong<Rip> fullInstallList_;
  nstl::wstring fullDownloadFolder_;
};

// Null without a view; the game id comes from the portal client's manifest.
Strong<GameFunctor> CreateGameFunctor(Strong<IGameView> view);
