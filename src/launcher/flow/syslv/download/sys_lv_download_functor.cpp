/*
 * Fetches the portal client's installer over HTTP into a file below the game root. Run prepares
 * the folder and file and starts the request. The client's header event records the announced
 * length, its data and end events write and validate the pieces, and every outcome becomes a code
 * in events_. Each timer tick polls the client and hands at most one queued code to the view. The
 * path becomes visible only after the whole body was written, closed and made executable.
 */
#include "launcher/flow/syslv/download/sys_lv_download_functor.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "basic/clock.h"
#include "basic/path_util.h"
#include "basic/str_proc.h"
#include "launcher/flow/core/state.h"
#include "launcher/flow/syslv/download/sys_lv_download_view.h"
#include "launcher/flow/syslv/portal_client.h"
#include "launcher/params/app_params.h"
#include "launcher/params/string_table.h"
#include "launcher/transfer/http/body_length.h"
#include "launcher/transfer/http/http_client.h"
#include "launcher/transfer/servers/http_sys_lv_client.h"
#include "nstl/diag.h"

namespace SysLVDownload {

namespace {

constexpr uint32_t kHostId = 177;
constexpr uint32_t kPathId = 178;
constexpr uint32_t kInstallerNameId = 179;
constexpr uint32_t kGameRootId = 144;
constexpr uint32_t kFolderId = 181;  // "-gup-"

// A function-local static, so the override lasts for the whole run; empty means the built-in
// address.
std::optional<ServerAddress>& AddressOverride() {
  static std::optional<ServerAddress> address;
  return address;
}

}  // namespace

ServerAddress DownloadAddress() {
  if (AddressOverride()) return *AddressOverride();
  ServerAddress address;
  address.host = StrProc::Narrow(LoadResString(kHostId));
  // The request path is the prefix string with the installer's file name appended, the same name
  // PrepareFile writes under locally.
  address.pathPrefix = StrProc::Narrow(LoadResString(kPathId) + LoadResString(kInstallerNameId));
  address.port = 80;
  address.timeout = 30000;
  return address;
}

void SetDownloadAddressOverride(const ServerAddress* address) {
  if (address) {
    AddressOverride() = *address;
  } else {
    AddressOverride().reset();
  }
}

SysLVDownloadFunctor::SysLVDownloadFunctor(Strong<AbstractServer::IAbstractServer> client,
                                           Strong<HttpHandler::IHttpHandlerView> view)
    : SysLVDownloadFunctorBase(client, view),
      headerSource_(client),
      view_(std::move(view)),
      lastTick_(Clock::NowMs()) {
  if (headerSource_) headerSource_->HeadersEvent.Connect<&SysLVDownloadFunctor::OnHeaders>(this);
}

SysLVDownloadFunctor::~SysLVDownloadFunctor() {
  StopAll();
  if (headerSource_) headerSource_->HeadersEvent.Disconnect(this);
  CloseFile();
}

void SysLVDownloadFunctor::CloseFile() {
  if (file_) fclose(file_);
  file_ = nullptr;
}

bool SysLVDownloadFunctor::PrepareFile(nstl::wstring* folder) {
  AppParams* params = GetAppParams();
  *folder = PathUtil::JoinWithSlashes(params ? params->gameRoot : LoadResString(kGameRootId),
                                      LoadResString(kFolderId));
  nstl::wstring name = LoadResString(kInstallerNameId);
  // A name that fails the portal check stops the preparation before any folder is created.
  if (!Portal::IsSafeFileName(name)) return false;
  std::string narrowFolder = StrProc::Narrow(*folder).c_str();
  PathUtil::CreateDirectories(nstl::string(narrowFolder.c_str()));
  if (!PathUtil::DirectoryExists(nstl::string(narrowFolder.c_str()))) return false;
  filePath_ = PathUtil::JoinWithSlashes(*folder, name);
  file_ = fopen(StrProc::Narrow(filePath_).c_str(), "wb");
  return file_ != nullptr;
}

bool SysLVDownloadFunctor::Run(const wchar_t* name) {
  // A repeated Run while the timer runs, or one without a client, changes nothing and reports
  // success.
  if (!Client() || HoldsTimer()) return true;
  CloseFile();
  // Cleared first so that GetFilePath hides any earlier file while this one is being rewritten.
  completed_ = false;
  nstl::wstring folder;
  if (!PrepareFile(&folder)) {
    DIAG_WARNF("can't write the portal client's installer into '%s'",
               StrProc::Narrow(folder).c_str());
    events_.clear();
    Queue(kCannotWrite);
    // Nothing would ever tick to deliver the code: the page hears it now.
    StopAll();
    if (view_) view_->OnAccessRightsError();
    return false;
  }
  diskSpace_ = CreateDiskSpaceChecker(folder);
  if (!diskSpace_) return false;
  lastTick_ = Clock::NowMs();
  if (!HttpHandlerFunctorBase::Run(name)) return false;
  if (view_) view_->OnStart();
  return true;
}

bool SysLVDownloadFunctor::OnHeaders(HttpHeadersArg headers) {
  const HttpHeaders& map = FromArg(headers);
  auto found = map.find(nstl::string("Content-Length"));
  uint32_t length = 0;
  // A missing or unparsable length keeps kAssumedSize as the shown total and leaves the answer
  // unchecked against it.
  if (found != map.end() && ParseContentLength(found->second, &length)) {
    expectedSize_ = length;
    sizeKnown_ = true;
  }
  return true;
}

void SysLVDownloadFunctor::Fail(uint32_t code) {
  // Discards everything queued, progress included, so the failure is the next code delivered.
  events_.clear();
  Queue(code);
  failed_ = true;
  CloseFile();
}

void SysLVDownloadFunctor::FailAnswer() {
  // Progress already queued still reaches the page first.
  networkCode_ = HttpClient::kReadWriteFailed;
  Queue(kNetworkError);
  failed_ = true;
  CloseFile();
}

bool SysLVDownloadFunctor::Write(const uint8_t* data, uint32_t size) {
  // Written as differences so that the sum received_ + size is never formed. Example: with 1000
  // bytes announced and 900 received, a 200-byte piece exceeds the 100 left and fails the answer.
  if (size > kMaxInstallerBytes - received_ || (sizeKnown_ && size > expectedSize_ - received_)) {
    FailAnswer();
    return false;
  }
  // Flushed piece by piece, so a full disk shows at the piece that met it.
  if (!file_ || fwrite(data, 1, size, file_) != size || fflush(file_) != 0) {
    int error = errno;
    // The free-space check picks the code: with room for kAssumedSize the write failure is
    // reported as access rights, otherwise as a full disk.
    bool room = diskSpace_ && diskSpace_->HasFreeSpace(kAssumedSize);
    DIAG_WARNF("can't write the portal client's installer: %s", strerror(error));
    Fail(room ? kCannotWrite : kNoDiskSpace);
    return false;
  }
  received_ += size;
  int64_t now = Clock::NowMs();
  // Bytes per millisecond since the previous piece, with 1 added so the divisor is never zero.
  // Example: 8000 bytes arriving 3 ms after the last piece give 8000 / 4 = 2000.
  double gap = static_cast<double>(static_cast<uint32_t>(now - lastTick_) + 1u);
  speed_ = static_cast<uint32_t>(static_cast<double>(size) / gap);
  lastTick_ = now;
  return true;
}

bool SysLVDownloadFunctor::OnData(HttpBodyArg arg) {
  if (failed_) return false;
  const HttpBody& body = FromArg(arg);
  if (!Write(body.data, body.size)) return false;
  // Queued only when the head is not already progress; the record is filled at delivery, so one
  // progress code shows the latest count.
  if (events_.empty() || events_.front() != kProgress) Queue(kProgress);
  return true;
}

bool SysLVDownloadFunctor::OnComplete(HttpBodyArg arg) {
  // A failure has already queued its code, so the end adds nothing.
  if (failed_) return true;
  const HttpBody& body = FromArg(arg);
  if (body.size > 0 && !Write(body.data, body.size)) return true;
  // The body ends with the connection, so a connection lost early looks like an end: only the
  // announced length proves the installer whole.
  if (sizeKnown_ && received_ != expectedSize_) {
    FailAnswer();
    return true;
  }
  bool closed = file_ && fclose(file_) == 0;
  file_ = nullptr;
  if (!closed) {
    bool room = diskSpace_ && diskSpace_->HasFreeSpace(kAssumedSize);
    Fail(room ? kCannotWrite : kNoDiskSpace);
    return true;
  }
  // A downloaded program needs its run bit before the installer step can start it.
  if (chmod(StrProc::Narrow(filePath_).c_str(), 0700) != 0) {
    Fail(kCannotWrite);
    return true;
  }
  // Set only here, after the close and chmod succeeded, which is what lets GetFilePath return the
  // path.
  completed_ = true;
  Queue(kComplete);
  return true;
}

bool SysLVDownloadFunctor::OnNetworkError(int32_t code) {
  networkCode_ = code;
  Queue(kNetworkError);
  return true;
}

bool SysLVDownloadFunctor::OnHttpError(int32_t code) {
  httpCode_ = code;
  Queue(kHttpError);
  return true;
}

void SysLVDownloadFunctor::OnTimer(int64_t elapsedMs) {
  // The client's events and the page calls below may release the step that owns this functor.
  Strong<SysLVDownloadFunctor> keep = KeepAlive(this);
  if (polling_ && Client()) {
    Strong<AbstractServer::IAbstractServer> client(Client());
    // The request has ended with its error event queued; the timer stays to deliver it.
    if (!client->Poll(elapsedMs)) polling_ = false;
  }
  // Negative elapsed times count as zero.
  sinceLast_ += elapsedMs > 0 ? elapsedMs : 0;
  // Progress goes out at once; any other code waits until kReportGapMs has passed since the last
  // delivery. Example: a completion queued 200 ms after a progress delivery is handed over on the
  // first tick at or past 500 ms.
  if (events_.empty() || (sinceLast_ < kReportGapMs && events_.front() != kProgress)) return;
  sinceLast_ = 0;
  uint32_t code = events_.front();
  events_.pop_front();
  HttpHandler::IHttpHandlerView* view = view_.Get();
  switch (code) {
    case kComplete:
      StopAll();
      view->OnComplete();
      break;
    case kProgress: {
      Downloading::ProgressRecord record;
      record.words[2] = received_;
      record.words[4] = speed_;
      Downloading::DownloadViewOnProgress(view, record, expectedSize_, 0);
      break;
    }
    case kNoDiskSpace:
      StopAll();
      view->OnDiskSpaceError();
      break;
    case kCannotWrite:
      StopAll();
      view->OnAccessRightsError();
      break;
    case kNetworkError:
      StopAll();
      view->OnServerError(networkCode_);
      break;
    case kHttpError:
      StopAll();
      view->OnLogicError(httpCode_);
      break;
  }
}

Strong<SysLVDownloadFunctorBase> CreateSysLVDownloadFunctor(const ServerAddress& address,
                                                            IMainWindow* window) {
  // The view is made even when the client is not, and without a client the result is null.
  Strong<SysLVDownloadView> view(new SysLVDownloadView(window));
  Strong<AbstractServer::IAbstractServer> client = SysLVServer::CreateHttpSysLVClient(address);
  if (!client) return nullptr;
  return Strong<SysLVDownloadFunctorBase>(new SysLVDownloadFunctor(client, view));
}

}  // namespace SysLVDownload
