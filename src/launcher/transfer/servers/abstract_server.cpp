/*
 * Implements the shared base of the update-server clients. The constructor copies the address
 * fields and binds the embedded HttpClient's events to relay methods. DoRequest converts the wide
 * name and starts one GET, and Poll drives the client, so every relay runs inside Poll. The relays
 * feed headers and consumed byte counts to length_, then re-fire each event to this object's
 * subscribers.
 */
#include "launcher/transfer/servers/abstract_server.h"

#include "basic/str_proc.h"

namespace AbstractServer {

AbstractServerBase::AbstractServerBase(const ServerAddress& address)
    : host_(address.host),
      pathPrefix_(address.pathPrefix),
      port_(address.port),
      timeout_(address.timeout) {
  // Once per client rather than per request: a second request on the same client must not
  // deliver each event twice.
  client_.HeadersEvent.Connect<&AbstractServerBase::OnHeaders>(this);
  client_.DataEvent.Connect<&AbstractServerBase::OnData>(this);
  client_.CompleteEvent.Connect<&AbstractServerBase::OnComplete>(this);
  client_.NetworkErrorEvent.Connect<&AbstractServerBase::OnNetworkError>(this);
  client_.HttpErrorEvent.Connect<&AbstractServerBase::OnHttpError>(this);
}

AbstractServerBase::~AbstractServerBase() = default;

// A thin public entry that dispatches to the virtual DoRequest.
bool AbstractServerBase::Request(const nstl::wstring& name) { return DoRequest(name); }

bool AbstractServerBase::DoRequest(const nstl::wstring& name) {
  nstl::string narrow;
  StrProc::WideToMultiByte(&narrow, name);
  // Cleared before the GET so the previous response's announced length cannot judge this body.
  length_.Reset();
  client_.Get(host_, port_, pathPrefix_ + narrow, timeout_);
  return true;
}

bool AbstractServerBase::Poll(int64_t elapsedMs) {
  // The HTTP client lives inside this object, and owners release it from its own events.
  Strong<AbstractServerBase> hold;
  if (StrongCount() > 0) hold = this;
  return client_.Poll(elapsedMs);
}

bool AbstractServerBase::OnHeaders(HttpHeadersArg headers) {
  length_.OnHeaders(FromArg(headers));
  return HeadersEvent.Fire(headers);
}

bool AbstractServerBase::OnData(HttpBodyArg body) {
  bool consumed = DataEvent.Fire(body);
  // Only consumed bytes are counted, so OnComplete's length check sees exactly what subscribers
  // took.
  if (consumed) length_.OnConsumed(FromArg(body).size);
  return consumed;
}

bool AbstractServerBase::OnComplete(HttpBodyArg body) {
  if (!length_.IsWhole(FromArg(body).size)) return OnNetworkError(HttpClient::kReadWriteFailed);
  return CompleteEvent.Fire(body);
}
bool AbstractServerBase::OnNetworkError(int32_t code) { return NetworkErrorEvent.Fire(code); }
bool AbstractServerBase::OnHttpError(int32_t code) { return HttpErrorEvent.Fire(code); }

}  // namespace AbstractServer
