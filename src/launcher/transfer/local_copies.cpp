/*
 * Copies files a torrent would fetch from a local game folder into its download folder, so that
 * libtorrent's check finds them already there. PlaceLocalCopies reads the torrent's file list,
 * matches each file against the wanted names, and hands a file missing from the download folder
 * whose local source has the same size to CopyFile. CopyFile writes into a temporary file beside
 * the target and renames it into place, so a target only ever appears whole, with CopyBytes and
 * WriteAll moving the bytes.
 */
#include "launcher/transfer/local_copies.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>

#include "basic/path_util.h"
#include "basic/str_proc.h"
#include "gamebase/game_path.h"
#include "launcher/transfer/torrent_lt.h"
#include "nstl/diag.h"

namespace {

constexpr char kCopyPrefix[] = ".repair";

std::string Lower(const std::string& text) {
  return StrProc::ToLower(nstl::string(text.c_str(), text.size())).c_str();
}

// Loops because write may take fewer bytes than asked; EINTR retries, and a zero or failed write
// ends with false.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t put = write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    size -= size_t(put);
  }
  return true;
}

// `size` bytes of `in` into `out`: in the kernel where it can (a shared extent where the file
// system offers one), by reading and writing where it cannot.
bool CopyBytes(int in, int out, uint64_t size) {
  uint64_t done = 0;
  while (done < size) {
    // Null offsets advance both files' own offsets, so the fallback's writes go on where this
    // stopped, while its reads use pread at `done`.
    ssize_t n = copy_file_range(in, nullptr, out, nullptr, size_t(size - done), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += uint64_t(n);
  }
  if (done == size) return true;
  // A file system (or kernel) without it: the plain way, from where it stopped.
  static constexpr size_t kPiece = 1 << 20;
  std::string buffer(kPiece, '\0');
  while (done < size) {
    ssize_t got = pread(in, &buffer[0], kPiece, off_t(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || !WriteAll(out, buffer.data(), size_t(got))) return false;
    done += uint64_t(got);
  }
  return true;
}

bool CopyFile(const std::string& from, const std::string& to, uint64_t size) {
  // O_NOFOLLOW refuses a symbolic link as the source and O_NONBLOCK keeps the open of a FIFO from
  // hanging; fstat then insists on a regular file of the expected size.
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
  if (in < 0) return false;
  struct stat info;
  bool ok = fstat(in, &info) == 0 && S_ISREG(info.st_mode) && uint64_t(info.st_size) == size;
  nstl::string folder = PathUtil::GetDirectory(nstl::string(to.c_str()));
  nstl::string temp;
  if (ok) {
    PathUtil::CreateDirectories(folder);
    temp = PathUtil::GetTempFileName(folder, kCopyPrefix);
    ok = !temp.empty();
  }
  // Without O_CREAT this open fails unless a file of that name already exists.
  int out = ok ? open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY) : -1;
  ok = out >= 0 && CopyBytes(in, out, size) && fchmod(out, info.st_mode & 0777) == 0;
  // A failing close counts as a failed copy, since buffered writes may report their error only
  // there.
  if (out >= 0) ok = close(out) == 0 && ok;
  close(in);
  if (ok) ok = rename(temp.c_str(), to.c_str()) == 0;
  // Any failure after the temporary name was taken removes that file, so no partial copy is left
  // beside the target.
  if (!ok && !temp.empty()) unlink(temp.c_str());
  return ok;
}

}  // namespace

size_t PlaceLocalCopies(const nstl::wstring& torrentFile, const nstl::wstring& saveFolder,
                        const nstl::vector<nstl::string>& wanted, const nstl::wstring& sourceRoot) {
  if (wanted.empty() || sourceRoot.empty()) return 0;
  const std::string torrentPath = StrProc::NarrowStd(torrentFile);
  std::shared_ptr<const lt::torrent_info> info = TorrentFile::Load(torrentPath);
  if (!info) return 0;
  std::set<std::string> names;
  for (const nstl::string& name : wanted) names.insert(Lower(name.c_str()));
  const std::string save = StrProc::NarrowStd(saveFolder);
  nstl::string root = StrProc::Narrow(sourceRoot);
  PathUtil::AppendSeparatorA(&root, '/');
  size_t copied = 0;
  const lt::file_storage& files = info->files();
  for (lt::file_index_t i : files.file_range()) {
    if (files.pad_file_at(i)) continue;
    const std::string path = files.file_path(i);
    // For example "Game/Data/a.pak" gives the relative name "Data/a.pak"; a wanted name matches
    // either form, both lower-cased.
    const size_t cut = path.find('/');
    if (cut == std::string::npos) continue;  // a game file lies below the image's top folder
    const std::string relative = path.substr(cut + 1);
    if (names.count(Lower(path)) == 0 && names.count(Lower(relative)) == 0) continue;
    const std::string to = files.file_path(i, save);
    struct stat there;
    // What is there already (a download cut short) is libtorrent's to check.
    if (lstat(to.c_str(), &there) == 0 || errno != ENOENT) continue;
    // The torrent's names were checked to stay below their folder when it was loaded.
    const nstl::string from = Game::ResolveGamePath(root + relative.c_str());
    struct stat source;
    if (lstat(from.c_str(), &source) != 0 || !S_ISREG(source.st_mode) ||
        uint64_t(source.st_size) != uint64_t(files.file_size(i))) {
      continue;
    }
    if (CopyFile(from.c_str(), to, uint64_t(source.st_size))) {
      ++copied;
    } else {
      // errno is whatever the last failing call inside CopyFile left behind.
      DIAG_WARNF("can't copy the game's '%s' into the download: %s; it is downloaded", from.c_str(),
                 std::strerror(errno));
    }
  }
  if (copied > 0) unlink((torrentPath + ".fastresume").c_str());
  return copied;
}
