/*
 * Runs the launcher's own torrent download. Create derives the folder from the saved torrent's
 * path and opens a session there. Start adds the torrent and arms the periodic timer. OnTimer
 * advances the shared torrent states until all are removed. OnDownloadFinished marks the set done
 * only when every torrent finished.
 */
#include "launcher/flow/launcherupdate/files/launcher_download_files_functor.h"

#include <new>

#include "basic/path_util.h"

namespace LauncherDownloadFiles {

namespace {

nstl::wstring FileNameOf(const nstl::wstring& path) {
  // Both separators count, so "C:\dl/x.torrent" gives "x.torrent"; a path with neither comes back
  // whole.
  size_t cut = path.find_last_of(L"/\\");
  return cut == nstl::wstring::npos ? path : path.substr(cut + 1);
}

}  // namespace

nstl::wstring FolderOf(const nstl::wstring& path) {
  nstl::wstring folder = PathUtil::GetDirectory(path);
  // A trailing separator is cut, so a folder of "/dl/" becomes "/dl", while a lone "/" stays.
  if (folder.size() > 1 && PathUtil::IsSeparator(folder[folder.size() - 1]))
    folder = folder.substr(0, folder.size() - 1);
  return folder;
}

Strong<LauncherDownloadFilesFunctor> LauncherDownloadFilesFunctor::Create(
    Strong<LauncherDownloadFilesView> view, const nstl::wstring& torrentPath) {
  if (!view || torrentPath.empty()) return nullptr;
  nstl::wstring folder = FolderOf(torrentPath);
  // As every other download: without a session the page hears that the torrent could not be
  // started.
  Strong<ITorrentSession> session = TorrentsBased::CreateStepSession(folder, view.Get());
  if (!session) return nullptr;
  return Strong<LauncherDownloadFilesFunctor>(new (std::nothrow) LauncherDownloadFilesFunctor(
      std::move(view), std::move(session), std::move(folder), torrentPath));
}

bool LauncherDownloadFilesFunctor::Start() {
  if (HasTimer()) return false;
  if (!AddTorrent(FileNameOf(GetTorrentPath()))) {
    ReleaseSession();
    View()->OnTorrentError();
    return false;
  }
  if (!CreateDiskChecker() || !CreateTimer()) return false;
  Session()->StartAlertDispatch();
  if (!StartTimer(kDownloadPeriodMs)) return false;
  ResumeTorrents();
  View()->OnStart();
  return true;
}

void LauncherDownloadFilesFunctor::OnTimer(int64_t elapsedMs) {
  // Completion drops the list and the session, and the tick below still reaches the view, which
  // starts its completion clock.
  if (TickDownloadStates(elapsedMs) == TickOutcome::kAllRemoved) {
    ClearTorrents();
    ReleaseSession();
    View()->OnComplete();
  }
  // A zero or negative elapsed time reaches the view as 0.
  View()->OnViewTick(elapsedMs > 0 ? static_cast<uint32_t>(elapsedMs) : 0);
}

void LauncherDownloadFilesFunctor::OnDownloadFinished() {
  for (const Strong<ITorrent>& torrent : Torrents()) {
    int32_t state = torrent->GetState();
    // One torrent not finished or seeding is enough for an error, and the set is not marked
    // finished.
    if (state != kTorrentFinished && state != kTorrentSeeding) {
      View()->OnTorrentError();
      return;
    }
  }
  SetStateWord(TorrentsBased::kAllFinished);
}

}  // namespace LauncherDownloadFiles
