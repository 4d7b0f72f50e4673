/*
 * Checks one patch set against the update server's history. Request starts a single GET for the
 * history document, and the embedded HttpClient's events arrive in private handlers during Poll.
 * running_ marks the one outstanding fetch; each handler that reports clears it first, so later
 * client events for the same fetch are dropped. OnComplete verifies the announced length, parses
 * the tree and fires OkEvent, FailEvent or HttpErrorEvent.
 */
#include "launcher/transfer/servers/checking_server.h"

#include "basic/str_proc.h"
#include "launcher/params/string_table.h"
#include "launcher/transfer/documents/patch_documents.h"
#include "launcher/transfer/http/document_limits.h"
#include "nstl/diag.h"

namespace {

constexpr uint32_t kHistoryName = 168;  // "PatchesHistory.xdb"

}  // namespace

HttpCheckingClient::HttpCheckingClient(const ServerAddress& address,
                                       const nstl::vector<nstl::wstring>& versions)
    : versions_(versions),
      host_(address.host),
      pathPrefix_(address.pathPrefix),
      port_(address.port),
      timeout_(address.timeout),
      client_(PatchesTree::kMaxDocumentBytes) {
  // This client fetches a single document kind, so its limit is set once here.
  client_.LimitDocument(DocumentLimits::kPatchesHistory);
  client_.HeadersEvent.Connect<&HttpCheckingClient::OnHeaders>(this);
  client_.CompleteEvent.Connect<&HttpCheckingClient::OnComplete>(this);
  client_.NetworkErrorEvent.Connect<&HttpCheckingClient::OnNetworkError>(this);
  client_.HttpErrorEvent.Connect<&HttpCheckingClient::OnHttpError>(this);
}

bool HttpCheckingClient::Request() {
  running_ = true;
  length_.Reset();
  client_.Get(host_, port_, pathPrefix_ + StrProc::Narrow(LoadResString(kHistoryName)), timeout_);
  return true;
}

bool HttpCheckingClient::Poll(int64_t elapsedMs) {
  // The HTTP client lives inside this object, and subscribers release it from its events.
  Strong<HttpCheckingClient> hold;
  if (StrongCount() > 0) hold = this;
  return client_.Poll(elapsedMs);
}

bool HttpCheckingClient::OnHeaders(HttpHeadersArg headers) {
  length_.OnHeaders(FromArg(headers));
  // Headers only feed the length check.
  return false;
}

bool HttpCheckingClient::OnComplete(HttpBodyArg arg) {
  if (!running_) return false;
  // A body that misses its announced length goes through OnNetworkError while running_ is still
  // true, so it is reported once as kReadWriteFailed.
  if (!length_.IsWhole(FromArg(arg).size)) return OnNetworkError(HttpClient::kReadWriteFailed);
  running_ = false;
  const HttpBody& body = FromArg(arg);
  Strong<PatchesTree> history = PatchesTree::Load(body.data, body.size);
  if (!history) {
    DIAG_WARNF("PatchesHistory.xdb does not parse (%u bytes)", unsigned(body.size));
    HttpErrorEvent.Fire(kUnreadableHistory);
  } else if (PatchesTree::FollowsHistory(*history, versions_)) {
    OkEvent.Fire();
  } else {
    FailEvent.Fire();
  }
  return false;
}

bool HttpCheckingClient::OnNetworkError(int32_t code) {
  // Only the first outcome of a fetch is reported.
  if (!running_) return false;
  running_ = false;
  NetworkErrorEvent.Fire(code);
  return false;
}

bool HttpCheckingClient::OnHttpError(int32_t code) {
  if (!running_) return false;
  running_ = false;
  HttpErrorEvent.Fire(code);
  return false;
}

Strong<ICheckingServer> CreateCheckingServer(const ServerAddress& address,
                                             const nstl::wstring& installedVersion,
                                             const MultiPatch* multiPatch) {
  if (installedVersion.empty() || !multiPatch || multiPatch->patches.empty()) return nullptr;
  // Example: installed "1.0" with patches to "1.1" and "1.2" gives versions {"1.0", "1.1", "1.2"},
  // in the set's order.
  nstl::vector<nstl::wstring> versions;
  versions.push_back(installedVersion);
  for (const PatchFileInfo& patch : multiPatch->patches) versions.push_back(patch.version);
  return NewOrNull<HttpCheckingClient>(address, versions);
}
