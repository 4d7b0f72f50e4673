#pragma once
// The objects that keep one launcher per game install and user, and let it meet the game it
// starts: the instance lock "Global\Launcher", the hand-over pipe "LauncherMapFile" and the
// game's start word "LauncherGameMapFile". Each lives in the user's runtime folder
// (platform/runtime_folder.h) under its name and a short digest of the canonical game root, so
// the launchers of two game installs never meet, and another user's never either. Each path is
// empty when the user has no runtime folder at all.

#include <string>

#include "launcher/params/app_params.h"

namespace InstallObjects {

// The game install this launcher works on, links resolved: the target folder of "update" or
// "reinstall" (this launcher runs from a temporary copy then), else the game root. A folder
// that cannot be resolved is taken as it is, made absolute against the working folder.
std::string InstallRoot(const AppParams& params);

// Twelve hexadecimal digits standing for `canonicalRoot`.
std::string Digest(const std::string& canonicalRoot);

// "Global_Launcher-<digest>.lock".
std::string InstanceLockPath(const AppParams& params);
// "LauncherMapFile-<digest>".
std::string LauncherMapFilePath(const AppParams& params);
// "LauncherGameMapFile-<digest>".
std::string GameMapFilePath(const AppParams& params);

}  // namespace InstallObjects
