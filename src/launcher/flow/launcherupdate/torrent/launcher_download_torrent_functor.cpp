/*
 * Fetches the launcher's torrent over HTTP and stores it. Run fixes the file name and announces
 * the start. The client hands over the whole body at OnComplete, which makes a new unique folder
 * below the game root's temporary folder, writes the file there and records its path for the files
 * download. The error callbacks keep only the first outcome while the request runs, and OnResult
 * unsubscribes before telling the page; kNotSaved tells it nothing.
 */
#include "launcher/flow/launcherupdate/torrent/launcher_download_torrent_functor.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "basic/path_util.h"
#include "basic/str_proc.h"
#include "launcher/params/string_table.h"
#include "nstl/diag.h"

namespace LauncherDownloadTorrent {

namespace {

constexpr uint32_t kTempFolderId = 190;
constexpr uint32_t kLauncherTorrentId = 170;

// The whole of `bytes` as a new file `path`; a partial file does not stay.
bool WriteNewFile(const std::string& path, const uint8_t* bytes, size_t size) {
  // O_EXCL and O_NOFOLLOW make the open fail on any existing file or link at that path, so only a
  // file this call created is written.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  bool ok = true;
  while (ok && size > 0) {
    ssize_t written = write(fd, bytes, size);
    // An interrupted write is retried; a zero return counts as failure, so the loop cannot spin.
    if (written < 0 && errno == EINTR) continue;
    ok = written > 0;
    if (ok) {
      bytes += written;
      size -= static_cast<size_t>(written);
    }
  }
  // A failed close also fails the write, and the partial file is then removed.
  ok = close(fd) == 0 && ok;
  if (!ok) unlink(path.c_str());
  return ok;
}

}  // namespace

nstl::wstring MakeTempFolder(const nstl::wstring& gameRoot) {
  std::string temp =
      StrProc::NarrowStd(PathUtil::JoinWithSlashes(gameRoot, LoadResString(kTempFolderId)));
  PathUtil::CreateDirectories(nstl::string(temp.c_str(), temp.size()));
  char resolved[PATH_MAX];
  // The pattern is built on the resolved path, so the folder returned is absolute even when the
  // game root is relative.
  if (!realpath(temp.c_str(), resolved)) return nstl::wstring();
  std::string pattern = std::string(resolved) + "/LAUNCHERXXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkdtemp replaces the six X characters in place and creates the folder with owner-only access.
  if (!mkdtemp(name.data())) {
    DIAG_WARNF("can't make a folder in '%s': %s", resolved, strerror(errno));
    return nstl::wstring();
  }
  return StrProc::WideFromStd(name.data());
}

LauncherDownloadTorrentFunctor::LauncherDownloadTorrentFunctor(
    Strong<AbstractServer::IAbstractServer> client, Strong<ILauncherDownloadTorrentView> view,
    nstl::wstring gameRoot)
    : LauncherDownloadTorrentFunctorBase(std::move(client), Strong<IView>(view.Get())),
      view_(std::move(view)),
      gameRoot_(std::move(gameRoot)) {}

bool LauncherDownloadTorrentFunctor::Run(const wchar_t* name) {
  if (!HttpHandlerFunctorBase::Run(name)) return false;
  // The saved file keeps the requested name's last component, so that it stays in its folder.
  nstl::wstring requested = name ? nstl::wstring(name) : nstl::wstring();
  size_t cut = requested.find_last_of(L"/\\");
  // "a\b\Launcher.torrent" gives "Launcher.torrent"; a name with no separator is kept whole.
  fileName_ = cut == nstl::wstring::npos ? requested : requested.substr(cut + 1);
  // An empty name, or one that names the folder itself or its parent, falls back to string 170.
  if (fileName_.empty() || fileName_ == L"." || fileName_ == L"..")
    fileName_ = LoadResString(kLauncherTorrentId);
  view_->OnStartTorrentDownload();
  return true;
}

bool LauncherDownloadTorrentFunctor::OnComplete(HttpBodyArg arg) {
  const HttpBody& body = FromArg(arg);
  // Failure is assumed until the file is fully written, so every early return below ends as
  // kNotSaved.
  result_ = kNotSaved;
  if (body.size == 0) {
    DIAG_WARN("the launcher's torrent is empty");
    return true;
  }
  // Every torrent gets a new folder, so an earlier download is never overwritten.
  nstl::wstring folder = MakeTempFolder(gameRoot_);
  if (folder.empty()) return true;
  nstl::wstring path = PathUtil::JoinWithSlashes(folder, fileName_);
  if (!WriteNewFile(StrProc::NarrowStd(path), body.data, body.size)) {
    DIAG_WARNF("can't save the launcher's torrent as '%s': %s", StrProc::NarrowStd(path).c_str(),
               strerror(errno));
    // Only the folder is left to remove, since WriteNewFile already deleted any partial file;
    // rmdir removes it only when empty.
    rmdir(StrProc::NarrowStd(folder).c_str());
    return true;
  }
  torrentPath_ = path;
  result_ = kSaved;
  return true;
}

bool LauncherDownloadTorrentFunctor::OnNetworkError(int32_t code) {
  // Only the first error counts; a later callback does not overwrite an outcome already recorded.
  if (result_ == kRunning) {
    result_ = kNetworkError;
    errorCode_ = code;
  }
  return true;
}

bool LauncherDownloadTorrentFunctor::OnHttpError(int32_t code) {
  if (result_ == kRunning) {
    result_ = kHttpError;
    errorCode_ = code;
  }
  return true;
}

void LauncherDownloadTorrentFunctor::OnResult(int32_t result) {
  // The request has ended, whatever its outcome.
  Unsubscribe();
  switch (result) {
    case kSaved:
      view_->OnFinishTorrentDownload();
      break;
    case kNetworkError:
      view_->OnServerError(errorCode_);
      break;
    case kHttpError:
      view_->OnLogicError(errorCode_);
      break;
    default:
      break;
  }
}

}  // namespace LauncherDownloadTorrent
