#pragma once
// The binary contract between the launcher and the launch plug-in "kolvlaunchapi.so". Both
// sides compile against this header; nothing else is shared. The plug-in's objects are records
// of function pointers, each taking the object itself first, which a plug-in may extend with
// its own state after the record. The plug-in never starts the game itself: it calls the
// launcher's callback (parameter LaunchCallback), which creates the process.

#include <stdint.h>
#include <wchar.h>

extern "C" {

// A process as the launcher and the plug-in pass it: the child's process id, or
// kKolvNoProcess.
typedef intptr_t KolvProcessHandle;
constexpr KolvProcessHandle kKolvNoProcess = -1;

// A parameter value: two words. They are pointer-sized, so that the user id's text and the
// callback's address fit on a 64-bit system.
struct KolvParamValue {
  uintptr_t word0;
  uintptr_t word1;
};

enum KolvParamId : int32_t {
  kKolvParamGameId = 1,          // word0: the game id; word1: 0
  kKolvParamUserId = 2,          // word0: const wchar_t* user id text; word1: 0
  kKolvParamLaunchCallback = 3,  // word0: context handed back to the callback; word1: callback
  kKolvParamLastErrorCode = 6,   // read back: word0
};

// The launcher's side: creates the process for `executable` (zero-terminated wide texts; the
// arguments are blank-separated words) in `folder` and fills `processHandle`. 0 on success,
// otherwise an errno value with `processHandle` set to kKolvNoProcess.
typedef int (*KolvLaunchCallbackFn)(void* context, const wchar_t* executable,
                                    const wchar_t* arguments, const wchar_t* folder,
                                    KolvProcessHandle* processHandle);

struct KolvInstaller {
  void (*Release)(KolvInstaller* self);
  bool (*SetParam)(KolvInstaller* self, int32_t id, const KolvParamValue* value);
  bool (*GetParam)(KolvInstaller* self, int32_t id, KolvParamValue* value);
  bool (*IsInstalled)(KolvInstaller* self, bool* installed);
  bool (*Install)(KolvInstaller* self);
};

struct KolvLauncher {
  void (*Release)(KolvLauncher* self);
  bool (*SetParam)(KolvLauncher* self, int32_t id, const KolvParamValue* value);
  bool (*GetParam)(KolvLauncher* self, int32_t id, KolvParamValue* value);
  bool (*Launch)(KolvLauncher* self, const wchar_t* executable, const wchar_t* arguments,
                 const wchar_t* folder, KolvProcessHandle* processHandle);
};

// The plug-in's exports; `version` is 1. Null when the object cannot be made.
typedef KolvInstaller* (*CreateKolvInstallerFn)(int32_t version);
typedef KolvLauncher* (*CreateKolvLauncherFn)(int32_t version);
#define KOLV_CREATE_INSTALLER_NAME "CreateKolvInstaller"
#define KOLV_CREATE_LAUNCHER_NAME "CreateKolvLauncher"

}  // extern "C"
