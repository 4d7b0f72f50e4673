#pragma once
// The install half of the launcher's self-update, run by the downloaded copy from its own
// folder: it finds the files it would replace that are locked, optionally clears the old
// installation, then copies "game.version" into "Profiles" and every other file of its folder
// into "bin" below the target folder. Each copy goes to a temporary file beside its target and
// is renamed over it, so a target is either the old file or the whole new one.

#include <string>
#include <vector>

namespace LauncherInstall {

enum InstallResult : int {
  kInstalled = 0,
  kNotInstalled = 1,
  kLockedFiles = 2,
};

// A folder the player owns: its last component contains "personal", or it contains "mods"
// and the one before contains "data" (letters compared in lower case). Such a folder is never
// deleted nor searched.
bool IsProtectedFolder(const std::string& path);

// Makes the file writable for its owner, then tries it for writing. A file that cannot be
// opened for writing, or on which another holds a lock, is appended to `locked`: false.
bool IsWritable(const std::string& path, std::vector<std::string>* locked);

// Deletes everything in `folder` and the folder itself, keeping protected folders and the
// folder `keep` (the one the running copy works from) with their contents. Links are removed,
// never followed. After the first failure nothing more is deleted; the answer is false then.
bool DeleteTree(const std::string& folder, const std::string& keep);

// Tests every file below `folder` (protected folders and `keep` left out) with IsWritable;
// false when any was locked. Every file is examined.
bool FindLocked(const std::string& folder, const std::string& keep,
                std::vector<std::string>* locked);

// Copies `from` to `to` through a temporary file in the folder of `to`. With `modeAsItIs` the
// copy has the run bits of `from`; otherwise a program (a file with a run bit, a name ending
// in ".exe", or an ELF or "#!" start) gets its run bits.
bool CopyReplacing(const std::string& from, const std::string& to, bool modeAsItIs = false);

// The install from `source` (the running copy's folder) into `target` (the game root).
// `reinstall` clears the old installation first. `locked` receives the locked paths. When the
// launcher's torrent (string 170) lies beside `source`, as the download left it, each file
// gets the run bits the torrent marks and is copied with them: a file not marked runs no more.
InstallResult Install(const std::string& source, const std::string& target, bool reinstall,
                      std::vector<std::string>* locked);

}  // namespace LauncherInstall
