#pragma once
// A downloaded file cut back to the size its torrent gives it. A file left in the download
// folder by an earlier torrent of the same name may be longer than the new one (a patch
// published again, smaller): libtorrent writes the new bytes over its start and keeps the
// rest, and a ZIP whose last record is no longer at the very end of the file cannot be read.

#include <cstdint>
#include <string>

struct SizeCut {
  enum Result {
    kFits,    // not longer than the size, not a regular file, or not there: left as it is
    kCut,     // it was longer and now ends at the size
    kFailed,  // it is longer and could not be cut (`error`)
  };
  Result result = kFits;
  int64_t oldSize = 0;  // the length it had, when it was longer
  int error = 0;        // errno of a failure
  // The failure: a symbolic link stands on the way to the file, or in its place. What it
  // leads to may lie outside the folder, so it is never cut through one.
  bool throughLink = false;
};

// Cuts the file at `relative` (plain names joined by '/') below `folder` to `size` bytes when
// it is longer; never makes it longer. The file is reached below `folder` without following a
// symbolic link.
SizeCut CutToSize(const std::string& folder, const std::string& relative, int64_t size);
