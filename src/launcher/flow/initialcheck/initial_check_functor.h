#pragma once
// The first step of a version update. A repair that began and did not end (RepairMark) is told
// to the page as a game that needs every file checked, and nothing else happens. An update that
// the patch program did not install (PatchHandover) is told the same way, once. Otherwise a
// patch set left in "patching.cmd" by this run is checked against the update server: when it
// still leads from the installed version, the window ends and the patch program applies it; in
// every other case the document goes and the page goes on with the update.

#include <cstdint>

#include "basic/refcount.h"
#include "gamebase/game_version.h"
#include "launcher/flow/core/step_timer.h"
#include "launcher/flow/initialcheck/initial_check_view.h"
#include "launcher/flow/initialcheck/pending_patch_check.h"
#include "launcher/params/app_params.h"
#include "nstl/string.h"

class IInitialCheckFunctor : public RefCounter {
 public:
  virtual bool Run() = 0;

 protected:
  ~IInitialCheckFunctor() override = default;
};

class InitialCheckFunctor final : public IInitialCheckFunctor {
 public:
  // The patch command file is the patches folder joined with "patching.cmd" (string 139).
  InitialCheckFunctor(Strong<InitialCheckView> view, Strong<AppParams> params,
                      Strong<Game::IGameVersion> game);

  // Always true: after an unfinished repair the page hears "InitialCheck.OnNeedRepair" with
  // "repair"; with a pending set being checked "InitialCheck.OnCheckRequest", and the answer
  // follows from the timer; otherwise "InitialCheck.OnReadyToUpdate" at once.
  bool Run() override;

  const nstl::wstring& CommandFile() const { return commandFile_; }

 protected:
  ~InitialCheckFunctor() override;

 private:
  // A patch set handed to the patch program that left the game at its version: the page hears
  // "InitialCheck.OnInstallFailed" with the version and the program's reason, and the check
  // ends there. False in every other case.
  bool TellsUninstalledUpdate();
  bool StartCheck();
  bool OnTimer(int64_t elapsedMs);
  bool OnApply();
  bool OnNo();
  bool OnNoWithCode(int32_t code);
  void Unsubscribe();

  Strong<InitialCheckView> view_;
  Strong<AppParams> params_;
  nstl::wstring commandFile_;
  Strong<InitialCheck::IPendingPatchCheck> client_;
  Strong<Game::IGameVersion> game_;
  StepTimer timer_;
};
