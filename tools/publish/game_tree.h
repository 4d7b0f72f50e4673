#pragma once
// A game tree as the operator hands it over: every regular file below a folder, with the names
// the launcher's formats will carry. Trees that cannot be published correctly are refused with
// the reason: a link that leaves the tree, a name with a blank (the launcher's follow-up
// command line and the patch program split at blanks), a backslash or a control character, a
// file of 4 GiB or more (the version file holds 32-bit sizes), or anything that is not a
// regular file or folder.

#include <cstdint>
#include <string>
#include <vector>

namespace Publish {

struct TreeFile {
  std::string relative;  // '/' separators, no leading '/'
  std::string path;      // on disk
  uint64_t size = 0;
  bool executable = false;
};

struct GameTree {
  std::string root;
  std::vector<TreeFile> files;  // sorted by `relative`
};

// What the launcher owns below a game root and never ships: the player's "Personal" folder,
// the downloads under "Patches" and the version file itself.
bool IsLauncherOwned(const std::string& relative);

// Reads the tree below `root`. With `skipLauncherOwned` the launcher-owned names above are
// left out (a game tree); without, everything is taken (a folder of launcher files).
bool ScanTree(const std::string& root, bool skipLauncherOwned, GameTree* out, std::string* error);

// Whether a name can travel through the version file, the patch and the torrent: not empty,
// at most 1024 bytes, valid UTF-8, without blanks, backslashes and control characters.
bool PublishableName(const std::string& relative, std::string* why);
// The name for a message: control characters, backslashes and (in a name that is not valid
// UTF-8) every byte from 0x80 written as "\xHH".
std::string PrintableName(const std::string& name);

bool ReadFile(const std::string& path, std::string* out);
// Writes through a temporary file in the same folder and a rename, creating missing folders.
bool WriteFileAtomically(const std::string& path, const std::string& bytes, std::string* error);

}  // namespace Publish
