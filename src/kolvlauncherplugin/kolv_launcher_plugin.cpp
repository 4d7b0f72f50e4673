/*
 * Loads the launch plug-in library, creates its installer and launcher objects through the
 * exported factories, and drives them through the API's function-pointer records. Launch sets the
 * game id, a user id and the address of KolvLaunchCallback, then calls the plug-in's Launch. The
 * plug-in calls KolvLaunchCallback from inside that call, and the callback starts the process
 * through the platform launcher. The environment for that start travels through
 * g_launchEnvironment, which LaunchEnvironmentScope sets only for the span of the plug-in's
 * Launch. Unload releases the objects and closes the library, and LoadFrom unloads first when a
 * library is already loaded.
 */
#include "kolvlauncherplugin/kolv_launcher_plugin.h"

#include <dlfcn.h>
#include <errno.h>
#include <wchar.h>

#include "basic/str_proc.h"
#include "nstl/diag.h"
#include "platform/process.h"

namespace Kolv {
namespace {

// Prefixes that name the step in each diagnostic.
const char kLoad[] = "Kolv::CKolvLauncherPlugin::Load";
const char kInstall[] = "Kolv::CKolvLauncherPlugin::Install";
const char kLaunch[] = "Kolv::CKolvLauncherPlugin::Launch";
const char kCallback[] = "Kolv::KolvLaunchCallback";

// The command line the plug-in's request stands for (quoted path, blank, arguments) must fit
// this many characters with its terminator, as the game's own command line does.
constexpr size_t kCommandLineCapacity = 32769;

// Its address goes into word0 of the UserId parameter; static storage keeps the text alive for as
// long as the plug-in may read it.
const wchar_t kUserId[] = L"1";

// The entries for the game's environment while a Launch is in progress; null otherwise, so a
// process the plug-in asks for at any other time never gets the player's credentials.
const std::vector<std::string>* g_launchEnvironment = nullptr;

// Sets g_launchEnvironment for its own lifetime and clears it on every way out of the enclosing
// block.
class LaunchEnvironmentScope {
 public:
  explicit LaunchEnvironmentScope(const std::vector<std::string>* entries) {
    g_launchEnvironment = entries;
  }
  ~LaunchEnvironmentScope() { g_launchEnvironment = nullptr; }
  LaunchEnvironmentScope(const LaunchEnvironmentScope&) = delete;
  LaunchEnvironmentScope& operator=(const LaunchEnvironmentScope&) = delete;
};

// Words separated by blanks and tabs, as the game's runtime would split its command line.
std::vector<std::string> SplitArguments(const std::string& text) {
  // Quotes carry no meaning here: the text ` a  "b c"` gives the three words a, "b and c".
  std::vector<std::string> words;
  size_t at = 0;
  while (at < text.size()) {
    const size_t begin = text.find_first_not_of(" \t", at);
    if (begin == std::string::npos) break;
    size_t end = text.find_first_of(" \t", begin);
    if (end == std::string::npos) end = text.size();
    words.push_back(text.substr(begin, end - begin));
    at = end;
  }
  return words;
}

KolvParamValue Value(uintptr_t word0, uintptr_t word1) { return KolvParamValue{word0, word1}; }

}  // namespace

CKolvLauncherPlugin& CKolvLauncherPlugin::Instance() {
  static CKolvLauncherPlugin instance;
  return instance;
}

bool CKolvLauncherPlugin::Load() { return LoadFrom(Platform::ExecutableFolder()); }

bool CKolvLauncherPlugin::LoadFrom(const std::string& folder) {
  // A second load releases the first load's objects and closes its library before anything else.
  if (module_) Unload();
  // Empty is refused here too, before folder.back() below would read from an empty string.
  if (folder.empty() || folder[0] != '/') {
    DIAG_WARNF("%s: Object is not initialized", kLoad);
    DIAG_WARNF("%s: not an absolute folder: \"%s\"", kLoad, folder.c_str());
    return false;
  }
  const std::string path = folder + (folder.back() == '/' ? "" : "/") + kLibraryName;
  // Clears any earlier error, so the dlerror() after a failure reports this load and not a stale
  // one.
  dlerror();
  module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module_) {
    // Looked up only when the library opened; a missing symbol leaves its factory null.
    installerFactory_ =
        reinterpret_cast<CreateKolvInstallerFn>(dlsym(module_, KOLV_CREATE_INSTALLER_NAME));
    launcherFactory_ =
        reinterpret_cast<CreateKolvLauncherFn>(dlsym(module_, KOLV_CREATE_LAUNCHER_NAME));
  }
  if (!module_ || !installerFactory_ || !launcherFactory_) {
    // Can be null, hence the check before printing it.
    const char* reason = dlerror();
    DIAG_WARNF("%s: Object is not initialized", kLoad);
    if (reason) DIAG_WARNF("%s: %s", kLoad, reason);
    // Nothing of a half-usable library stays loaded.
    if (module_) dlclose(module_);
    module_ = nullptr;
    installerFactory_ = nullptr;
    launcherFactory_ = nullptr;
    return false;
  }
  // Both objects are requested with API version 1. When a factory fails, the library and any
  // object already made stay loaded, and Install or Launch then return false for the missing
  // object.
  installer_ = installerFactory_(1);
  if (!installer_) {
    DIAG_WARNF("%s: CreateKolvInstaller has failed", kLoad);
    return false;
  }
  launcher_ = launcherFactory_(1);
  if (!launcher_) {
    DIAG_WARNF("%s: CreateKolvLauncher has failed", kLoad);
    return false;
  }
  return true;
}

bool CKolvLauncherPlugin::Install(int32_t gameId) {
  if (!installer_) return false;
  // The id goes in as its 32-bit unsigned pattern: -1 becomes 0xFFFFFFFF in word0, not a
  // sign-extended word.
  const KolvParamValue id = Value(uint32_t(gameId), 0);
  if (!installer_->SetParam(installer_, kKolvParamGameId, &id)) {
    DIAG_WARNF("%s: Can't set GameId", kInstall);
    return false;
  }
  bool installed = false;
  // A failed query counts as not installed, so Install still runs.
  if (installer_->IsInstalled(installer_, &installed) && installed) return true;
  return installer_->Install(installer_);
}

bool CKolvLauncherPlugin::Launch(int32_t gameId, const nstl::wstring& executable,
                                 const nstl::wstring& arguments, const nstl::wstring& folder,
                                 const std::vector<std::string>& environment,
                                 KolvProcessHandle* processHandle) {
  if (!launcher_) return false;
  if (!processHandle) {
    DIAG_WARNF("%s: Invalid \"ProcessHandle\" param", kLaunch);
    return false;
  }
  *processHandle = kKolvNoProcess;
  const KolvParamValue id = Value(uint32_t(gameId), 0);
  if (!launcher_->SetParam(launcher_, kKolvParamGameId, &id)) {
    DIAG_WARNF("%s: Can't set GameId", kLaunch);
    return false;
  }
  const KolvParamValue user = Value(reinterpret_cast<uintptr_t>(kUserId), 0);
  if (!launcher_->SetParam(launcher_, kKolvParamUserId, &user)) {
    DIAG_WARNF("%s: Can't set UserId", kLaunch);
    return false;
  }
  // The context word stays 0 because the callback ignores it and reads the entries from
  // g_launchEnvironment instead.
  const KolvLaunchCallbackFn callback = &KolvLaunchCallback;
  const KolvParamValue call = Value(0, reinterpret_cast<uintptr_t>(callback));
  if (!launcher_->SetParam(launcher_, kKolvParamLaunchCallback, &call)) {
    DIAG_WARNF("%s: Can't set LaunchCallback", kLaunch);
    return false;
  }

  bool launched;
  {
    // The scope ends as soon as the plug-in's Launch returns, so the callback sees the entries
    // only when it is called from inside that Launch.
    LaunchEnvironmentScope scope(&environment);
    launched = launcher_->Launch(launcher_, executable.c_str(), arguments.c_str(), folder.c_str(),
                                 processHandle);
  }
  // A success without a process would have the game start watch nothing.
  if (launched && *processHandle > 0) return true;
  if (launched) {
    DIAG_WARNF("%s: the plug-in reported a launch without a process", kLaunch);
  } else {
    // Only a failed Launch asks for the plug-in's last error, and 0 is treated as nothing to
    // report.
    KolvParamValue lastError = Value(0, 0);
    if (!launcher_->GetParam(launcher_, kKolvParamLastErrorCode, &lastError)) {
      DIAG_WARNF("%s: Can't get LastErrorCode", kLaunch);
    } else if (lastError.word0 != 0) {
      DIAG_WARNF("%s: LastErrorCode = %lu", kLaunch, static_cast<unsigned long>(lastError.word0));
    }
  }
  *processHandle = kKolvNoProcess;
  return false;
}

bool CKolvLauncherPlugin::Unload() {
  // Each object is released through its own function while the library that holds that code is
  // still open.
  if (installer_) installer_->Release(installer_);
  if (launcher_) launcher_->Release(launcher_);
  installer_ = nullptr;
  launcher_ = nullptr;
  installerFactory_ = nullptr;
  launcherFactory_ = nullptr;
  // With no library loaded this returns false, though the object pointers have already been
  // cleared.
  if (!module_) return false;
  // Cleared either way: nothing may call into a library that may be gone.
  void* module = module_;
  module_ = nullptr;
  return dlclose(module) == 0;
}

int KolvLaunchCallback(void* /*context*/, const wchar_t* executable, const wchar_t* arguments,
                       const wchar_t* folder, KolvProcessHandle* processHandle) {
  if (!processHandle) {
    DIAG_WARNF("%s: Invalid \"processHandle\" param", kCallback);
    return -1;
  }
  *processHandle = kKolvNoProcess;
  // A null or empty executable is EINVAL; null arguments and folder are treated as empty texts.
  if (!executable || !*executable) return EINVAL;
  if (!arguments) arguments = L"";
  if (!folder) folder = L"";
  // Bounded scans: the texts come from outside the program.
  const size_t executableLength = wcsnlen(executable, kCommandLineCapacity);
  const size_t argumentsLength = wcsnlen(arguments, kCommandLineCapacity);
  const size_t folderLength = wcsnlen(folder, kCommandLineCapacity);
  // Quotes, blank and terminator around the two texts.
  if (executableLength + argumentsLength + 4 > kCommandLineCapacity ||
      folderLength == kCommandLineCapacity) {
    // With the capacity of 32769, a 100-character executable leaves at most 32665 characters for
    // the arguments (100 + 32665 + 4 = 32769). A folder that reaches the scan limit has no
    // terminator within it.
    DIAG_WARNF("%s: the command line is too long", kCallback);
    return E2BIG;
  }

  Platform::ProcessStart start;
  // Each text is converted with the length found above, so nothing past the bounded scan is read.
  start.executable = StrProc::NarrowStd(nstl::wstring(executable, executableLength));
  start.arguments = SplitArguments(StrProc::NarrowStd(nstl::wstring(arguments, argumentsLength)));
  start.workingFolder = StrProc::NarrowStd(nstl::wstring(folder, folderLength));
  // Outside a Launch the pointer is null, and the child gets no extra entries.
  if (g_launchEnvironment) start.environment = *g_launchEnvironment;
  pid_t pid = 0;
  int error = 0;
  if (!Platform::CurrentProcessLauncher().Start(start, &pid, &error)) {
    DIAG_WARNF("%s: can't start \"%s\": %s", kCallback, start.executable.c_str(),
               Platform::SystemErrorText(error).c_str());
    // A failure that reports no errno still returns nonzero, so the plug-in never reads it as
    // success.
    return error != 0 ? error : EINVAL;
  }
  *processHandle = pid;
  return 0;
}

}  // namespace Kolv
