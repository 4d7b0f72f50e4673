#pragma once
// Files of a torrent that are already on this machine (a game's own files, when its full image
// is downloaded) are copied into the download folder before libtorrent checks it: the check
// takes every piece they hold whole, and only what is missing or damaged is fetched. Copies,
// never links: libtorrent writes the pieces it fetches into the file it finds, and through a
// link that would be the game's own file, perhaps in use by the running game.

#include <cstddef>

#include "nstl/string.h"
#include "nstl/vector.h"

// For each file of the torrent file `torrentFile` that `wanted` names (as ITorrent::SelectFiles
// matches names: letters A-Z in any case, with or without the torrent's top folder): when the
// download folder `saveFolder` has nothing at its place and `sourceRoot` holds a regular file
// of the torrent's size under the path without the top folder (letter case as game paths are
// found), that file is copied there (through a temporary file and a rename, its mode kept).
// When anything was copied, the torrent's resume file ("<torrentFile>.fastresume") goes, so
// that libtorrent checks what is there instead of trusting an older note. Answers the files
// copied; a copy that fails is logged and left to the download.
size_t PlaceLocalCopies(const nstl::wstring& torrentFile, const nstl::wstring& saveFolder,
                        const nstl::vector<nstl::string>& wanted, const nstl::wstring& sourceRoot);
