#include "launcher/transfer/files/local_copies.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "basic/path_util.h"
#include "basic/str_proc.h"
#include "gamebase/game_path.h"
#include "launcher/transfer/torrent/torrent_lt.h"
#include "nstl/diag.h"
#include "platform/worker_thread.h"

namespace {

constexpr char kCopyPrefix[] = ".repair";
// A copy is written a piece at a time, so that a stop is seen within one piece and the page
// sees the bytes move.
constexpr uint64_t kPieceBytes = 1 << 20;

std::atomic<LocalCopyWatch> g_watch{nullptr};

std::string Lower(const std::string& text) {
  return StrProc::ToLower(nstl::string(text.c_str(), text.size())).c_str();
}

bool WriteAll(int fd, const char* data, size_t size, uint64_t offset) {
  while (size > 0) {
    ssize_t put = pwrite(fd, data, size, off_t(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = EIO;
      return false;
    }
    data += put;
    size -= size_t(put);
    offset += uint64_t(put);
  }
  return true;
}

// One piece of `in` at `offset` into `out` at the same offset: in the kernel where it can (a
// shared extent where the file system offers one), by reading and writing where it cannot.
// The bytes written, 0 on failure (errno says why).
uint64_t CopyPiece(int in, int out, uint64_t offset, uint64_t size, bool* plainWay,
                   std::string* buffer) {
  if (!*plainWay) {
    loff_t from = loff_t(offset);
    loff_t to = loff_t(offset);
    ssize_t n;
    do {
      n = copy_file_range(in, &from, out, &to, size_t(size), 0);
    } while (n < 0 && errno == EINTR);
    if (n > 0) return uint64_t(n);
    // A file system (or kernel) without it: the plain way from here on.
    *plainWay = true;
  }
  if (buffer->empty()) buffer->resize(kPieceBytes);
  ssize_t got;
  do {
    got = pread(in, &(*buffer)[0], size_t(size), off_t(offset));
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    if (got == 0) errno = EIO;  // the file shrank under us
    return 0;
  }
  return WriteAll(out, buffer->data(), size_t(got), offset) ? uint64_t(got) : 0;
}

// `size` bytes of `in` into `out`, a piece at a time; false when a piece fails (errno says
// why) or the run is stopped (errno ECANCELED).
bool CopyBytes(int in, int out, uint64_t size, LocalCopyControl* control) {
  const LocalCopyWatch watch = g_watch.load(std::memory_order_acquire);
  bool plainWay = false;
  std::string buffer;
  uint64_t done = 0;
  while (done < size) {
    if (control && control->Stopped()) {
      errno = ECANCELED;
      break;
    }
    uint64_t n = CopyPiece(in, out, done, std::min(kPieceBytes, size - done), &plainWay, &buffer);
    if (n == 0) break;
    done += n;
    if (control) {
      control->AddPlaced(int64_t(n));
      if (watch) watch(*control);
    }
  }
  if (done == size) return true;
  const int error = errno;
  // What this copy counted is not in the download after all.
  if (control) control->AddPlaced(-int64_t(done));
  errno = error;
  return false;
}

// 0 when `from` is in place at `to`, else the errno value of the failure (ECANCELED when the
// run was stopped). Nothing is left at `to` or beside it unless the whole file is there.
int CopyFile(const std::string& from, const std::string& to, uint64_t size,
             LocalCopyControl* control) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
  if (in < 0) return errno;
  struct stat info;
  int error = 0;
  if (fstat(in, &info) != 0) {
    error = errno;
  } else if (!S_ISREG(info.st_mode) || uint64_t(info.st_size) != size) {
    error = EAGAIN;  // changed since it was looked at
  }
  nstl::string temp;
  if (error == 0) {
    PathUtil::CreateDirectories(PathUtil::GetDirectory(nstl::string(to.c_str())));
    temp = PathUtil::GetTempFileName(PathUtil::GetDirectory(nstl::string(to.c_str())), kCopyPrefix);
    if (temp.empty()) error = errno;
  }
  int out = -1;
  if (error == 0) {
    out = open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    if (out < 0) error = errno;
  }
  if (error == 0 && !CopyBytes(in, out, size, control)) error = errno;
  if (error == 0 && fchmod(out, info.st_mode & 0777) != 0) error = errno;
  if (out >= 0 && close(out) != 0 && error == 0) error = errno;
  close(in);
  if (error == 0 && rename(temp.c_str(), to.c_str()) != 0) error = errno;
  // A copy cut short must never lie where libtorrent would take it for a file of its own.
  if (error != 0 && !temp.empty()) unlink(temp.c_str());
  return error;
}

}  // namespace

size_t PlaceLocalCopies(const nstl::wstring& torrentFile, const nstl::wstring& saveFolder,
                        const nstl::vector<nstl::string>& wanted, const nstl::wstring& sourceRoot,
                        LocalCopyControl* control) {
  if (wanted.empty() || sourceRoot.empty()) return 0;
  const std::string torrentPath = StrProc::NarrowStd(torrentFile);
  std::shared_ptr<const lt::torrent_info> info = TorrentFile::Load(torrentPath);
  if (!info) return 0;
  std::set<std::string> names;
  for (const nstl::string& name : wanted) names.insert(Lower(name.c_str()));
  const lt::file_storage& files = info->files();
  // The torrent's files that are wanted, as ITorrent::SelectFiles matches them.
  std::vector<lt::file_index_t> chosen;
  uint64_t wantedBytes = 0;
  for (lt::file_index_t i : files.file_range()) {
    if (files.pad_file_at(i)) continue;
    const std::string path = Lower(files.file_path(i));
    const size_t cut = path.find('/');
    if (names.count(path) == 0 &&
        (cut == std::string::npos || names.count(path.substr(cut + 1)) == 0)) {
      continue;
    }
    chosen.push_back(i);
    wantedBytes += uint64_t(files.file_size(i));
  }
  if (control) control->SetWanted(wantedBytes);

  const std::string save = StrProc::NarrowStd(saveFolder);
  nstl::string root = StrProc::Narrow(sourceRoot);
  PathUtil::AppendSeparatorA(&root, '/');
  std::set<std::string> cleaned;
  size_t copied = 0;
  for (lt::file_index_t i : chosen) {
    if (control && control->Stopped()) break;
    const std::string path = files.file_path(i);
    const size_t cut = path.find('/');
    if (cut == std::string::npos) continue;  // a game file lies below the image's top folder
    const std::string relative = path.substr(cut + 1);
    const std::string to = files.file_path(i, save);
    // A run killed mid-copy left its temporary copy, as large as the file, beside it.
    const nstl::string folder = PathUtil::GetDirectory(nstl::string(to.c_str()));
    if (cleaned.insert(std::string(folder.c_str(), folder.size())).second) {
      PathUtil::RemoveOwnTempFiles(folder, kCopyPrefix);
    }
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
    const int error = CopyFile(from.c_str(), to, uint64_t(source.st_size), control);
    if (error == 0) {
      ++copied;
    } else if (error != ECANCELED) {
      DIAG_WARNF("can't copy the game's '%s' into the download: %s; it is downloaded", from.c_str(),
                 std::strerror(error));
    }
  }
  if (copied > 0) unlink((torrentPath + ".fastresume").c_str());
  return copied;
}

// ---- LocalCopies ----

LocalCopies::LocalCopies(nstl::wstring torrentFile, nstl::wstring saveFolder,
                         nstl::vector<nstl::string> wanted, nstl::wstring sourceRoot)
    : torrentFile_(std::move(torrentFile)),
      saveFolder_(std::move(saveFolder)),
      wanted_(std::move(wanted)),
      sourceRoot_(std::move(sourceRoot)) {}

LocalCopies::~LocalCopies() {
  control_.Stop();
  if (thread_.joinable()) thread_.join();
}

bool LocalCopies::Start() {
  if (thread_.joinable() || HasEnded()) return false;
  int error = 0;
  if (Platform::StartWorkerThread(
          &thread_, [this] { Run(); }, &error))
    return true;
  DIAG_WARNF("can't copy the game's files into the download: no thread (%s)", std::strerror(error));
  return false;
}

void LocalCopies::Run() {
  const size_t copied =
      PlaceLocalCopies(torrentFile_, saveFolder_, wanted_, sourceRoot_, &control_);
  if (control_.Stopped()) {
    DIAG_WARNF("copying the game's files into the download stopped after %zu file(s)", copied);
  }
  copied_.store(copied, std::memory_order_release);
  ended_.store(true, std::memory_order_release);
}

LocalCopyWatch SetLocalCopyWatch(LocalCopyWatch watch) {
  return g_watch.exchange(watch, std::memory_order_acq_rel);
}
