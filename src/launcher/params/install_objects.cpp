/*
 * Derives the per-install names of the instance lock and two runtime objects. InstallRoot picks
 * and resolves the game folder, Digest hashes it to twelve hex digits, and NameFor appends them to
 * each base name before the platform turns that into a path. Two launchers share objects only when
 * their resolved roots hash alike, so one folder reached through a link gets the same objects.
 */
#include "launcher/params/install_objects.h"

#include <limits.h>
#include <stdlib.h>

#include <cstdio>

#include "basic/path_util.h"
#include "basic/str_proc.h"
#include "platform/named_lock.h"
#include "platform/runtime_folder.h"

namespace InstallObjects {
namespace {

std::string NameFor(const AppParams& params, const char* name) {
  return std::string(name) + "-" + Digest(InstallRoot(params));
}

}  // namespace

std::string InstallRoot(const AppParams& params) {
  // An "update" or "reinstall" whose target folder is empty still falls back to the game root.
  const nstl::wstring& root = (params.update || params.reinstall) && !params.targetDir.empty()
                                  ? params.targetDir
                                  : params.gameRoot;
  std::string path = StrProc::NarrowStd(root);
  char resolved[PATH_MAX];
  // realpath fails for a folder that does not exist. The path is then only made absolute, so links
  // in it stay unresolved.
  if (!path.empty() && realpath(path.c_str(), resolved)) return resolved;
  return PathUtil::MakeAbsolute(nstl::string(path.c_str())).c_str();
}

std::string Digest(const std::string& canonicalRoot) {
  // FNV-1a: the folder is the user's own, so the digest only has to keep installs apart.
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : canonicalRoot) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  // Sixteen digits and the terminator; only the first twelve are returned, which are the top 48
  // bits of the hash.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return std::string(text, 12);
}

std::string InstanceLockPath(const AppParams& params) {
  return Platform::NamedLockPath(NameFor(params, "Global\\Launcher"));
}

std::string LauncherMapFilePath(const AppParams& params) {
  return Platform::RuntimeObjectPath(NameFor(params, "LauncherMapFile"));
}

std::string GameMapFilePath(const AppParams& params) {
  return Platform::RuntimeObjectPath(NameFor(params, "LauncherGameMapFile"));
}

}  // namespace InstallObjects
