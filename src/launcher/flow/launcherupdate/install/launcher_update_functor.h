#pragma once
// Command 25: the install half of the self-update when this copy was started with "update" or
// "reinstall", else the clean-up after one ("droptemp") or nothing; the page hears the outcome.

#include "basic/refcount.h"
#include "launcher/flow/core/abstract_functor.h"
#include "launcher/flow/launcherupdate/install/launcher_update_view.h"
#include "nstl/string.h"

class ILauncherUpdateFunctor : public AbstractFunctor::IAbstractFunctor {
 protected:
  ~ILauncherUpdateFunctor() override = default;
};

class LauncherUpdateFunctor final : public ILauncherUpdateFunctor {
 public:
  // Takes the target folder of the command line from the parameter record.
  explicit LauncherUpdateFunctor(Strong<ILauncherUpdateView> view);

  // Works synchronously from the process's current folder (the running copy's own); always
  // true.
  bool Run(const wchar_t* arg) override;

 private:
  ~LauncherUpdateFunctor() override = default;

  // The temporary folder of the download (only inside "Patches/Temp/") and the leftovers of
  // an older download in the patches folder.
  void DropTemp();
  void InstallSelf(bool reinstall);

  Strong<ILauncherUpdateView> view_;
  nstl::wstring targetFolder_;
};
