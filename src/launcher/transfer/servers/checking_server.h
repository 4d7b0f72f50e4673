#pragma once
// The checking client tells the initial check whether a set of patches already on disk leads
// from the installed version along the update server's history, so that it may be applied
// without a new download: for each step, the server's own best patch out of the version must
// lead exactly to the version the set names next. One Request fetches "PatchesHistory.xdb" and
// ends with exactly one of the four events, fired inside Poll.

#include <cstdint>

#include "basic/event.h"
#include "basic/refcount.h"
#include "launcher/params/server_address.h"
#include "launcher/transfer/documents/multi_patch.h"
#include "launcher/transfer/http/body_length.h"
#include "launcher/transfer/http/http_client.h"
#include "nstl/string.h"
#include "nstl/vector.h"

class ICheckingServer : public RefCounter {
 public:
  // HttpErrorEvent code of this client; the others are HttpClient's (-1, -4, -5).
  static constexpr int32_t kUnreadableHistory = -3;

  // Starts the request; always true (failures arrive as events).
  virtual bool Request() = 0;
  // Polls the embedded HTTP client; false once it ended with network error 9 or 11.
  virtual bool Poll(int64_t elapsedMs) = 0;

  Event<void> OkEvent;               // the set follows the history
  Event<void> FailEvent;             // it does not (also: the installed version is unknown)
  Event<int32_t> NetworkErrorEvent;  // HttpClient's network codes
  Event<int32_t> HttpErrorEvent;     // HttpClient's HTTP codes, kUnreadableHistory

 protected:
  ~ICheckingServer() override = default;
};

class HttpCheckingClient final : public ICheckingServer {
 public:
  // `versions`: the installed version, then the version of each patch of the set, in order.
  HttpCheckingClient(const ServerAddress& address, const nstl::vector<nstl::wstring>& versions);

  bool Request() override;
  bool Poll(int64_t elapsedMs) override;

 protected:
  ~HttpCheckingClient() override = default;

 private:
  bool OnHeaders(HttpHeadersArg headers);
  bool OnComplete(HttpBodyArg arg);
  bool OnNetworkError(int32_t code);
  bool OnHttpError(int32_t code);

  nstl::vector<nstl::wstring> versions_;
  nstl::string host_;
  nstl::string pathPrefix_;
  uint16_t port_;
  uint32_t timeout_;
  AnnouncedLength length_;
  HttpClient client_;
  bool running_ = false;  // a fetch is outstanding: its outcome is ours to report
};

// Null when the installed version is empty, the set is null or lists no patch, or memory runs
// out.
Strong<ICheckingServer> CreateCheckingServer(const ServerAddress& address,
                                             const nstl::wstring& installedVersion,
                                             const MultiPatch* multiPatch);
