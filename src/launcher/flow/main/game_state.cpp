#include "launcher/flow/main/game_state.h"

#include "launcher/flow/main/page_commands.h"

using namespace PageCommand;

bool GameState::HandleCommand(int id, const wchar_t* arg) {
  Strong<GameState> self = KeepAlive(this);
  switch (id) {
    case kGameStartEpayAutoupdate:
      return functor_ && functor_->RunAutoUpdate();
    case kNewLauncher:
      // Noted for the game step; the root then replaces this step with the re-download.
      if (functor_) functor_->MarkLauncherUpdate();
      return false;
    default:
      // Whatever step registered itself for the game step (StepBuilders<GameState>).
      return StepBuilders<GameState>::Build(*this, id, arg);
  }
}
