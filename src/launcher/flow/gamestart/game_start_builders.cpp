// The game step's builders: command 70 on the root builds the step; 700, 600, 4001 and 4002
// are its own commands.

#include <filesystem>
#include <system_error>

#include "basic/log_stream.h"
#include "basic/settings.h"
#include "basic/str_proc.h"
#include "basic/tree_delete.h"
#include "launcher/flow/core/flow_flags.h"
#include "launcher/flow/core/state.h"
#include "launcher/flow/gamestart/full_install.h"
#include "launcher/flow/gamestart/game_functor.h"
#include "launcher/flow/gamestart/game_view.h"
#include "launcher/flow/main/game_state.h"
#include "launcher/flow/main/main_state.h"
#include "launcher/flow/main/page_commands.h"
#include "launcher/flow/syslv/portal_client.h"
#include "launcher/params/app_params.h"
#include "launcher/params/command_line.h"
#include "nstl/diag.h"

using namespace GameStart;

namespace {

constexpr wchar_t kCredentialSeparator[] = L"<=>";
constexpr char kMoveLogName[] = "move-ob-full.txt";

GameFunctor* Functor(GameState& site) { return dynamic_cast<GameFunctor*>(site.GetFunctor()); }

// The image's folder below the patches folder; empty without parameters.
std::filesystem::path FullFolder() {
  AppParams* params = GetAppParams();
  if (!params) return {};
  nstl::string folder;
  StrProc::WideToMultiByte(&folder, Portal::JoinFlowPath(params->patchesDir, kFullSubfolder));
  return std::filesystem::path(folder.c_str());
}

void RemoveFullFolder() {
  const std::filesystem::path folder = FullFolder();
  if (folder.empty()) return;
  PathUtil::DeleteTree(folder.string());
}

bool BuildGame(MainState& root, int /*id*/, const wchar_t* /*arg*/) {
  root.SetSlot(MainState::kTopSlot, nullptr);
  Strong<GameView> view(new GameView(root.GetWindow()));
  Strong<GameFunctor> functor = CreateGameFunctor(view);
  if (!functor) return false;
  Strong<GameState> state(new GameState(root.GetWindow(), functor));
  root.SetSlot(MainState::kTopSlot, state.Get());
  return functor->RequestEpayCheck();
}

bool RunGame(GameState& site, int /*id*/, const wchar_t* arg) {
  IGameFunctor* functor = site.GetFunctor();
  if (!functor) return false;
  // Once the full version is confirmed, a full image left from an install is no longer needed.
  if (Settings::fullVersionConfirmed.Get()) {
    RemoveFullFolder();
  }
  const nstl::wstring text = arg ? nstl::wstring(arg) : nstl::wstring();
  nstl::wstring login;
  nstl::wstring password;
  const size_t split = text.find(kCredentialSeparator);
  if (split != nstl::wstring::npos) {
    login = text.substr(0, split);
    password = text.substr(split + 3);
  }
  return functor->Start(login, password, AuthKey());
}

bool DownloadFullImage(GameState& site, int /*id*/, const wchar_t* /*arg*/) {
  GameFunctor* functor = Functor(site);
  if (!functor) return false;
  functor->FullInstallList() = BuildFullInstallList();
  // The page waits on "Downloading the full game" until a download step answers; without a
  // list to download none would, so the answer is given here.
  if (!functor->FullInstallList()) {
    DIAG_WARN("the installed version file cannot be read: no list of the full game's files");
    if (IMainWindow* window = site.GetWindow()) {
      window->GetScript().CallScript(L"FullCheck.OnFailGameVersion");
    }
    return false;
  }
  if (functor->FullInstallList()->records.empty()) {
    DIAG_WARN(
        "the full game is installed already: the version file marks every file as part "
        "of the minimal install");
    if (IMainWindow* window = site.GetWindow()) window->GetScript().CallScript(L"Game.ExitGame");
    return true;
  }
  // Held across the child's release: the download takes the request's answer from it.
  Strong<IState> request = site.FindState(StateId::kRipRequest);
  site.SetChild(nullptr);
  RipDownloadBuilder build = CurrentRipDownloadBuilder();
  if (!build) return false;
  // The files lie below the torrent's top folder, whatever the torrent file is called.
  nstl::wstring imageFolder;
  const bool started =
      build(site, functor->FullInstallList().Get(), request.Get(), kFullSubfolder, &imageFolder);
  functor->FullDownloadFolder() = imageFolder;
  return started;
}

bool RequestFullImage(GameState& site, int /*id*/, const wchar_t* /*arg*/) {
  *GetFullDownloadFlag() = 1;
  site.SetChild(nullptr);
  RipRequestBuilder build = CurrentRipRequestBuilder();
  return build && build(site);
}

bool InstallFullImage(GameState& site, int /*id*/, const wchar_t* /*arg*/) {
  GameFunctor* functor = Functor(site);
  AppParams* params = GetAppParams();
  if (!functor || !params) return false;
  Strong<Rip> list = functor->FullInstallList();
  if (!list || list->records.empty() || functor->FullDownloadFolder().empty()) return false;
  const nstl::string logPath = GetLogFilePath(kMoveLogName);
  nstl::wstring missing;
  const bool moved = MoveFullInstall(*list, functor->FullDownloadFolder(), params->gameRoot,
                                     std::string(logPath.c_str(), logPath.size()), &missing);
  if (moved) RemoveFullFolder();
  if (IMainWindow* window = site.GetWindow()) {
    if (moved) {
      window->GetScript().CallScript(L"Game.ExitGame");
    } else if (!missing.empty()) {
      // Not a file in use: another try fails the same way.
      PageArgs args;
      args.push_back(L"missing");
      args.push_back(missing);
      window->GetScript().CallScriptArgs(L"Game.FullInstallationFailed", args);
    } else {
      window->GetScript().CallScript(L"Game.FullInstallationFailed");
    }
  }
  return true;
}

const StepBuilders<MainState>::Registration kGame(PageCommand::kGameSetReady, &BuildGame);
const StepBuilders<GameState>::Registration kRun(PageCommand::kGameRun, &RunGame);
const StepBuilders<GameState>::Registration kFullDownload(PageCommand::kRipDownload,
                                                          &DownloadFullImage);
const StepBuilders<GameState>::Registration kFullRequest(PageCommand::kFullDownload,
                                                         &RequestFullImage);
const StepBuilders<GameState>::Registration kFullInstall(PageCommand::kFullDownloaded,
                                                         &InstallFullImage);

}  // namespace
