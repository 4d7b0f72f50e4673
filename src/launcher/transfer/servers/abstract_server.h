#pragma once
// The generic client of the update server: fetches one named file below the server's path
// prefix through its own HttpClient and re-fires that client's five events as its own, so that
// owners subscribe to the server client and never see the HTTP layer. Every result arrives
// inside Poll, on the thread that polls.

#include <cstdint>

#include "basic/event.h"
#include "basic/refcount.h"
#include "launcher/params/server_address.h"
#include "launcher/transfer/http/body_length.h"
#include "launcher/transfer/http/http_client.h"
#include "nstl/string.h"

namespace AbstractServer {

class IAbstractServer : public RefCounter {
 public:
  // Requests the file `name` (relative to the path prefix). The outcome comes as exactly one
  // of CompleteEvent, HttpErrorEvent or NetworkErrorEvent.
  virtual bool Request(const nstl::wstring& name) = 0;
  // Polls the HTTP client; false once the request has ended with network error 9 or 11.
  virtual bool Poll(int64_t elapsedMs) = 0;

  // Arguments and codes are HttpClient's; a data handler that returns true consumes the bytes.
  Event<HttpHeadersArg> HeadersEvent;
  Event<HttpBodyArg> DataEvent;
  Event<HttpBodyArg> CompleteEvent;
  Event<int32_t> NetworkErrorEvent;
  Event<int32_t> HttpErrorEvent;

 protected:
  ~IAbstractServer() override = default;

  // Relays of the HTTP client's events: each fires this client's event of the same kind and
  // returns its subscribers' OR.
  virtual bool OnHeaders(HttpHeadersArg headers) = 0;
  virtual bool OnData(HttpBodyArg body) = 0;
  virtual bool OnComplete(HttpBodyArg body) = 0;
  virtual bool OnNetworkError(int32_t code) = 0;
  virtual bool OnHttpError(int32_t code) = 0;
  virtual bool DoRequest(const nstl::wstring& name) = 0;
};

// Only the leaves of the three server kinds are ever made.
class AbstractServerBase : public IAbstractServer {
 public:
  bool Request(const nstl::wstring& name) override;
  bool Poll(int64_t elapsedMs) override;

 protected:
  explicit AbstractServerBase(const ServerAddress& address);
  ~AbstractServerBase() override = 0;

  bool OnHeaders(HttpHeadersArg headers) override;
  bool OnData(HttpBodyArg body) override;
  bool OnComplete(HttpBodyArg body) override;
  bool OnNetworkError(int32_t code) override;
  bool OnHttpError(int32_t code) override;
  // GET of the path prefix followed by `name` (UTF-8, not escaped) with the server's
  // time-out. Always true: failures arrive as events. A body shorter or longer than its
  // announced length ends with network error 3 instead of CompleteEvent.
  bool DoRequest(const nstl::wstring& name) override;

  nstl::string host_;
  nstl::string pathPrefix_;
  uint16_t port_;
  uint32_t timeout_;
  AnnouncedLength length_;
  HttpClient client_;
};

}  // namespace AbstractServer
