#pragma once
// "launcher-downloader.log": the download limit's steps, for an operator who wants to see how
// the limit followed the player's reserve.

#include "nstl/string.h"

namespace TorrentsBased {

// Appends "[%2i:%2i:%2i] text" (the UTC hour, minute and second, each padded with a space, not
// a zero) to "launcher-downloader.log" in the working folder, only
// while the variable "logEnabled" is true. The file is opened for each line and closed after it.
void WriteDownloaderLog(const char* text);
// Tests put the log elsewhere; empty restores the working folder's.
void SetDownloaderLogPath(const nstl::string& path);

}  // namespace TorrentsBased
