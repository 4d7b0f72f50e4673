// Stand-in for the launch plug-in "kolvlaunchapi.so", for tests and the demo. It checks that
// the launcher set the game id, the user id and the callback, then has the launcher start the
// game through that callback, as the real plug-in does; it never starts a process itself.
// KOLVLAUNCHAPI_FAIL makes one step fail, for the launcher's failure paths:
//   installer | launcher   the factory gives no object
//   gameid | userid | callback   SetParam refuses that parameter
//   launch                 Launch fails with the last error code 1234, without calling back

#include <stdint.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "kolvlauncherplugin/kolv_launch_api.h"

namespace {

bool FailsAt(const char* step) {
  const char* value = std::getenv("KOLVLAUNCHAPI_FAIL");
  return value && std::strcmp(value, step) == 0;
}

bool Accepts(int32_t id) {
  switch (id) {
    case kKolvParamGameId:
      return !FailsAt("gameid");
    case kKolvParamUserId:
      return !FailsAt("userid");
    case kKolvParamLaunchCallback:
      return !FailsAt("callback");
    default:
      return false;
  }
}

struct Installer {
  KolvInstaller api;  // first, so the launcher's pointer is ours
  bool haveGameId = false;
  bool installed = false;
};

struct Launcher {
  KolvLauncher api;
  bool haveGameId = false;
  const wchar_t* userId = nullptr;
  KolvLaunchCallbackFn callback = nullptr;
  void* context = nullptr;
  uintptr_t lastError = 0;
};

Installer* Self(KolvInstaller* api) { return reinterpret_cast<Installer*>(api); }
Launcher* Self(KolvLauncher* api) { return reinterpret_cast<Launcher*>(api); }

void ReleaseInstaller(KolvInstaller* api) { delete Self(api); }

bool SetInstallerParam(KolvInstaller* api, int32_t id, const KolvParamValue* value) {
  if (!value || id != kKolvParamGameId || !Accepts(id)) return false;
  Self(api)->haveGameId = true;
  return true;
}

bool GetInstallerParam(KolvInstaller*, int32_t, KolvParamValue*) { return false; }

bool IsInstalled(KolvInstaller* api, bool* installed) {
  if (!installed || !Self(api)->haveGameId) return false;
  *installed = Self(api)->installed;
  return true;
}

bool InstallGame(KolvInstaller* api) {
  if (!Self(api)->haveGameId) return false;
  Self(api)->installed = true;
  return true;
}

void ReleaseLauncher(KolvLauncher* api) { delete Self(api); }

bool SetLauncherParam(KolvLauncher* api, int32_t id, const KolvParamValue* value) {
  if (!value || !Accepts(id)) return false;
  Launcher* self = Self(api);
  switch (id) {
    case kKolvParamGameId:
      self->haveGameId = true;
      return true;
    case kKolvParamUserId:
      self->userId = reinterpret_cast<const wchar_t*>(value->word0);
      return self->userId != nullptr;
    case kKolvParamLaunchCallback:
      self->context = reinterpret_cast<void*>(value->word0);
      self->callback = reinterpret_cast<KolvLaunchCallbackFn>(value->word1);
      return self->callback != nullptr;
  }
  return false;
}

bool GetLauncherParam(KolvLauncher* api, int32_t id, KolvParamValue* value) {
  if (!value || id != kKolvParamLastErrorCode) return false;
  value->word0 = Self(api)->lastError;
  value->word1 = 0;
  return true;
}

bool LaunchGame(KolvLauncher* api, const wchar_t* executable, const wchar_t* arguments,
                const wchar_t* folder, KolvProcessHandle* processHandle) {
  Launcher* self = Self(api);
  self->lastError = 0;
  if (FailsAt("launch")) {
    self->lastError = 1234;
    return false;
  }
  if (!self->haveGameId || !self->userId || !self->callback || !processHandle) {
    self->lastError = 87;  // a parameter is missing
    return false;
  }
  const int result = self->callback(self->context, executable, arguments, folder, processHandle);
  if (result != 0) {
    self->lastError = uintptr_t(uint32_t(result));
    return false;
  }
  return true;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) KolvInstaller* CreateKolvInstaller(
    int32_t version) {
  if (version != 1 || FailsAt("installer")) return nullptr;
  Installer* self = new (std::nothrow) Installer;
  if (!self) return nullptr;
  self->api = {ReleaseInstaller, SetInstallerParam, GetInstallerParam, IsInstalled, InstallGame};
  return &self->api;
}

extern "C" __attribute__((visibility("default"))) KolvLauncher* CreateKolvLauncher(
    int32_t version) {
  if (version != 1 || FailsAt("launcher")) return nullptr;
  Launcher* self = new (std::nothrow) Launcher;
  if (!self) return nullptr;
  self->api = {ReleaseLauncher, SetLauncherParam, GetLauncherParam, LaunchGame};
  return &self->api;
}
