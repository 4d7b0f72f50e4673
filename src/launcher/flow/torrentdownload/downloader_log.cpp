/*
 * Appends one line per call, stamped with the UTC time, to the downloader log while logging is
 * enabled. The file is opened and closed on each call, at the set path or at a default name
 * relative to the working folder.
 */
#include "launcher/flow/torrentdownload/downloader_log.h"

#include <cstdio>
#include <ctime>

#include "basic/settings.h"

namespace TorrentsBased {

namespace {

nstl::string& LogPath() {
  static nstl::string path;
  return path;
}

}  // namespace

void WriteDownloaderLog(const char* text) {
  if (!Settings::logEnabled.Get()) return;
  const char* path = LogPath().empty() ? "launcher-downloader.log" : LogPath().c_str();
  FILE* file = fopen(path, "a+");
  if (!file) return;
  time_t now = time(nullptr);
  struct tm utc = {};
  gmtime_r(&now, &utc);
  // Each time field is padded with spaces, not zeros, to two characters, and a null text writes an
  // empty message.
  fprintf(file, "[%2i:%2i:%2i] %s\n", utc.tm_hour, utc.tm_min, utc.tm_sec, text ? text : "");
  fclose(file);
}

void SetDownloaderLogPath(const nstl::string& path) { LogPath() = path; }

}  // namespace TorrentsBased
