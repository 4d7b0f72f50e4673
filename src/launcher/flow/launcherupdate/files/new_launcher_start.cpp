/*
 * Finds the new launcher inside the download folder and starts it as a separate process. The
 * program's folder is the first subfolder by name. The arguments carry the mode switch, the game
 * root, elevation and the auth key.
 */
#include "launcher/flow/launcherupdate/files/new_launcher_start.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "basic/path_util.h"
#include "basic/str_proc.h"
#include "launcher/flow/launcherupdate/files/launcher_download_files_functor.h"
#include "launcher/params/app_params.h"
#include "launcher/params/command_line.h"
#include "nstl/diag.h"
#include "platform/process.h"

namespace LauncherDownloadFiles {

namespace {

constexpr wchar_t kLauncherName[] = L"Launcher.exe";

// The first real subfolder of `folder` by name; links are not followed. Empty when none.
std::string FirstSubfolder(const std::string& folder) {
  // Names are gathered and the smallest taken, since readdir order is not defined; with "b1" and
  // "a2" the result is "a2".
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (struct dirent* entry = readdir(dir)) {
      if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
      struct stat info;
      std::string path = folder + "/" + entry->d_name;
      if (lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) names.push_back(entry->d_name);
    }
    closedir(dir);
  }
  if (names.empty()) return std::string();
  return *std::min_element(names.begin(), names.end());
}

}  // namespace

bool RunNewLauncher(int mode, const nstl::wstring& torrentPath) {
  // Only modes 1 and 2 map to a switch; 0 from an unparsed argument and any other value start
  // nothing.
  const char* modeSwitch = mode == kUpdate      ? "/update"
                           : mode == kReinstall ? "/reinstall"
                                                : nullptr;
  if (!modeSwitch) return false;
  AppParams* params = GetAppParams();
  nstl::wstring downloadFolder = FolderOf(torrentPath);
  nstl::wstring folder = PathUtil::JoinWithSlashes(
      downloadFolder, StrProc::WideFromStd(FirstSubfolder(StrProc::NarrowStd(downloadFolder))));
  nstl::wstring executable = PathUtil::JoinWithSlashes(folder, kLauncherName);

  Platform::ProcessStart start;
  start.executable = StrProc::NarrowStd(executable);
  start.workingFolder = StrProc::NarrowStd(folder);
  start.arguments.push_back(modeSwitch);
  // FolderOf twice climbs to the parent of the executable's folder: "/g/bin/L.exe" gives "/g".
  // Without parameters an empty argument keeps the position.
  start.arguments.push_back(params ? StrProc::NarrowStd(FolderOf(FolderOf(params->exePath))) : "");
  if (params && params->elevated) start.arguments.push_back("/UAC");
  if (!AuthKey().empty()) {
    start.arguments.push_back("/authkey");
    start.arguments.push_back(StrProc::NarrowStd(AuthKey()));
  }
  // A downloaded program needs its run bits.
  struct stat info;
  // Each read bit is copied to its execute bit, plus the owner's: 0644 becomes 0755, 0600 becomes
  // 0700. A link is left unchanged.
  if (lstat(start.executable.c_str(), &info) == 0 && S_ISREG(info.st_mode))
    chmod(start.executable.c_str(),
          (info.st_mode & 07777) | ((info.st_mode & 0444) >> 2) | S_IXUSR);
  int error = 0;
  if (Platform::CurrentProcessLauncher().Start(start, nullptr, &error)) return true;
  DIAG_WARNF("can't start '%s': %s", start.executable.c_str(),
             Platform::SystemErrorText(error).c_str());
  return false;
}

}  // namespace LauncherDownloadFiles
