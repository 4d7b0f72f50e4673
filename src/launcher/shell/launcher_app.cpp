/*
 * Runs one launcher start from toolkit to exit code. Run parses the command line into an
 * AppParams, which SetAppParams publishes for the whole run and clears on every return. It may
 * hand the start to the portal client, stops unless the working folder is "bin", and waits for a
 * launcher that started it. It then takes the instance lock: a start without the lock tells the
 * running launcher to come forward and ends, and the holder mounts the interface, checks the
 * environment, runs the main window and starts the patch program. Every system operation goes
 * through the overridable LauncherSystem.
 */
#include "launcher/shell/launcher_app.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "basic/log_stream.h"
#include "basic/path_util.h"
#include "basic/settings.h"
#include "basic/str_proc.h"
#include "launcher/flow/syslv/portal_client.h"
#include "launcher/params/command_line.h"
#include "launcher/params/drop_temp_folder.h"
#include "launcher/params/install_objects.h"
#include "launcher/params/leftover_temp_files.h"
#include "launcher/params/string_table.h"
#include "launcher/shell/embedded_resource.h"
#include "launcher/shell/firewall_dlg.h"
#include "launcher/shell/html_viewer.h"
#include "launcher/shell/launcher_log.h"
#include "launcher/shell/launcher_map_file.h"
#include "launcher/shell/vfs_protocol.h"
#include "nstl/diag.h"
#include "platform/gui.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "platform/runtime_folder.h"

namespace {

// Ids into the string tables: the *Text ones are shown through ShowError (LoadPageString), the two
// names are read with LoadResString.
constexpr uint32_t kFileLockedText = 132;
constexpr uint32_t kCannotWriteText = 143;
constexpr uint32_t kOldEngineText = 148;
constexpr uint32_t kNetworkDriveText = 149;
constexpr uint32_t kPageFailedText = 151;
constexpr uint32_t kHashInPathText = 159;
constexpr uint32_t kPatchScriptName = 139;
constexpr uint32_t kPatchProgramName = 140;

// With AcquireInstanceLock: try, pause 500 ms (tries 2 to 1), try, pause 500 ms (tries 1 to 0),
// then false, so a second start gives up after two attempts and about one second.
constexpr uint32_t kInstanceLockPauseMs = 500;
constexpr int kInstanceLockTries = 2;
// Used for both waits in WaitForProcessToEnd, so a parent can hold this start up to 20 s.
constexpr int kParentWaitMs = 10000;

// Empty when getcwd fails; Run then finds no "bin" and ends, and CanWriteFolder("") fails.
std::string CurrentFolder() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof(buffer)) ? buffer : "";
}

// Trailing slashes are ignored: "/g/Bin/" gives "Bin", "bin" gives "bin", and "/" or "" gives "".
std::string LastComponent(const std::string& path) {
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return {};
  size_t begin = path.find_last_of('/', end);
  return path.substr(begin == std::string::npos ? 0 : begin + 1,
                     end - (begin == std::string::npos ? 0 : begin + 1) + 1);
}

// Same device and inode after following links, so two spellings or links of one file match; false
// when either path cannot be stat'ed.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat first, second;
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// The name of the user this process runs as ("uid N" when it has none).
std::string UserName() {
  // A missing entry or one too large for the 4096-byte buffer falls back to the uid form.
  struct passwd entry, *found = nullptr;
  char buffer[4096];
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found &&
      found->pw_name && *found->pw_name)
    return found->pw_name;
  return "uid " + std::to_string(geteuid());
}

// Resolves links and "." or ".." parts for the message; a path that cannot be resolved is shown as
// given.
std::string Canonical(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? resolved : path;
}

// What a start-up says without a message box: one line in "launcher.log" and on standard error.
void Tell(const std::string& text) {
  AppendToLauncherLog(text.c_str());
  std::fprintf(stderr, "Launcher.exe: %s\n", text.c_str());
}

}  // namespace

// ---- the real system ----

void LauncherSystem::StartToolkit() { Platform::InitGui(); }

nstl::wstring LauncherSystem::OwnExecutablePath() { return PathUtil::GetModulePath(); }

bool LauncherSystem::StartPortalClient() {
  // Passes this object's Sleep, so an overriding Sleep also governs the portal client's waits.
  return Portal::StartPortalClientInstead([this](uint32_t ms) { Sleep(ms); });
}

pid_t LauncherSystem::ParentProcessId() { return getppid(); }

std::string LauncherSystem::ProcessImagePath(pid_t pid) {
  char buffer[PATH_MAX];
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  // readlink does not add a terminator, so the length builds the string; a failed read (process
  // gone, no permission) gives "".
  ssize_t length = readlink(link.c_str(), buffer, sizeof(buffer) - 1);
  return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

void LauncherSystem::WaitForProcessToEnd(pid_t pid) {
  // The descriptor becomes readable when the process ends; without one (the call fails or the
  // process is gone) there is nothing to wait on.
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return;
  // The parent may have gone and its id been reused before the descriptor was opened.
  if (getppid() != pid) {
    close(fd);
    return;
  }
  // A signal restarts poll with the full timeout; true only when the descriptor became readable,
  // false on timeout or error.
  auto ended = [fd](int ms) {
    pollfd entry{fd, POLLIN, 0};
    int result;
    do {
      result = poll(&entry, 1, ms);
    } while (result < 0 && errno == EINTR);
    return result > 0;
  };
  if (!ended(kParentWaitMs)) {
    DIAG_WARNF("the launcher that started this one (%d) did not end; killing it", int(pid));
    // Signalling through the descriptor reaches the very process it was opened on, even if its id
    // is reused; the second wait's result is not checked.
    syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
    ended(kParentWaitMs);
  }
  close(fd);
}

std::unique_ptr<IInstanceLock> LauncherSystem::CreateInstanceLock(const std::string& path) {
  return std::make_unique<FileInstanceLock>(path);
}

void LauncherSystem::Sleep(uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

HandOver LauncherSystem::HandOverToRunningInstance(const std::string& path, std::string* cause) {
  return NotifyRunningLauncher(path, cause);
}

bool LauncherSystem::LoadUiArchive(nstl::vector<uint8_t>* bytes) {
  return LoadEmbeddedResource(kUiArchiveResourceId, bytes);
}

bool LauncherSystem::IsOnNetworkDrive(const std::string& path) {
  struct statfs info;
  // A path whose file system cannot be asked is treated as local, so start-up goes on.
  if (statfs(path.c_str(), &info) != 0) return false;
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0x6969UL:      // NFS
    case 0x517BUL:      // SMB
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x73757245UL:  // Coda
    case 0x5346414FUL:  // AFS
    case 0x6B414653UL:  // kAFS
    case 0x564CUL:      // NCP
    case 0x01021997UL:  // 9P
    case 0x00C36400UL:  // Ceph
      return true;
    default:
      return false;
  }
}

bool LauncherSystem::CanWriteFolder(const std::string& path) {
  // A folder needs write and search permission for files to be created and removed in it; access
  // checks with the real user and group ids.
  return access(path.c_str(), W_OK | X_OK) == 0;
}

bool LauncherSystem::WebEngineIsRecentEnough() {
  // 2.38 fails; 2.40, 2.41 or 3.0 pass.
  return webkit_get_major_version() > 2 ||
         (webkit_get_major_version() == 2 && webkit_get_minor_version() >= 40);
}

bool LauncherSystem::EnsureFirewall(AppParams* params) {
  // EnsureFirewallException decides, with a FirewallStepHost standing in for the window, whether
  // start-up may go on.
  std::unique_ptr<Platform::IFirewall> firewall = Platform::CreateFirewall();
  // No firewall, or one that is off: nothing stands between the launcher and its peers.
  if (!firewall || !firewall->IsFirewallEnabled()) return true;
  FirewallStepHost host;
  return EnsureFirewallException(*firewall, *params, host);
}

int LauncherSystem::RunViewer(HTMLViewer& viewer, nstl::wstring* followUp, bool* pageReady) {
  // The follow-up and the ready flag are read after DoModal returns, so they describe the closed
  // window.
  int result = viewer.DoModal();
  *followUp = viewer.GetFollowUpCommandLine();
  *pageReady = viewer.IsPageReady();
  return result;
}

int LauncherSystem::RunMainWindow(AppParams* params, nstl::wstring* followUp, bool* pageReady) {
  HTMLViewer viewer(params);
  return RunViewer(viewer, followUp, pageReady);
}

// ---- start-up ----

int ShowError(uint32_t id, const std::vector<std::string>& details) {
  // Each detail fills the next "%s"; the search resumes after the inserted text, so a detail that
  // itself holds "%s" is not filled again. Extra details are dropped, and marks without one stay
  // as written.
  std::string text = StrProc::NarrowStd(LoadPageString(id));
  size_t from = 0;
  for (const std::string& detail : details) {
    size_t mark = text.find("%s", from);
    if (mark == std::string::npos) break;
    text.replace(mark, 2, detail);
    from = mark + detail.size();
  }
  AppendToLauncherLog(text.c_str());
  return Platform::ShowMessageBox(nullptr, text.c_str(), "Launcher.exe", Platform::kMbIconError);
}

Environment CheckEnvironment(AppParams* params, LauncherSystem& system) {
  std::string exePath = StrProc::NarrowStd(params->exePath);
  // A path beginning with "//" is refused without asking the file system.
  if (exePath.rfind("//", 0) == 0 || system.IsOnNetworkDrive(exePath)) {
    ShowError(kNetworkDriveText);
    return Environment::kRefused;
  }
  // Updates, settings and logs are written into these folders. The launcher never runs as
  // root or asks to: the player is told whose folder it is and what to do.
  std::string folder = CurrentFolder();
  // The working folder is checked before the game root; only the first one that fails is named.
  for (const std::string& needed : {folder, StrProc::NarrowStd(params->gameRoot)}) {
    if (system.CanWriteFolder(needed)) continue;
    ShowError(kCannotWriteText, {Canonical(needed), UserName()});
    return Environment::kCannotWrite;
  }
  if (folder.find('#') != std::string::npos) {
    ShowError(kHashInPathText);
    return Environment::kRefused;
  }
  if (!system.WebEngineIsRecentEnough()) {
    ShowError(kOldEngineText);
    return Environment::kRefused;
  }
  // With "reinstall" the firewall step is skipped entirely.
  if (!params->reinstall && !system.EnsureFirewall(params)) return Environment::kRefused;
  return Environment::kFine;
}

// The script is at patchesDir plus "/" (added when missing) plus the name from the string table.
bool RemoveLeftoverPatchScript(AppParams* params) {
  std::string path = StrProc::NarrowStd(params->patchesDir);
  if (!path.empty() && path.back() != '/') path += '/';
  path += StrProc::NarrowStd(LoadResString(kPatchScriptName));
  struct stat info;
  // lstat finds even a dangling link; remove then deletes the link, not its target. Nothing there
  // is success.
  if (lstat(path.c_str(), &info) != 0) return true;
  if (remove(path.c_str()) == 0) return true;
  DIAG_WARNF("can't remove '%s': %s", path.c_str(), strerror(errno));
  ShowError(kFileLockedText, {path});
  return false;
}

nstl::wstring RunMainDialog(AppParams* params, LauncherSystem& system, int* result) {
  nstl::wstring followUp;
  bool pageReady = false;
  int outcome = system.RunMainWindow(params, &followUp, &pageReady);
  if (result) *result = outcome;
  // -1 means no display, so the message box is also skipped; the follow-up is returned either way.
  if (outcome == -1)
    std::fprintf(stderr, "Launcher.exe: the main window cannot be shown (no display)\n");
  else if (!pageReady)
    ShowError(kPageFailedText);
  return followUp;
}

// No escapes: `a "b c" ""` gives "a", "b c" and "" (a bare quote pair still makes a word because
// it sets inWord); an unclosed quote runs to the end.
std::vector<std::string> SplitCommandLine(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false, quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      inWord = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

bool SpawnSyncVersion(const nstl::wstring& arguments) {
  std::vector<std::string> words = SplitCommandLine(StrProc::NarrowStd(arguments));
  if (words.empty()) return false;
  Platform::ProcessStart start;
  // Relative to the working folder, which Run has required to be "bin"; the null argument means
  // the start is not waited for.
  start.executable = "./" + StrProc::NarrowStd(LoadResString(kPatchProgramName));
  start.arguments = words;
  int error = 0;
  if (Platform::CurrentProcessLauncher().Start(start, nullptr, &error)) return true;
  DIAG_WARNF("can't start '%s': %s", start.executable.c_str(),
             Platform::SystemErrorText(error).c_str());
  return false;
}

LauncherApp::LauncherApp(LauncherSystem* system) : system_(system) {
  // One shared real system for every LauncherApp built without one; it outlives them all.
  static LauncherSystem real;
  if (!system_) system_ = &real;
}

bool LauncherApp::ShouldWaitForParent(AppParams* params, const std::string& parentPath) {
  if (parentPath.empty()) return false;
  // Started by an older launcher to update the folder it runs from.
  if ((params->update || params->reinstall) && !params->targetDir.empty()) {
    std::string target = StrProc::NarrowStd(params->targetDir);
    // Walks the parent's executable path up through each folder: for "/g/bin/Launcher.exe" and
    // target "/g" it compares "/g/bin/Launcher.exe", "/g/bin", then "/g", which matches.
    for (std::string path = parentPath; !path.empty();) {
      if (SameFile(path, target)) return true;
      size_t slash = path.find_last_of('/');
      // Stops after "/" has been compared, or on a relative path with no slash left.
      if (slash == std::string::npos || path == "/") break;
      path = slash == 0 ? "/" : path.substr(0, slash);
    }
  }
  // Started by a launcher of the same name in this folder (a restart).
  std::string parentName = LastComponent(parentPath);
  std::string ownName = LastComponent(StrProc::NarrowStd(params->exePath));
  // Both names are looked up in the current folder, so a parent of the same name elsewhere does
  // not match.
  return !parentName.empty() && !ownName.empty() && SameFile("./" + parentName, "./" + ownName);
}

int LauncherApp::Run(int argc, const char* const* argv) {
  system_->StartToolkit();

  Strong<AppParams> params(new AppParams());
  SetAppParams(params.Get());
  int exitCode = 0;
  std::unique_ptr<IInstanceLock> lock;
  {
    CommandLineParams commandLine(params.Get(), system_->OwnExecutablePath());
    commandLine.ParseCommandLine(argc, argv);

    // Returns before the lock and before the log run is chosen; the held log lines are written at
    // process exit.
    if (Settings::useLudovaneStart.Get() && system_->StartPortalClient()) {
      SetAppParams(nullptr);
      return 0;
    }

    if (!params->update && !params->reinstall) {
      std::string name = LastComponent(CurrentFolder());
      // ASCII lower-casing only, so "Bin" and "BIN" pass; update and reinstall copies run from
      // other folders and skip this test.
      for (char& c : name) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
      if (name != "bin") {
        SetAppParams(nullptr);
        return 0;
      }
    }

    // "Personal" and its "Logs" beside "bin": the settings and every log are written there.
    GetLogFilePath("");

    pid_t parent = system_->ParentProcessId();
    // Ids 0 and 1 are skipped: pid 1 is init, or the adopter after the real parent has ended.
    if (parent > 1 && ShouldWaitForParent(params.Get(), system_->ProcessImagePath(parent)))
      system_->WaitForProcessToEnd(parent);

    // One launcher per game install and user. Without a folder shared with this user's other
    // launchers this one still runs, alone.
    std::string problem;
    // Called only for its problem text; the lock path comes from InstallObjects.
    Platform::UserRuntimeFolder(&problem);
    if (!problem.empty()) {
      DIAG_WARNF(
          "no folder shared with this user's other launchers (%s): a second start of "
          "this game will not find this one",
          problem.c_str());
    }
    lock = system_->CreateInstanceLock(InstallObjects::InstanceLockPath(*params));
    // False only when both TryLock calls return false, which FileInstanceLock does only when
    // another process holds the lock; the exit code stays 0 in every hand-over case.
    if (!AcquireInstanceLock(*lock, kInstanceLockPauseMs, kInstanceLockTries,
                             [this](uint32_t ms) { system_->Sleep(ms); })) {
      // The running launcher still writes its log: this start only adds its lines to it.
      BeginLauncherLogRun(false);
      std::string cause;
      std::string running =
          "the launcher of this game (" + InstallObjects::InstallRoot(*params) + ") is running";
      switch (system_->HandOverToRunningInstance(InstallObjects::LauncherMapFilePath(*params),
                                                 &cause)) {
        case HandOver::kAsked:
          Tell(running + "; its window was asked to come to the front");
          break;
        case HandOver::kNoWindow:
          Tell(running + " and has no window yet; this start ends");
          break;
        case HandOver::kFailed:
          Tell(running + " but cannot be reached (" + cause + "); this start ends");
          break;
      }
    } else {
      // Only now no other instance of ours can be writing in these folders.
      BeginLauncherLogRun(true);
      // Clean-up comes after taking the lock, which keeps it off files another running launcher
      // could be using.
      RemoveLeftoverTempFiles(*params);
      // A copy that installs itself runs from such a folder; every other start may clear them.
      if (!params->update && !params->reinstall) {
        RemoveInterruptedSelfUpdates(StrProc::NarrowStd(params->gameRoot),
                                     params->droptemp ? StrProc::NarrowStd(params->targetDir) : "");
      }
      nstl::vector<uint8_t> archive;
      // A missing archive only warns; the protocol is still registered with what was read.
      if (!system_->LoadUiArchive(&archive) || archive.empty()) DIAG_WARN("can't open resources");
      RegisterVfsProtocol("Resources/", "LauncherResources.pak", archive);

      Environment environment = CheckEnvironment(params.Get(), *system_);
      // kRefused ends with exit code 0; only kCannotWrite gives 1.
      if (environment == Environment::kCannotWrite) exitCode = 1;
      if (environment == Environment::kFine && RemoveLeftoverPatchScript(params.Get())) {
        int result = 0;
        nstl::wstring followUp = RunMainDialog(params.Get(), *system_, &result);
        if (result == -1) exitCode = 1;
        // The key is added only to a non-empty follow-up, so an empty one stays empty and
        // SpawnSyncVersion starts nothing.
        if (!AuthKey().empty() && !followUp.empty()) {
          followUp += L" -authkey ";
          followUp += AuthKey();
        }
        SpawnSyncVersion(followUp);
      }
    }
  }
  // Runs on both branches, including a hand-over start that never registered the protocol; the
  // lock is released before AppParams is unpublished.
  UnregisterVfsProtocol();
  if (lock) lock->Unlock();
  SetAppParams(nullptr);
  return exitCode;
}
