/*
 * Runs the self-update's install step for command 25. It reads the update, reinstall and droptemp
 * switches from the parameter record, then either installs the running copy's folder into the
 * target folder or removes a finished download's leftovers. The view reports every outcome to the
 * page, and Run never fails the command.
 */
#include "launcher/flow/launcherupdate/install/launcher_update_functor.h"

#include <limits.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "basic/path_util.h"
#include "basic/str_proc.h"
#include "launcher/flow/launcherupdate/install/launcher_install.h"
#include "launcher/params/app_params.h"
#include "launcher/params/drop_temp_folder.h"
#include "launcher/params/string_table.h"

namespace {

constexpr uint32_t kLauncherTorrentId = 170;

// The running copy's folder, taken as the process's current folder; empty when getcwd fails, for
// example on a path longer than PATH_MAX.
std::string CurrentFolder() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof(buffer)) ? buffer : "";
}

}  // namespace

LauncherUpdateFunctor::LauncherUpdateFunctor(Strong<ILauncherUpdateView> view)
    : view_(std::move(view)) {
  if (AppParams* params = GetAppParams()) targetFolder_ = params->targetDir;
}

bool LauncherUpdateFunctor::Run(const wchar_t* arg) {
  AppParams* params = GetAppParams();
  bool update = params && params->update;
  bool reinstall = params && params->reinstall;
  // With neither switch this is not an install run, so at most the clean-up happens before the
  // page hears that no update is needed.
  if (!update && !reinstall) {
    if (params && params->droptemp) {
      view_->OnDeleteTempDir();
      DropTemp();
    }
    view_->OnNoNeedUpdate();
    return true;
  }
  view_->OnNeedUpdate();
  InstallSelf(reinstall);
  return true;
}

void LauncherUpdateFunctor::DropTemp() {
  AppParams* params = GetAppParams();
  if (!params) return;
  DeleteDropTempFolder(StrProc::NarrowStd(params->gameRoot), StrProc::NarrowStd(targetFolder_));
  // The patches folder holds the torrent file and a folder named after it without its last
  // extension: "Launcher.torrent" gives "Launcher".
  nstl::wstring torrent = LoadResString(kLauncherTorrentId);
  nstl::wstring folder = torrent;
  size_t dot = folder.rfind(L'.');
  if (dot != nstl::wstring::npos) folder.resize(dot);
  // Both parts must be non-empty, so the tree deleted is a named folder below the patches folder.
  if (params->patchesDir.empty() || folder.empty()) return;
  // The empty `keep` spares nothing but protected folders.
  LauncherInstall::DeleteTree(
      StrProc::NarrowStd(PathUtil::JoinWithSlashes(params->patchesDir, folder)), "");
  unlink(StrProc::NarrowStd(PathUtil::JoinWithSlashes(params->patchesDir, torrent)).c_str());
}

void LauncherUpdateFunctor::InstallSelf(bool reinstall) {
  std::vector<std::string> locked;
  LauncherInstall::InstallResult result = LauncherInstall::Install(
      CurrentFolder(), StrProc::NarrowStd(targetFolder_), reinstall, &locked);
  switch (result) {
    case LauncherInstall::kInstalled:
      view_->OnUpdated();
      break;
    case LauncherInstall::kLockedFiles: {
      // The locked paths are widened for the page, one argument each.
      nstl::vector<nstl::wstring> paths;
      for (const std::string& path : locked) paths.push_back(StrProc::WideFromStd(path));
      view_->OnLockedFiles(paths);
      break;
    }
    // Any other result, kNotInstalled included, reaches the page as "not updated".
    default:
      view_->OnNotUpdated();
      break;
  }
}
