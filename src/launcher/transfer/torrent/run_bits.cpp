/*
 * Sets or clears a file's run bits through one descriptor, and walks a torrent's file list to
 * apply each file's executable flag below the save folder.
 */
#include "launcher/transfer/torrent/run_bits.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "basic/str_proc.h"
#include "gamebase/program_file.h"
#include "launcher/transfer/torrent/torrent_lt.h"
#include "nstl/diag.h"

bool SetRunBits(const std::string& path, bool runs) {
  // O_NOFOLLOW fails on a link; O_NONBLOCK keeps a FIFO from holding the open.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info;
  bool ok = fstat(fd, &info) == 0;
  if (ok && !S_ISREG(info.st_mode)) {
    errno = EINVAL;
    ok = false;
  }
  if (ok) {
    const mode_t mode = info.st_mode & 07777;
    const mode_t wanted = runs ? Game::WithRunBits(mode) : Game::WithoutRunBits(mode);
    // No chmod when the mode already matches.
    ok = wanted == mode || fchmod(fd, wanted) == 0;
  }
  // close may overwrite errno, which callers read after a false result.
  const int error = errno;
  close(fd);
  errno = error;
  return ok;
}

bool ApplyTorrentRunBits(const nstl::wstring& torrentFile, const nstl::wstring& saveFolder) {
  std::shared_ptr<const lt::torrent_info> info = TorrentFile::Load(StrProc::NarrowStd(torrentFile));
  if (!info) return false;
  const std::string save = StrProc::NarrowStd(saveFolder);
  const lt::file_storage& files = info->files();
  for (lt::file_index_t i : files.file_range()) {
    // Pad files are not stored as real files.
    if (files.pad_file_at(i)) continue;
    const std::string path = files.file_path(i, save);
    const bool runs = (files.file_flags(i) & lt::file_storage::flag_executable) != 0;
    // A missing file is skipped silently.
    if (!SetRunBits(path, runs) && errno != ENOENT) {
      DIAG_WARNF("can't set the run bits of '%s': %s", path.c_str(), std::strerror(errno));
    }
  }
  return true;
}
