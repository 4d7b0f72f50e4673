#pragma once
// The application object: the whole life of the launcher on the user-interface thread. It
// builds AppParams from the configuration files and the command line, refuses to run from the
// wrong folder, waits for the launcher that started it, keeps to one instance, mounts the
// embedded user interface, checks the environment, removes a left-over patch script, runs the
// main window and starts the patch program that the window asked for.
//
// Every start-up error is a message box with its string-table text, the caption "Launcher.exe"
// and the error icon (standard error without a display); start-up then ends without a window.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "launcher/params/app_params.h"
#include "launcher/shell/instance_lock.h"
#include "launcher/shell/launcher_map_file.h"
#include "nstl/string.h"
#include "nstl/vector.h"

class HTMLViewer;

// What start-up asks of the system and of the window. Every operation has its real form here;
// tests override what would need a display, root, a second process or time.
class LauncherSystem {
 public:
  virtual ~LauncherSystem() = default;

  // Starts the desktop toolkit (when there is a display) so that it never sets the process
  // locale: numbers are always read and written in the "C" form.
  virtual void StartToolkit();
  // The running executable's full path.
  virtual nstl::wstring OwnExecutablePath();
  // Starts the portal client and waits for it; true when it took over (start-up then ends at
  // once); false when it did not, and start-up goes on.
  virtual bool StartPortalClient();

  virtual pid_t ParentProcessId();
  // The executable of process `pid`; empty when unknown.
  virtual std::string ProcessImagePath(pid_t pid);
  // Waits up to 10 s for `pid` to end, then kills it and waits up to 10 s more.
  virtual void WaitForProcessToEnd(pid_t pid);

  // The lock file at `path` (the install's, InstallObjects::InstanceLockPath).
  virtual std::unique_ptr<IInstanceLock> CreateInstanceLock(const std::string& path);
  virtual void Sleep(uint32_t ms);
  // A second start asks the running launcher of the same install, through its hand-over pipe
  // at `path`, to bring its window to the front.
  virtual HandOver HandOverToRunningInstance(const std::string& path, std::string* cause);

  // The embedded user-interface archive; false when it is missing or empty.
  virtual bool LoadUiArchive(nstl::vector<uint8_t>* bytes);

  // On an NFS, SMB/CIFS, AFS, Coda, NCP, 9P or Ceph mount.
  virtual bool IsOnNetworkDrive(const std::string& path);
  // The user the launcher runs as may create and remove files in `path`.
  virtual bool CanWriteFolder(const std::string& path);
  // The web engine is new enough for the page channel (WebKitGTK 2.40).
  virtual bool WebEngineIsRecentEnough();
  // The firewall step: true when start-up may go on.
  virtual bool EnsureFirewall(AppParams* params);

  // Runs the main window modally on "vfs://Launcher/res/launcher.htm". Returns the window's
  // result (-1 when no window could be shown), the follow-up command line in `followUp` and
  // whether the page answered the ready call in `pageReady`.
  virtual int RunMainWindow(AppParams* params, nstl::wstring* followUp, bool* pageReady);

 protected:
  // What every RunMainWindow does with its viewer, whichever kind of viewer it is.
  static int RunViewer(HTMLViewer& viewer, nstl::wstring* followUp, bool* pageReady);
};

class LauncherApp {
 public:
  // `system` (not owned) defaults to the real one.
  explicit LauncherApp(LauncherSystem* system = nullptr);

  // Start-up, the main window and shut-down; returns the process exit code: 0, or 1 when the
  // launcher cannot work in its folders or the main window could not be shown at all.
  int Run(int argc, const char* const* argv);

 private:
  bool ShouldWaitForParent(AppParams* params, const std::string& parentPath);

  LauncherSystem* system_;
};

// The message box of a start-up error: text `id` of the string table with `details` in place of
// its "%s" marks in order, caption "Launcher.exe", the error icon. The text also goes to
// "launcher.log".
int ShowError(uint32_t id, const std::vector<std::string>& details = {});

// What the environment checks found.
enum class Environment { kFine, kRefused, kCannotWrite };

// The environment checks in order: network drive (149), the launcher's folder or the game root
// not writable by the user (143 naming the folder, the user and the fix; the launcher never
// asks to run as root), "#" in the working folder (159), the web engine (148), then the
// firewall (skipped with "reinstall"). Anything but kFine ends start-up.
Environment CheckEnvironment(AppParams* params, LauncherSystem& system);

// Removes a "patching.cmd" left in the patches folder; when that fails, message 132 naming the
// file and false.
bool RemoveLeftoverPatchScript(AppParams* params);

// The main window; message 151 when the page never answered. Returns the follow-up arguments.
nstl::wstring RunMainDialog(AppParams* params, LauncherSystem& system, int* result = nullptr);

// Starts "./SyncVersion.exe" with the words of `arguments` (double quotes group words) in the
// launcher's folder, without waiting. False for no words or a failed start.
bool SpawnSyncVersion(const nstl::wstring& arguments);

// The words of a command line: blanks separate them, double quotes group (and are dropped).
std::vector<std::string> SplitCommandLine(const std::string& text);
