#pragma once
// The one way the launcher deletes a folder with everything in it. A symbolic link, the top
// included, is removed as a link and never followed. Each folder is opened without following
// links and its entries are removed relative to that open folder, so a link swapped in for a
// folder while the walk runs is removed too, never entered: nothing outside the tree is touched.

#include <sys/stat.h>

#include <functional>
#include <string>

namespace PathUtil {

// Asked about each real folder of the tree, the top included, before it is entered: true keeps
// the folder with everything in it (and so the folders above it, which are then not empty).
// `path` is the folder's path as the walk spells it; `info` describes the opened folder.
using KeepFolder = std::function<bool(const std::string& path, const struct stat& info)>;

// Deletes `path` (a file, a link or a folder with everything in it). False after the first
// entry that could not be deleted, when nothing more is tried; a path that does not exist is
// deleted already, and a folder that stays only because it holds kept ones is no failure.
// A path whose last component is empty, "." or ".." is refused.
bool DeleteTree(const std::string& path, const KeepFolder& keep = nullptr);

}  // namespace PathUtil
