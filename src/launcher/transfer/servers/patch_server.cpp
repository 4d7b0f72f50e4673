/*
 * Runs the patch server's request as a series of fetches on one embedded HttpClient. Get records
 * in stage_ which document comes next and sets its size limit, and OnComplete checks the length,
 * clears stage_ and dispatches on it. Each step handler either starts the next fetch or fires one
 * final event. While probing_ is set, errors and unusable histories lead to RequestServerList
 * instead of an error event. Steps read and write the flow's facts through the context's pointers,
 * and the server list is written to disk before NoUpdateEvent.
 */
#include "launcher/transfer/servers/patch_server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "basic/path_util.h"
#include "basic/settings.h"
#include "basic/str_proc.h"
#include "launcher/params/string_table.h"
#include "nstl/diag.h"

namespace {

constexpr uint32_t kHistoryName = 168;         // "PatchesHistory.xdb"
constexpr uint32_t kCurrentVersionName = 169;  // "CurrentVersion.xdb"
constexpr uint32_t kLauncherVersion = 131;

// Writes `size` bytes to a temporary file beside `path` and renames it over `path`, so a
// reader never meets half a file.
bool WriteFileReplacing(const nstl::string& folder, const nstl::string& path, const uint8_t* data,
                        uint32_t size) {
  // The temporary file sits in the destination folder so the final rename stays within one file
  // system.
  nstl::string temp = PathUtil::GetTempFileName(folder, ".srvlist");
  if (temp.empty()) return false;
  FILE* file = std::fopen(temp.c_str(), "wb");
  bool ok = file != nullptr;
  if (ok) {
    ok = size == 0 || std::fwrite(data, 1, size, file) == size;
    // Each call runs before "&& ok", so flush, sync and close happen even after a failed write;
    // the sync puts the bytes on disk before the new name appears.
    ok = std::fflush(file) == 0 && ok;
    ok = fsync(fileno(file)) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
  }
  if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
  // On any failure the temporary file is removed and the old list stays as it was.
  if (!ok) std::remove(temp.c_str());
  return ok;
}

}  // namespace

bool ParseServerListUrl(const nstl::string& url, ServerListUrl* out) {
  *out = ServerListUrl();
  nstl::vector<nstl::string> pieces = StrProc::Split(url, "//");
  if (pieces.size() < 2) return true;
  const nstl::string& rest = pieces[1];
  size_t slash = rest.find('/');
  if (slash == nstl::string::npos) return true;
  nstl::string hostPart = rest.substr(0, slash);
  out->path = rest.substr(slash);
  nstl::vector<nstl::string> hostPieces = StrProc::Split(hostPart, ":");
  if (hostPieces.size() < 2) {
    out->host = hostPart;
    return true;
  }
  out->host = hostPieces[0];
  bool ok = false;
  int32_t port = StrProc::ParseInt(hostPieces[1].c_str(), &ok);
  // Both the parse and the range must pass: "99999" is a number but not a port.
  if (!ok || port < 0 || port > 65535) return false;
  out->port = static_cast<uint16_t>(port);
  return true;
}

HttpPatchClient::HttpPatchClient(const ServerAddress& address,
                                 const nstl::wstring& installedVersion,
                                 const PatchServerContext& context)
    : patches_(new PatchInfos()),
      installedVersion_(installedVersion),
      host_(address.host),
      pathPrefix_(address.pathPrefix),
      port_(address.port),
      timeout_(address.timeout),
      context_(context),
      launcherVersion_(LoadResString(kLauncherVersion)),
      client_(kMaxBodyBytes) {
  // One completion handler for every fetch, told apart by the stage, so exactly one step
  // handles each document.
  client_.HeadersEvent.Connect<&HttpPatchClient::OnHeaders>(this);
  client_.CompleteEvent.Connect<&HttpPatchClient::OnComplete>(this);
  client_.NetworkErrorEvent.Connect<&HttpPatchClient::OnNetworkError>(this);
  client_.HttpErrorEvent.Connect<&HttpPatchClient::OnHttpError>(this);
}

bool HttpPatchClient::Request() {
  Get(Stage::kCurrentVersion, host_, port_,
      pathPrefix_ + StrProc::Narrow(LoadResString(kCurrentVersionName)));
  return true;
}

bool HttpPatchClient::Poll(int64_t elapsedMs) {
  // The HTTP client lives inside this object, and subscribers release it from its events.
  Strong<HttpPatchClient> hold;
  if (StrongCount() > 0) hold = this;
  return client_.Poll(elapsedMs);
}

void HttpPatchClient::Get(Stage stage, const nstl::string& host, uint16_t port,
                          const nstl::string& path) {
  // stage_ is set before client_.Get, so this fetch's outcome is matched to this document.
  stage_ = stage;
  length_.Reset();
  switch (stage) {
    case Stage::kCurrentVersion:
      client_.LimitDocument(DocumentLimits::kCurrentVersion);
      break;
    case Stage::kHistory:
      client_.LimitDocument(DocumentLimits::kPatchesHistory);
      break;
    case Stage::kPatchInfo:
      client_.LimitDocument(DocumentLimits::kTorrent);
      break;
    case Stage::kServerList:
    case Stage::kIdle:
      client_.LimitDocument(DocumentLimits::kServerList);
      break;
  }
  client_.Get(host, port, path, timeout_);
}

bool HttpPatchClient::OnHeaders(HttpHeadersArg headers) {
  length_.OnHeaders(FromArg(headers));
  return false;
}

bool HttpPatchClient::OnComplete(HttpBodyArg arg) {
  const HttpBody& body = FromArg(arg);
  // A wrong length goes through OnNetworkError while stage_ still names the document, so it is
  // reported, or in a probe falls back to the server list.
  if (!length_.IsWhole(body.size)) return OnNetworkError(HttpClient::kReadWriteFailed);
  Stage stage = stage_;
  // Cleared before dispatch because the step handler may call Get, which sets the next stage.
  stage_ = Stage::kIdle;
  switch (stage) {
    case Stage::kCurrentVersion:
      OnCurrentVersion(body);
      break;
    case Stage::kHistory:
      OnPatchesHistory(body);
      break;
    case Stage::kPatchInfo:
      OnPatchInfo(body);
      break;
    case Stage::kServerList:
      OnServerList(body);
      break;
    case Stage::kIdle:
      break;
  }
  return false;
}

bool HttpPatchClient::OnNetworkError(int32_t code) {
  // Errors with no outstanding fetch are dropped, so each fetch ends in one outcome.
  if (stage_ == Stage::kIdle) return false;
  stage_ = Stage::kIdle;
  // A failed probe is no error for the player: the game is current, so the request goes on to the
  // server list.
  if (probing_) {
    RequestServerList();
  } else {
    NetworkErrorEvent.Fire(code);
  }
  return false;
}

bool HttpPatchClient::OnHttpError(int32_t code) {
  if (stage_ == Stage::kIdle) return false;
  stage_ = Stage::kIdle;
  if (probing_) {
    RequestServerList();
  } else {
    HttpErrorEvent.Fire(code);
  }
  return false;
}

void HttpPatchClient::OnCurrentVersion(const HttpBody& body) {
  Strong<CurrentVersion> current = CurrentVersion::Load(body.data, body.size);
  if (!current) {
    DIAG_WARNF("CurrentVersion.xdb from %s:%u%s does not parse (%u bytes)", host_.c_str(),
               unsigned(port_), pathPrefix_.c_str(), unsigned(body.size));
    HttpErrorEvent.Fire(kUnreadableDocument);
    return;
  }
  nstl::string gameVersion = StrProc::Narrow(current->gameVersion);
  *context_.currentVersion = gameVersion;
  // Byte for byte: an installed "1.0" is not current when the server says "1.0.0".
  bool upToDate = StrProc::Narrow(installedVersion_) == gameVersion;
  bool hasPrepatch = !current->prepatchVersion.empty();
  // A probe runs only when the game is current and is not already asking for the coming update.
  probing_ = upToDate && !*context_.futureUpdate;
  if (upToDate && launcherVersion_ != current->launcherVersion) {
    LauncherOutdatedEvent.Fire();
    return;
  }
  bool prepatchDone = upToDate && hasPrepatch &&
                      Settings::prepatchReady.Get() == StrProc::Narrow(current->prepatchVersion);
  // A current game with no prepatch, or whose prepatch equals the ready setting, goes to the
  // server list. A current game with an unready prepatch fetches the history, probing unless a
  // future update is asked for. Any other installed version fetches it to find a chain.
  if ((upToDate && !hasPrepatch) || prepatchDone) {
    RequestServerList();
  } else {
    Get(Stage::kHistory, host_, port_, pathPrefix_ + StrProc::Narrow(LoadResString(kHistoryName)));
  }
}

void HttpPatchClient::OnPatchesHistory(const HttpBody& body) {
  Strong<PatchesTree> history = PatchesTree::Load(body.data, body.size);
  if (!history) {
    if (probing_) {
      RequestServerList();
    } else {
      DIAG_WARNF("PatchesHistory.xdb from %s:%u%s does not parse or lacks a file name (%u bytes)",
                 host_.c_str(), unsigned(port_), pathPrefix_.c_str(), unsigned(body.size));
      HttpErrorEvent.Fire(kUnreadableDocument);
    }
    return;
  }
  oldVersion_ = context_.compare(StrProc::Narrow(installedVersion_),
                                 StrProc::Narrow(history->oldVersionNumber)) != 1;
  // The current-version stop is asked for only outside a probe and without a future-update
  // request.
  bool stopAtCurrent = !*context_.futureUpdate && !probing_;
  nstl::wstring newest;
  if (!PatchesTree::FindChain(*history, installedVersion_, stopAtCurrent, *context_.currentVersion,
                              context_.compare, &chain_, &newest)) {
    if (probing_) {
      RequestServerList();
    } else {
      DIAG_WARNF("PatchesHistory.xdb from %s:%u%s holds no rising chain of patches from %s",
                 host_.c_str(), unsigned(port_), pathPrefix_.c_str(),
                 StrProc::Narrow(installedVersion_).c_str());
      HttpErrorEvent.Fire(kNoChain);
    }
    return;
  }
  // An empty chain needs no download and ends like a current game, through the server list.
  if (chain_.empty()) {
    RequestServerList();
    return;
  }
  // A probe records the newest version found as the prepatch and sets the known flag, then
  // downloads nothing.
  if (probing_) {
    *context_.prepatchVersion = StrProc::Narrow(newest);
    *context_.futurePatchKnown = 1;
    RequestServerList();
    return;
  }
  // The names become URLs now and file names in the download folder later.
  for (const PatchChainEntry& entry : chain_) {
    // All names are checked before the first fetch, so one bad entry stops the request before any
    // torrent is fetched.
    if (!IsSafeServerFileName(entry.torrentFile)) {
      DIAG_WARNF("PatchesHistory.xdb names an unusable torrent file \"%s\"",
                 StrProc::Narrow(entry.torrentFile).c_str());
      HttpErrorEvent.Fire(kUnreadableDocument);
      return;
    }
  }
  // Starts at -1 because RequestNextPatchInfo increments first. With two entries it fetches 0,
  // then 1, and at 2 it fires PatchesEvent.
  index_ = -1;
  RequestNextPatchInfo();
}

void HttpPatchClient::RequestNextPatchInfo() {
  ++index_;
  if (index_ < 0 || static_cast<size_t>(index_) >= chain_.size()) {
    PatchesAnswer answer;
    answer.patches = patches_.Get();
    answer.oldVersion = oldVersion_;
    PatchesEvent.Fire(ToArg(answer));
    return;
  }
  Get(Stage::kPatchInfo, host_, port_, pathPrefix_ + StrProc::Narrow(chain_[index_].torrentFile));
}

void HttpPatchClient::OnPatchInfo(const HttpBody& body) {
  const PatchChainEntry& entry = chain_[index_];
  Strong<PatchInfo> info(new PatchInfo());
  info->name = entry.patchedTo;
  info->kind = 1;
  info->file = entry.torrentFile;
  info->body.resize(body.size);
  if (body.size) std::memcpy(info->body.data(), body.data, body.size);
  patches_->items.push_back(info);
  RequestNextPatchInfo();
}

void HttpPatchClient::RequestServerList() {
  // Cleared first so an error on the server-list fetch is reported instead of calling back here.
  probing_ = false;
  // The list is fetched only for a locale that has one and outside a future-update request; the
  // setting's URL wins over the locale's.
  if (*context_.localeFlag && !*context_.futureUpdate) {
    nstl::string url = Settings::chnSrvlistUrl.Get();
    if (url.empty()) url = *context_.localeUrl;
    ServerListUrl target;
    // A bad port skips the fetch and ends the request with NoUpdateEvent.
    if (ParseServerListUrl(url, &target)) {
      Get(Stage::kServerList, target.host, target.port, target.path);
      return;
    }
  }
  NoUpdateEvent.Fire();
}

void HttpPatchClient::OnServerList(const HttpBody& body) {
  SaveServerList(body);
  NoUpdateEvent.Fire();
}

bool HttpPatchClient::SaveServerList(const HttpBody& body) {
  const nstl::string& folder = context_.personalFolder;
  struct stat info;
  // A missing folder is created with one mkdir; a path that exists but is not a folder stops the
  // save.
  if (stat(folder.c_str(), &info) != 0) {
    if (mkdir(folder.c_str(), 0755) != 0) return false;
  } else if (!S_ISDIR(info.st_mode)) {
    return false;
  }
  nstl::string path = folder;
  PathUtil::AppendSeparatorA(&path, '/');
  path.append("srvlist.xml");
  return WriteFileReplacing(folder, path, body.data, body.size);
}

Strong<IPatchServer> CreatePatchServer(const ServerAddress& address,
                                       const nstl::wstring& installedVersion,
                                       const PatchServerContext& context) {
  // Later steps dereference each pointer and call compare without a check, so any null refuses the
  // client.
  if (installedVersion.empty() || !context.futureUpdate || !context.futurePatchKnown ||
      !context.prepatchVersion || !context.currentVersion || !context.localeFlag ||
      !context.localeUrl || !context.compare) {
    return nullptr;
  }
  return NewOrNull<HttpPatchClient>(address, installedVersion, context);
}
