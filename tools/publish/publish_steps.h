#pragma once
// The publishing steps, each from real trees to files on disk. Every step answers false with
// the reason in `error` and writes nothing it could not finish (files go through a temporary
// file and a rename).

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "publish/game_tree.h"

namespace Publish {

// A version text the launcher compares: decimal parts separated by dots, at most 64 bytes.
bool ValidVersion(const std::string& version);
// -1, 0 or 1 as the launcher compares versions (missing parts count 0).
int CompareVersions(const std::string& a, const std::string& b);

// The files of the minimal install, as path prefixes of the tree: a file ("bin/OBgame.exe") or
// a folder ("data/maps") with everything below it. Empty: every file is part of it.
using MinimalSet = std::vector<std::string>;
bool InMinimalSet(const MinimalSet& minimal, const std::string& relative);
// Refuses a prefix that names no file of the tree: a misspelt one would quietly leave files out
// of the minimal install.
bool CheckMinimalSet(const MinimalSet& minimal, const GameTree& tree, std::string* error);

// The signed format-5 version file listing every file of the tree. Files of the minimal install
// are marked (flags 3), the others are not (flags 1): the launcher's full install takes those.
// Refused, naming the launcher's limit, when the launcher would not read the file: too many
// files, names too long together, or a list that does not fit the launcher's block.
// A file already published at one of the `published` paths stays as it is when it carries the
// same body under a signature that this key verifies: signing again would give other bytes.
bool MakeVersionFile(const GameTree& tree, const std::string& version,
                     const std::string& privateKeyDer, const MinimalSet& minimal, std::string* out,
                     std::string* error, const std::vector<std::string>& published = {});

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

// Brings the server folder to what a plan makes, touching only what changes: a file that
// already holds the bytes (and the run bit) it would get is left as it is, and is counted.
struct ServerWriter {
  bool Write(const std::string& path, const std::string& bytes, std::string* error);
  // A copy of `from` with its run bit.
  bool Copy(const std::string& from, const std::string& to, std::string* error);
  // Removes whatever below `folder` is none of the `relatives` nor a folder leading to one.
  bool KeepOnly(const std::string& folder, const std::set<std::string>& relatives,
                std::string* error);
  // The torrent of `folder`. A torrent file already there stays when it describes the same
  // files with the same web seeds (its info hash and its web seeds are equal).
  bool Torrent(const std::string& folder, const std::string& webSeed, const std::string& path,
               std::string* error);

  size_t written = 0;  // files written anew
  size_t kept = 0;     // files left as they were
  size_t removed = 0;  // files and folders that the plan no longer has
};

struct ServerPlan {
  std::string outFolder;
  std::string webSeed;  // "http://host[:port]/path/", ends with '/'
  std::string privateKeyDer;
  std::vector<std::pair<std::string, std::string>> versions;  // version, tree; rising
  std::string launcherFolder;                                 // holds Launcher.exe
  std::string syncVersion;  // the patch program that goes with every patch
  std::string launcherVersion;
  // The coming version (--prepatch): the newest of `versions`, published with its patch while
  // the one before it stays current. Empty: the newest is current.
  std::string prepatchVersion;
  MinimalSet minimal;
};

// Everything an update server serves for a chain of versions: one patch folder and torrent per
// step, the full image of the current tree with its version file, the launcher's torrent, and
// "CurrentVersion.xdb" and "PatchesHistory.xdb" written last, so a server that is published
// into while it serves announces nothing that is not there yet. Everything is made and checked
// against the launcher's limits before the first file is written: a refused plan leaves the
// server folder as it was.
// Files that would keep their bytes are not written again (ServerWriter): a version file is
// signed anew only when its version, its list of files or the key changed, so publishing a
// new version leaves every patch of the earlier ones byte for byte as it was. `stats`, when
// given, says what was written and what kept.
bool PublishServer(const ServerPlan& plan, std::string* error, ServerWriter* stats = nullptr);

}  // namespace Publish
