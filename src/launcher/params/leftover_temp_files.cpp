/*
 * Gathers every folder the launcher writes, from the parameters and the registry store's path, and
 * removes its own leftover temporary files from each.
 */
#include "launcher/params/leftover_temp_files.h"

#include <string>

#include "basic/path_util.h"
#include "basic/str_proc.h"
#include "launcher/params/app_params.h"
#include "platform/registry_store.h"

namespace {

nstl::string FolderOf(const nstl::wstring& path) {
  return PathUtil::GetDirectory(StrProc::Narrow(path));
}

nstl::string Below(const nstl::wstring& folder, const char* name) {
  nstl::string path = StrProc::Narrow(folder);
  PathUtil::AppendSeparatorA(&path, '/');
  path.append(name);
  return path;
}

}  // namespace

void RemoveLeftoverTempFiles(const AppParams& params) {
  // Below with an empty name gives the game root with a trailing '/'. The version file's relative
  // name is appended to that, so its folder is found below the root even when the name holds
  // subfolders.
  nstl::string versionFile = Below(params.gameRoot, "");
  versionFile.append(StrProc::Narrow(params.gameVersionFile));
  std::string registry = Platform::RegistryStorePath();
  const nstl::string folders[] = {
      StrProc::Narrow(params.launcherDir),  // the launcher's own files
      Below(params.gameRoot, "bin/"),       // the self-update's target
      PathUtil::GetDirectory(versionFile),  // the version file
      FolderOf(params.personalConfig),      // settings and the server list
      FolderOf(params.launcherConfig),
      StrProc::Narrow(params.patchesDir),     // rip torrents, "patching.cmd"
      Below(params.patchesDir, "Torrents/"),  // patch torrents, resume data
      PathUtil::GetDirectory(nstl::string(registry.c_str())),
  };
  for (const nstl::string& folder : folders) {
    // Entries whose parameter was empty come out empty and are skipped, not cleaned.
    if (!folder.empty()) PathUtil::RemoveOwnTempFiles(folder);
  }
}
