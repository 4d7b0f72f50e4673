#pragma once
// The publishing steps, each from real trees to files on disk. Every step answers false with
// the reason in `error` and writes nothing it could not finish (files go through a temporary
// file and a rename).

#include <string>
#include <vector>

#include "publish/game_tree.h"

namespace Publish {

// A version text the launcher compares: decimal parts separated by dots, at most 64 bytes.
bool ValidVersion(const std::string& version);
// -1, 0 or 1 as the launcher compares versions (missing parts count 0).
int CompareVersions(const std::string& a, const std::string& b);

// The signed format-5 version file listing every file of the tree.
bool MakeVersionFile(const GameTree& tree, const std::string& version,
                     const std::string& privateKeyDer, std::string* out, std::string* error);

// A patch in the stand-in patch program's format: a ZIP of every file that is new or changed
// from `from` to `to`, under its root-relative name. A file that `to` no longer has is refused:
// the format cannot remove files.
bool MakePatch(const GameTree& from, const GameTree& to, std::string* out, size_t* changed,
               std::string* error);

// A multi-file torrent of every file below `folder`, named after the folder (so its files are
// "<name>/<path>"), made with libtorrent's torrent maker, v1 only, with `webSeed` as its web
// seed: a client fetches "<webSeed><name>/<path>" from it.
bool MakeTorrent(const std::string& folder, const std::string& webSeed, std::string* out,
                 std::string* error);

// Replaces `to` with a copy of the tree's files (executable bits kept).
bool CopyTree(const GameTree& tree, const std::string& to, std::string* error);

struct ServerPlan {
  std::string outFolder;
  std::string webSeed;  // "http://host[:port]/path/", ends with '/'
  std::string privateKeyDer;
  std::vector<std::pair<std::string, std::string>> versions;  // version, tree; rising
  std::string launcherFolder;  // holds Launcher.exe
  std::string syncVersion;     // the patch program that goes with every patch
  std::string launcherVersion;
  std::string prepatchVersion;
};

// Everything an update server serves for a chain of versions: one patch folder and torrent per
// step, the full image of the newest tree with its version file, the launcher's torrent, and
// "CurrentVersion.xdb" and "PatchesHistory.xdb" written last, so a server that is published
// into while it serves announces nothing that is not there yet.
bool PublishServer(const ServerPlan& plan, std::string* error);

}  // namespace Publish
