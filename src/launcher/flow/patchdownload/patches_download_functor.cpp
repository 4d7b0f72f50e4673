/*
 * Downloads a patch set. PrepareTorrentFiles writes each torrent body from the patch request into
 * the download folder through a temporary file. Start adds each written file as a torrent of the
 * session and starts the timer, and OnTimer drives the shared tick logic until every torrent is
 * removed, then deletes the torrent files. OnDownloadFinished pairs each torrent with the patch of
 * the same index and sorts its files into the list for the application step. That list is
 * published through result_ only when every torrent and file checks out.
 */
#include "launcher/flow/patchdownload/patches_download_functor.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <new>

#include "basic/path_util.h"
#include "basic/str_proc.h"
#include "launcher/params/string_table.h"

namespace {

constexpr uint32_t kSyncVersionId = 140;
constexpr size_t kMaxFileNameBytes = 255;

// Letters A to Z only, as the file names of a patch are matched.
nstl::wstring LowerAscii(const nstl::wstring& text) {
  nstl::wstring lower = text;
  for (size_t i = 0; i < lower.size(); ++i) {
    if (lower[i] >= L'A' && lower[i] <= L'Z') lower[i] = lower[i] - L'A' + L'a';
  }
  return lower;
}

nstl::wstring FileNamePart(const nstl::wstring& path) {
  // Both separators count: "a\b/c.torrent" gives "c.torrent"; a name with neither comes back
  // whole.
  size_t cut = path.find_last_of(L"/\\");
  return cut == nstl::wstring::npos ? path : path.substr(cut + 1);
}

// The torrent's name from the server becomes a file of the download folder: only its last
// component is taken, and that must be an ordinary file name.
bool SafeTorrentName(const nstl::wstring& serverName, nstl::wstring* name) {
  *name = FileNamePart(serverName);
  if (name->empty() || *name == L"." || *name == L"..") return false;
  for (size_t i = 0; i < name->size(); ++i) {
    wchar_t c = (*name)[i];
    // Control characters and ':' are refused, besides the separators already cut away.
    if (c < 0x20 || c == 0x7f || c == L':') return false;
  }
  // Measured on the narrowed form, since that is what reaches the file system.
  return StrProc::NarrowStrict(*name).size() <= kMaxFileNameBytes;
}

int32_t CodeOfError(int error, int32_t otherwise) {
  // Maps errno values to preparation codes; any other error keeps the caller's fallback code.
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
      return PatchesDownloadFunctor::kAccessDenied;
    case ENOSPC:
    case EDQUOT:
      return PatchesDownloadFunctor::kNoDiskSpace;
    default:
      return otherwise;
  }
}

// Written through a temporary file renamed over the target, so that a patch torrent is either
// the old one or the whole new one, even when the launcher is killed mid-write.
int32_t WriteWholeFile(const nstl::string& path, const nstl::vector<uint8_t>& bytes) {
  nstl::string temp = PathUtil::GetTempFileName(PathUtil::GetDirectory(path), ".torrent-");
  if (temp.empty()) return CodeOfError(errno, PatchesDownloadFunctor::kCannotCreate);
  // O_NOFOLLOW refuses a temporary name that is a symbolic link.
  int fd = open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    int32_t code = CodeOfError(errno, PatchesDownloadFunctor::kCannotCreate);
    unlink(temp.c_str());
    return code;
  }
  size_t done = 0;
  int32_t code = PatchesDownloadFunctor::kPrepared;
  while (done < bytes.size()) {
    ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write of 0 bytes is taken as EIO, which maps to kCannotWrite.
      code = CodeOfError(written < 0 ? errno : EIO, PatchesDownloadFunctor::kCannotWrite);
      break;
    }
    done += static_cast<size_t>(written);
  }
  if (code == PatchesDownloadFunctor::kPrepared && (fchmod(fd, 0644) != 0 || fsync(fd) != 0)) {
    code = CodeOfError(errno, PatchesDownloadFunctor::kCannotWrite);
  }
  // Closed on every path; a close error counts only when nothing failed before, so the first cause
  // is the one reported.
  if (close(fd) != 0 && code == PatchesDownloadFunctor::kPrepared) {
    code = CodeOfError(errno, PatchesDownloadFunctor::kCannotWrite);
  }
  if (code == PatchesDownloadFunctor::kPrepared && rename(temp.c_str(), path.c_str()) != 0) {
    code = CodeOfError(errno, PatchesDownloadFunctor::kCannotCreate);
  }
  // Any failure removes the temporary file, leaving `path` as it was.
  if (code != PatchesDownloadFunctor::kPrepared) unlink(temp.c_str());
  return code;
}

}  // namespace

nstl::wstring PatchesDownloadFunctor::DownloadFolderOf(const AppParams& params) {
  return PathUtil::JoinWithSlashes(params.patchesDir, L"Torrents/");
}

Strong<PatchesDownloadFunctor> PatchesDownloadFunctor::Create(Strong<PatchesDownloadView> view,
                                                              Strong<AppParams> params,
                                                              Strong<PatchInfos> patches) {
  if (!view || !params || !patches) return nullptr;
  nstl::wstring folder = DownloadFolderOf(*params);
  Strong<ITorrentSession> session = TorrentsBased::CreateStepSession(folder, view.Get());
  if (!session) return nullptr;
  return Strong<PatchesDownloadFunctor>(new (std::nothrow) PatchesDownloadFunctor(
      std::move(view), std::move(session), std::move(folder), std::move(params),
      std::move(patches)));
}

// Both names are lowered once so that OnDownloadFinished compares file names without regard to
// case.
PatchesDownloadFunctor::PatchesDownloadFunctor(Strong<PatchesDownloadView> view,
                                               Strong<ITorrentSession> session,
                                               nstl::wstring downloadFolder,
                                               Strong<AppParams> params, Strong<PatchInfos> patches)
    : TorrentBasedDownloadFunctorBase(std::move(view), std::move(session),
                                      std::move(downloadFolder)),
      params_(std::move(params)),
      patches_(std::move(patches)),
      syncVersionName_(LowerAscii(LoadResString(kSyncVersionId))),
      gameVersionName_(LowerAscii(L"game.version")) {}

int32_t PatchesDownloadFunctor::PrepareTorrentFiles() {
  if (!patches_ || patches_->items.empty() || DownloadFolder().empty()) return kNoTorrentData;
  nstl::string folder = StrProc::NarrowStrict(DownloadFolder());
  PathUtil::CreateDirectories(folder);
  // The result of CreateDirectories is not used; whether the folder exists afterwards is the
  // check.
  if (!PathUtil::DirectoryExists(folder)) return kAccessDenied;
  for (const Strong<PatchInfo>& patch : patches_->items) {
    nstl::wstring name;
    // The first bad entry stops the run; files already written stay listed in torrentFiles_.
    if (!patch || patch->body.empty() || !SafeTorrentName(patch->file, &name)) {
      return kNoTorrentData;
    }
    // Example: a 1000-byte body needs room for 1300 bytes.
    if (!HasFreeSpace(static_cast<double>(patch->body.size()) * kTorrentFileRoom)) {
      return kNoDiskSpace;
    }
    int32_t code = WriteWholeFile(
        StrProc::NarrowStrict(PathUtil::JoinWithSlashes(DownloadFolder(), name)), patch->body);
    if (code != kPrepared) return code;
    // Recorded only after a complete write, so DeleteTorrentFiles touches only files this functor
    // made.
    torrentFiles_.push_back(name);
  }
  return kPrepared;
}

void PatchesDownloadFunctor::DeleteTorrentFiles() {
  for (const nstl::wstring& name : torrentFiles_) {
    nstl::string path = StrProc::NarrowStrict(PathUtil::JoinWithSlashes(DownloadFolder(), name));
    if (PathUtil::FileExistsA(path)) unlink(path.c_str());
  }
}

bool PatchesDownloadFunctor::Start(bool fullUpdates) {
  // A second Start on a running functor is refused.
  if (HasTimer()) return false;
  if (!CreateTimer()) return false;
  // The preparation already asks for room, so the checker comes first.
  if (!CreateDiskChecker()) {
    ReleaseTimer();
    return false;
  }
  int32_t code = PrepareTorrentFiles();
  if (code == kPrepared) {
    for (const nstl::wstring& name : torrentFiles_) {
      if (!AddTorrent(name)) {
        code = kNoTorrentData;
        break;
      }
    }
  }
  uint32_t period = kDownloadPeriodMs;
  if (code == kPrepared) {
    Session()->StartAlertDispatch();
    // The limit first: a web seed that starts before it is given its whole first request
    // (megabytes) at once, and fetches it at the line's full speed whatever comes later.
    ApplySpeedLimit();
    ResumeTorrents();
  } else {
    // Codes 1 to 3 show as a torrent start error, including kNoTorrentData from a bad entry or a
    // failed AddTorrent. Code 4 shows as an access error, and code 5 as no disk space.
    if (code >= kCannotCreate && code <= kCannotWrite) {
      SetStateWord(TorrentsBased::kStartTorrentError);
    } else if (code == kAccessDenied) {
      SetStateWord(TorrentsBased::kStartAccessError);
    } else {
      SetStateWord(TorrentsBased::kNoDiskSpace);
    }
    period = kReportPeriodMs;
  }
  // A failed start still runs the timer so the state word set above gets reported; only a timer
  // that cannot start returns false before the view hears of the start.
  if (!StartTimer(period)) return false;
  View()->OnStart();
  return code == kPrepared;
}

void PatchesDownloadFunctor::OnTimer(int64_t elapsedMs) {
  switch (TickDownloadStates(elapsedMs)) {
    // Ticks and timer stop before the torrent files are deleted and the torrents cleared, and the
    // view hears of completion last.
    case TickOutcome::kAllRemoved:
      StopTicks();
      ReleaseTimer();
      DeleteTorrentFiles();
      ClearTorrents();
      View()->OnComplete();
      return;
    case TickOutcome::kReported:
    case TickOutcome::kFinishing:
      return;
    case TickOutcome::kGoOn:
      break;
  }
  // A negative elapsed time is passed on as 0.
  View()->OnViewTick(elapsedMs > 0 ? static_cast<uint32_t>(elapsedMs) : 0);
}

void PatchesDownloadFunctor::OnProgress(int64_t elapsedMs) {
  ApplySpeedLimit();
  TorrentBasedDownloadFunctorBase::OnProgress(elapsedMs);
}

void PatchesDownloadFunctor::OnDownloadFinished() {
  // An allocation failure is reported like a torrent error, and result_ stays null.
  Strong<CumulativePatch> result(new (std::nothrow) CumulativePatch());
  if (!result) {
    View()->OnTorrentError();
    return;
  }
  const nstl::vector<Strong<ITorrent>>& torrents = Torrents();
  for (size_t i = 0; i < torrents.size(); ++i) {
    ITorrent* torrent = torrents[i].Get();
    int32_t state = torrent->GetState();
    // Torrent i is paired with patch item i. A torrent that is not finished or seeding, or has no
    // patch item, drops the whole result.
    if ((state != kTorrentFinished && state != kTorrentSeeding) || i >= patches_->items.size()) {
      View()->OnTorrentError();
      return;
    }
    PatchFileInfo entry;
    entry.version = patches_->items[i]->name;
    nstl::vector<nstl::string> wanted;
    torrent->GetWantedFiles(&wanted);
    for (const nstl::string& file : wanted) {
      nstl::wstring relative;
      StrProc::Utf8ToWide(&relative, file);
      nstl::wstring path = PathUtil::JoinWithSlashes(DownloadFolder(), relative);
      // Every wanted file must exist on disk, or nothing is handed on.
      if (!PathUtil::FileExistsW(path)) {
        View()->OnTorrentError();
        return;
      }
      // Matching uses the lowered last component, so folders inside the torrent do not matter; a
      // later program file overwrites an earlier syncVersionPath.
      nstl::wstring name = LowerAscii(FileNamePart(relative));
      if (name == syncVersionName_) {
        result->syncVersionPath = path;
      } else if (name == gameVersionName_) {
        entry.gameVersionFile = path;
      } else {
        entry.files.push_back(path);
      }
    }
    result->AddFile(entry);
  }
  // Set only after every torrent has passed, so GetPatchInfos never shows a partial list.
  result_ = result;
  SetStateWord(TorrentsBased::kAllFinished);
}
