#pragma once
// The launcher's side of the launch plug-in "kolvlaunchapi.so": loading it from the launcher's
// folder, creating its installer and launcher objects, setting their parameters and asking for
// a launch, and the callback through which the plug-in has the launcher create the game
// process. User-interface thread only; the plug-in calls back from inside Launch.

#include <stdint.h>

#include <string>
#include <vector>

#include "kolvlauncherplugin/kolv_launch_api.h"
#include "nstl/string.h"

namespace Kolv {

class CKolvLauncherPlugin {
 public:
  static constexpr const char* kLibraryName = "kolvlaunchapi.so";

  // The process-wide instance; it loads nothing by itself.
  static CKolvLauncherPlugin& Instance();

  // Loads the plug-in from the launcher's own folder.
  bool Load();
  // Loads "<folder>/kolvlaunchapi.so"; `folder` must be absolute, so the library search path
  // never picks another library. A plug-in still loaded is unloaded first. A missing library
  // or missing factories print "Object is not initialized"; false also when a factory gives
  // no object.
  bool LoadFrom(const std::string& folder);

  // Tells the installer the game id and installs unless it reports the game installed.
  bool Install(int32_t gameId);

  // Asks the plug-in to start `executable` with `arguments` (blank-separated words) in
  // `folder`; `environment` ("NAME=value" entries, such as the player's credentials) is laid
  // over the launcher's environment for this start only. On success `processHandle` holds the
  // game's process id; on failure it is kKolvNoProcess. False without a loaded launcher object.
  bool Launch(int32_t gameId, const nstl::wstring& executable, const nstl::wstring& arguments,
              const nstl::wstring& folder, const std::vector<std::string>& environment,
              KolvProcessHandle* processHandle);

  // Releases the objects that exist and closes the library; false when none was loaded, else
  // whether the library closed.
  bool Unload();

 private:
  CKolvLauncherPlugin() = default;
  CKolvLauncherPlugin(const CKolvLauncherPlugin&) = delete;
  CKolvLauncherPlugin& operator=(const CKolvLauncherPlugin&) = delete;

  CreateKolvInstallerFn installerFactory_ = nullptr;
  CreateKolvLauncherFn launcherFactory_ = nullptr;
  KolvInstaller* installer_ = nullptr;
  KolvLauncher* launcher_ = nullptr;
  void* module_ = nullptr;
};

// Creates the process the plug-in asks for (see KolvLaunchCallbackFn). The arguments are split
// at blanks and tabs into the argument vector; the environment is the launcher's, with the
// entries of the Launch in progress laid over it. `context` is not used. -1 for a null
// `processHandle`.
int KolvLaunchCallback(void* context, const wchar_t* executable, const wchar_t* arguments,
                       const wchar_t* folder, KolvProcessHandle* processHandle);

}  // namespace Kolv
