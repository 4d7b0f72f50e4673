#pragma once
// The run bits of files that came by torrent. A torrent marks its programs "x"; libtorrent's
// plain disk I/O writes every file without a run bit, so whoever places torrent data gives
// each file the bit its torrent marks, and takes it from every other file.

#include <string>

#include "nstl/string.h"

// Gives the regular file at `path` the run bit wherever it may be read (`runs`), or takes
// every run bit from it. A link at `path` is left alone, never followed. False with errno set
// when the file cannot be had or changed.
bool SetRunBits(const std::string& path, bool runs);

// The same for every file of the torrent file `torrentFile` that lies below `saveFolder` (the
// torrent's paths, top folder first): the bit as the torrent marks each one. Files that are
// not there are skipped. False when the torrent cannot be read; a file that cannot be changed
// is logged and the others are still done.
bool ApplyTorrentRunBits(const nstl::wstring& torrentFile, const nstl::wstring& saveFolder);
