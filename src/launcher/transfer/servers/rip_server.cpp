#include "launcher/transfer/servers/rip_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "basic/path_util.h"
#include "basic/str_proc.h"
#include "gamebase/game_version.h"
#include "io/vfs/vfs.h"
#include "launcher/params/string_table.h"
#include "launcher/transfer/documents/patch_documents.h"
#include "launcher/transfer/files/disk_space.h"
#include "nstl/diag.h"

// The version file comes whole: its two blocks at the reader's largest.
static_assert(DocumentLimits::kVersionFile == 2 * Game::GameVersion5::kMaxBlock + 8);

namespace {

constexpr uint32_t kHistoryName = 168;          // "PatchesHistory.xdb"
constexpr uint32_t kLauncherTorrentName = 170;  // "Launcher.torrent"
// Room asked for beyond the bytes written, for the file system's own bookkeeping.
constexpr double kSpaceMargin = 1.3;

void Append(nstl::vector<uint8_t>* to, const HttpBody& body) {
  if (body.size == 0) return;
  size_t at = to->size();
  to->resize(at + body.size);
  std::memcpy(to->data() + at, body.data, body.size);
}

// The mode a replaced file keeps; a new one is readable by all, as an installed file is.
mode_t ModeFor(const nstl::string& target) {
  struct stat info;
  if (stat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return info.st_mode & 07777;
  return 0644;
}

}  // namespace

bool IsSingleFileName(const nstl::wstring& name) {
  if (!IsSafeServerFileName(name) || name == L"." || name == L"..") return false;
  for (wchar_t c : name) {
    if (PathUtil::IsSeparator(c)) return false;
  }
  return true;
}

bool RipPatchInfo::SaveRipTorrent(const nstl::wstring& folder) {
  // The image's folder is named after this name and removed with everything in it later.
  if (!IsSingleFileName(ripTorrentName)) return false;
  return SaveBuffer(ripTorrentBody, folder, ripTorrentName);
}

bool RipPatchInfo::SaveLauncherTorrent(const nstl::wstring& folder) {
  return SaveBuffer(launcherTorrentBody, folder, launcherTorrentName);
}

bool RipPatchInfo::SaveVersionFile(const nstl::wstring& folder, const nstl::wstring& name) {
  return SaveBuffer(versionFileBody, folder, name);
}

bool RipPatchInfo::SaveBuffer(const nstl::vector<uint8_t>& bytes, const nstl::wstring& folder,
                              const nstl::wstring& name) {
  if (folder.empty() || !IsSafeServerFileName(name) || PathUtil::IsSeparator(name.back()) ||
      bytes.size() > UINT32_MAX) {
    return false;
  }
  nstl::string root = StrProc::Narrow(folder);
  nstl::string relative = PathUtil::ToForwardSlashes(StrProc::Narrow(name));
  PathUtil::CreateDirectories(root);
  Strong<IDiskSpaceChecker> space = CreateDiskSpaceChecker(folder);
  if (!space || !space->HasFreeSpace(static_cast<double>(bytes.size()) * kSpaceMargin)) {
    return false;
  }
  Strong<NVFS::IFileCreator> creator(NVFS::CreateFileCreator(root));
  nstl::string target;
  creator->ResolvePath(&target, relative);
  target = NVFS::DiskName(target);
  nstl::string targetFolder = PathUtil::GetDirectory(target);
  PathUtil::CreateDirectories(targetFolder);
  nstl::string temp = PathUtil::GetTempFileName(targetFolder, ".save-");
  if (temp.empty()) return false;
  // The creator takes names below its root; `temp` is a path on disk that holds the root already.
  nstl::string tempName = PathUtil::GetDirectory(relative) + PathUtil::GetFileName(temp);
  bool ok;
  {
    Strong<CDataStream> stream(creator->CreateForWrite(tempName));
    ok = stream && (stream->GetFlags() & CDataStream::kWritable) && !stream->IsFailed();
    if (ok && !bytes.empty()) ok = stream->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  if (ok) {
    // Closing the stream trimmed the file to its content; make it durable before it replaces
    // the old one.
    int fd = open(temp.c_str(), O_RDONLY | O_CLOEXEC);
    ok = fd >= 0 && fsync(fd) == 0;
    if (fd >= 0) close(fd);
  }
  ok = ok && chmod(temp.c_str(), ModeFor(target)) == 0 && creator->Move(tempName, relative);
  if (!ok) std::remove(temp.c_str());
  return ok;
}

Strong<IRipServer> HttpRipClient::Create(const ServerAddress& address) {
  return NewOrNull<HttpRipClient>(address);
}

HttpRipClient::HttpRipClient(const ServerAddress& address)
    : host_(address.host),
      pathPrefix_(address.pathPrefix),
      port_(address.port),
      timeout_(address.timeout),
      client_(kMaxBodyBytes) {
  // One completion handler for every fetch, told apart by the stage, so exactly one step
  // handles each file.
  client_.HeadersEvent.Connect<&HttpRipClient::OnHeaders>(this);
  client_.CompleteEvent.Connect<&HttpRipClient::OnComplete>(this);
  client_.NetworkErrorEvent.Connect<&HttpRipClient::OnNetworkError>(this);
  client_.HttpErrorEvent.Connect<&HttpRipClient::OnHttpError>(this);
}

bool HttpRipClient::Request() {
  Get(Stage::kHistory, LoadResString(kHistoryName));
  return true;
}

bool HttpRipClient::Poll(int64_t elapsedMs) {
  // The HTTP client lives inside this object, and subscribers release it from its events.
  Strong<HttpRipClient> hold;
  if (StrongCount() > 0) hold = this;
  return client_.Poll(elapsedMs);
}

void HttpRipClient::Get(Stage stage, const nstl::wstring& name) {
  stage_ = stage;
  length_.Reset();
  switch (stage) {
    case Stage::kHistory:
      client_.LimitDocument(DocumentLimits::kPatchesHistory);
      break;
    case Stage::kVersionFile:
      client_.LimitDocument(DocumentLimits::kVersionFile);
      break;
    default:
      client_.LimitDocument(DocumentLimits::kTorrent);
      break;
  }
  client_.Get(host_, port_, pathPrefix_ + StrProc::Narrow(name), timeout_);
}

bool HttpRipClient::OnHeaders(HttpHeadersArg headers) {
  length_.OnHeaders(FromArg(headers));
  return false;
}

bool HttpRipClient::OnComplete(HttpBodyArg arg) {
  const HttpBody& body = FromArg(arg);
  if (!length_.IsWhole(body.size)) return OnNetworkError(HttpClient::kReadWriteFailed);
  Stage stage = stage_;
  stage_ = Stage::kIdle;
  switch (stage) {
    case Stage::kHistory:
      OnHistory(body);
      break;
    case Stage::kRipTorrent:
      Append(&result_->ripTorrentBody, body);
      Get(Stage::kLauncherTorrent, LoadResString(kLauncherTorrentName));
      break;
    case Stage::kLauncherTorrent:
      result_->launcherTorrentName = LoadResString(kLauncherTorrentName);
      Append(&result_->launcherTorrentBody, body);
      Get(Stage::kVersionFile, versionFile_);
      break;
    case Stage::kVersionFile: {
      Append(&result_->versionFileBody, body);
      Strong<RipPatchInfo> info = result_;  // a subscriber may release this client
      FilesReadyEvent.Fire(ToArg(info.Get()));
      break;
    }
    case Stage::kIdle:
      break;
  }
  return false;
}

bool HttpRipClient::OnNetworkError(int32_t code) {
  if (stage_ == Stage::kIdle) return false;
  stage_ = Stage::kIdle;
  NetworkErrorEvent.Fire(code);
  return false;
}

bool HttpRipClient::OnHttpError(int32_t code) {
  if (stage_ == Stage::kIdle) return false;
  stage_ = Stage::kIdle;
  HttpErrorEvent.Fire(code);
  return false;
}

void HttpRipClient::OnHistory(const HttpBody& body) {
  Strong<PatchesTree> history = PatchesTree::Load(body.data, body.size);
  // The torrent's name becomes a file and names the image's folder; the version file's name
  // becomes a URL.
  if (!history || !IsSingleFileName(history->ripTorrentFile) ||
      !IsSafeServerFileName(history->versionFile)) {
    DIAG_WARNF(
        "PatchesHistory.xdb does not parse or names an unusable full image or version "
        "file (%u bytes)",
        unsigned(body.size));
    HttpErrorEvent.Fire(kUnreadableHistory);
    return;
  }
  result_ = new RipPatchInfo();
  result_->ripTorrentName = history->ripTorrentFile;
  versionFile_ = history->versionFile;
  Get(Stage::kRipTorrent, history->ripTorrentFile);
}
