#include "launcher/transfer/checks/repair_worker.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "basic/path_util.h"
#include "basic/str_proc.h"
#include "basic/tree_delete.h"
#include "gamebase/game_path.h"
#include "gamebase/game_version.h"
#include "launcher/params/app_params.h"
#include "launcher/params/string_table.h"
#include "launcher/transfer/files/disk_space.h"
#include "launcher/transfer/torrent/run_bits.h"
#include "nstl/diag.h"
#include "platform/worker_thread.h"

// ---- LockedFileQuestion ----

bool LockedFileQuestion::Pose() {
  std::lock_guard<std::mutex> guard(lock_);
  if (closed_ || posed_) return false;
  posed_ = true;
  hasAnswer_ = false;
  return true;
}

int LockedFileQuestion::Wait() {
  std::unique_lock<std::mutex> guard(lock_);
  if (!posed_) return kGiveUp;
  answered_.wait(guard, [this] { return hasAnswer_ || closed_; });
  posed_ = false;
  return hasAnswer_ ? answer_ : kGiveUp;
}

bool LockedFileQuestion::Answer(int answer) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!posed_ || hasAnswer_) return false;
    answer_ = answer;
    hasAnswer_ = true;
  }
  answered_.notify_all();
  return true;
}

bool LockedFileQuestion::IsPosed() const {
  std::lock_guard<std::mutex> guard(lock_);
  return posed_ && !hasAnswer_;
}

void LockedFileQuestion::Close() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    closed_ = true;
    if (posed_ && !hasAnswer_) {
      answer_ = kGiveUp;
      hasAnswer_ = true;
    }
  }
  answered_.notify_all();
}

namespace {

constexpr uint32_t kLauncherTorrentId = 170;  // "Launcher.torrent"
constexpr int kCopyTries = 100;
constexpr char kRepairPrefix[] = ".repair";

nstl::string Join(const nstl::string& folder, const nstl::string& name) {
  nstl::string path = PathUtil::ToForwardSlashes(folder);
  PathUtil::AppendSeparatorA(&path, '/');
  path.append(PathUtil::ToForwardSlashes(name));
  return PathUtil::Normalize(path, '/');
}

// A record's path must name a file below the game root and below the image folder.
bool IsSafeRecordPath(const nstl::string& path) {
  return !path.empty() && !PathUtil::IsSeparator(path[0]) && Game::IsSafeGameName(path);
}

// Adds the owner's write bit to a real file; the file may not exist. A link is left alone: its
// target may lie outside the game folder.
void MakeWritable(const nstl::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && !(info.st_mode & S_IWUSR)) {
    fchmodat(AT_FDCWD, path.c_str(), (info.st_mode & 07777) | S_IWUSR, AT_SYMLINK_NOFOLLOW);
  }
}

// A new empty file renamed over `path`, so that whatever stood there (a link included) is
// replaced, never written through.
bool CreateEmptyFile(const nstl::string& path) {
  nstl::string temp = PathUtil::GetTempFileName(PathUtil::GetDirectory(path), kRepairPrefix);
  if (temp.empty()) return false;
  if (chmod(temp.c_str(), 0644) == 0 && rename(temp.c_str(), path.c_str()) == 0) return true;
  unlink(temp.c_str());
  return false;
}

enum class Spot { kFree, kFolder };

// Makes room for a game file at `path`: a link there goes (the file replaces the link itself,
// never what it points to), and so does an empty folder. kFolder when a folder with content
// stands there: it is not the player's file to lose, and no retry will move it.
Spot ClearPlace(const nstl::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return Spot::kFree;
  if (S_ISLNK(info.st_mode)) {
    unlink(path.c_str());
  } else if (S_ISDIR(info.st_mode) && rmdir(path.c_str()) != 0 && errno != ENOENT) {
    DIAG_WARNF("a folder with content stands where '%s' belongs", path.c_str());
    return Spot::kFolder;
  }
  return Spot::kFree;
}

// Copies `from` into a new file next to `to`, then renames it over `to`, so `to` is never
// left half written.
bool CopyInto(const nstl::string& from, const nstl::string& to) {
  if (IsFileLocked(to)) return false;
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
  if (in < 0) return false;
  struct stat info;
  nstl::string temp;
  bool ok = fstat(in, &info) == 0 && S_ISREG(info.st_mode);
  if (ok) {
    temp = PathUtil::GetTempFileName(PathUtil::GetDirectory(to), kRepairPrefix);
    ok = !temp.empty();
  }
  int out = ok ? open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY) : -1;
  ok = out >= 0;
  static constexpr size_t kPiece = 1 << 20;
  std::unique_ptr<char[]> buffer(ok ? new char[kPiece] : nullptr);
  while (ok) {
    ssize_t got = read(in, buffer.get(), kPiece);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    for (ssize_t put = 0; ok && put < got;) {
      ssize_t n = write(out, buffer.get() + put, size_t(got - put));
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      put += n > 0 ? n : 0;
    }
  }
  if (ok) ok = fchmod(out, (info.st_mode & 0777) | S_IWUSR) == 0 && fsync(out) == 0;
  if (out >= 0) ok = close(out) == 0 && ok;
  close(in);
  if (ok) ok = rename(temp.c_str(), to.c_str()) == 0;
  if (!ok && !temp.empty()) unlink(temp.c_str());
  return ok;
}

// Moves `from` over `to`; across file systems a copy takes the move's place.
bool MoveInto(const nstl::string& from, const nstl::string& to) {
  // Only a real file is moved: a link from the image would become a game file.
  struct stat info;
  if (lstat(from.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (IsFileLocked(to)) return false;
  if (rename(from.c_str(), to.c_str()) == 0) return true;
  return errno == EXDEV && CopyInto(from, to);
}

// A download folder whose last component is a real name: never ".", ".." or the root, which
// a hostile torrent name could otherwise make of it.
bool IsRemovableFolder(const nstl::string& path) {
  nstl::string folder = PathUtil::ToForwardSlashes(path);
  while (!folder.empty() && folder[folder.size() - 1] == '/') folder.resize(folder.size() - 1);
  nstl::string last = PathUtil::GetFileName(folder);
  return !last.empty() && last != "." && last != "..";
}

void RemoveFolder(const nstl::string& path) {
  if (!IsRemovableFolder(path)) {
    if (!path.empty()) DIAG_WARNF("Refusing to remove %s", path.c_str());
    return;
  }
  // A removal that fails leaves the folder; the next download replaces its files.
  PathUtil::DeleteTree(path.c_str());
}

}  // namespace

bool IsFileLocked(const nstl::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return errno != ENOENT;
  bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);  // also lets go of the probe's own lock
  return locked;
}

// ---- RepairThread ----

RepairThread::RepairThread(IRepairer* listener, RipPatch* owner, LockedFileQuestion* question)
    : listener_(listener), owner_(owner), question_(question) {
  if (owner) imagePath_ = StrProc::Narrow(owner->imagePath);
  AppParams* params = GetAppParams();
  nstl::wstring torrent = LoadResString(kLauncherTorrentId);
  size_t dot = torrent.rfind(L'.');
  if (dot != nstl::wstring::npos) torrent.resize(dot);
  if (params && !params->patchesDir.empty() && !torrent.empty()) {
    launcherDownload_ = Join(StrProc::Narrow(params->patchesDir), StrProc::Narrow(torrent));
  }
}

RepairThread::~RepairThread() {
  gate_.Stop();
  if (question_) question_->Close();
  if (thread_.joinable()) thread_.join();
}

bool RepairThread::Start() {
  if (thread_.joinable() || !listener_ || !owner_) return false;
  int error = 0;
  if (Platform::StartWorkerThread(
          &thread_, [this] { Run(); }, &error))
    return true;
  DIAG_WARNF("can't start the repair: no thread (%s)", strerror(error));
  return false;
}

void RepairThread::Run() {
  nstl::string root = StrProc::Narrow(listener_->GetRoot());
  Rip* rip = owner_->failures.Get();
  size_t count = rip ? rip->records.size() : 0;
  // A repair killed mid-copy left its temporary copies (as large as the files) beside the
  // files it was replacing, which are the failed ones again now.
  std::set<std::string> folders;
  for (size_t i = 0; i < count; ++i) {
    nstl::string name = StrProc::Narrow(rip->records[i].path);
    if (!IsSafeRecordPath(name)) continue;
    nstl::string folder = PathUtil::GetDirectory(Game::ResolveGamePath(Join(root, name)));
    if (folders.insert(std::string(folder.c_str(), folder.size())).second) {
      PathUtil::RemoveOwnTempFiles(folder, kRepairPrefix);
    }
  }
  int code = 0;
  // A file that cannot be placed keeps its record failed; the others are still placed. The
  // first failure's code is reported; a full disk ends the run, as every later file needs room.
  for (size_t i = 0; i < count && gate_.WaitWhilePaused(); ++i) {
    int result = Place(&rip->records[i], root, imagePath_);
    if (code == 0) code = result;
    listener_->OnProgress(uint8_t(double(i) * 100.0 / double(count)));
    if (result == kNoDiskSpace) break;
  }
  RemoveDownloads();
  // A stopped worker's owner is going away: nobody is left to hear the result.
  if (gate_.Stopped()) return;
  if (code == 0) {
    listener_->OnSuccess();
  } else {
    listener_->OnFail(code);
  }
}

int RepairThread::Place(PathRecord* record, const nstl::string& root, const nstl::string& image) {
  nstl::string name = StrProc::Narrow(record->path);
  if (!IsSafeRecordPath(name)) {
    DIAG_WARNF("Refusing to repair %s", name.c_str());
    return kGivenUp;
  }
  nstl::string to = Game::ResolveGamePath(Join(root, name));
  if (record->code == Game::kCheckRunBitMissing) {
    // Its bytes are right: the image has no copy of it, and needs none.
    if (!SetRunBits(to.c_str(), true)) {
      DIAG_WARNF("can't let '%s' run: %s", to.c_str(), std::strerror(errno));
      return kGivenUp;
    }
    DIAG_WARNF("'%s' may run again: its run bit was missing, its bytes were right", name.c_str());
    record->code = 0;
    return 0;
  }
  PathUtil::CreateDirectories(PathUtil::GetDirectory(to));
  if (ClearPlace(to) == Spot::kFolder) return kFolderInTheWay;
  MakeWritable(to);
  if (record->size == 0) {
    if (!CreateEmptyFile(to)) return kGivenUp;
    record->code = 0;
    return 0;
  }
  nstl::string from = Game::ResolveGamePath(Join(image, name));
  struct stat source;
  if (lstat(from.c_str(), &source) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
    // The download never had it: the full image lacks the file. No retry brings it, and it
    // is no file in use.
    DIAG_WARNF("the downloaded full image lacks '%s': it is missing from the download",
               name.c_str());
    return kMissingFromImage;
  }
  if (lstat(from.c_str(), &source) == 0 && !S_ISREG(source.st_mode)) {
    // Not a file the image can give: no retry changes that.
    DIAG_WARNF("the image holds no file '%s'", from.c_str());
    return kGivenUp;
  }
  for (;;) {
    MakeWritable(from);
    bool placed = MoveInto(from, to);
    for (int tries = 0; !placed && tries < kCopyTries && gate_.WaitWhilePaused(); ++tries) {
      placed = CopyInto(from, to);
    }
    if (placed) {
      record->code = 0;
      return 0;
    }
    if (!gate_.WaitWhilePaused()) return kGivenUp;
    Strong<IDiskSpaceChecker> space =
        CreateDiskSpaceChecker(StrProc::Wide(PathUtil::GetDirectory(to)));
    if (!space || !space->HasFreeSpace(2.0 * double(record->size))) return kNoDiskSpace;
    if (listener_->OnLockedFile(StrProc::Wide(from), StrProc::Wide(to)) ==
        LockedFileQuestion::kGiveUp) {
      return kGivenUp;
    }
  }
}

void RepairThread::RemoveDownloads() {
  RemoveFolder(imagePath_);
  RemoveFolder(launcherDownload_);
}
