#pragma once
// Fetches one file at a time with a plain HTTP/1.0 GET. The client has no thread: its owner
// calls Poll from a timer on the user-interface thread, every network step completes inside
// Poll, and results leave only through the five events, fired inside Poll on that thread. Only
// a host-name lookup runs elsewhere, on a thread that hands its answer over and is never
// waited for.
//
// A request ends with exactly one of: CompleteEvent, HttpErrorEvent, or NetworkErrorEvent.
// Nothing fires after that until the next Get, which may be called from inside any of the
// events (documents fetched in sequence start the next one from CompleteEvent).
//
// Besides the idle time-out of each Get, every request must keep a minimum pace (HttpPace):
// once more than max(30 s, the time-out) have passed since Get, an answer that brought less
// than 1 KiB/s over the last such window ends with network error 9 at the next Poll, as a
// server that drips its answer would otherwise hold its owner forever. That time is the
// monotonic clock's (SetHttpPaceClock), not the owner's.
//
// Every failure is written to the warnings (and so to the launcher's log) with the address and
// a cause that tells the stages apart: no address, no connection, no answer, an answer that
// stopped or was too slow (with the bytes that had come, and the length it announced), a body
// cut short of its announced length.
//
// Owners release their client from inside its events. Poll keeps a client that has a strong
// holder alive until it returns; an owner that embeds the client by value must hold itself
// across its own Poll the same way.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "basic/event.h"
#include "basic/refcount.h"
#include "launcher/transfer/http/http_pace.h"
#include "nstl/string.h"

// The body bytes a data or completion event offers: every byte no data handler has consumed.
struct HttpBody {
  const uint8_t* data = nullptr;
  uint32_t size = 0;
};

// The kept response headers: only lines containing "Content-Length", name to value as
// received (the value keeps the line's carriage return).
using HttpHeaders = std::map<nstl::string, nstl::string>;

// Events pass a single 32-bit or 64-bit value, so the body and header events pass the address
// of their record. The record is valid only while the subscriber runs.
enum class HttpBodyArg : uintptr_t {};
enum class HttpHeadersArg : uintptr_t {};
inline HttpBodyArg ToArg(const HttpBody& body) {
  return static_cast<HttpBodyArg>(reinterpret_cast<uintptr_t>(&body));
}
inline HttpHeadersArg ToArg(const HttpHeaders& headers) {
  return static_cast<HttpHeadersArg>(reinterpret_cast<uintptr_t>(&headers));
}
inline const HttpBody& FromArg(HttpBodyArg arg) {
  return *reinterpret_cast<const HttpBody*>(static_cast<uintptr_t>(arg));
}
inline const HttpHeaders& FromArg(HttpHeadersArg arg) {
  return *reinterpret_cast<const HttpHeaders*>(static_cast<uintptr_t>(arg));
}

// Looks up a host name for a TCP connection: its addresses as text ("192.0.2.7", "2001:db8::7",
// "fe80::7%eth0"), in the order they are to be tried; false when the name cannot be resolved.
// It may block as long as the system's resolver takes: the client runs it on a thread of its
// own and never waits for it.
using HostLookup =
    std::function<bool(const std::string& host, std::vector<std::string>* addresses)>;

// The clock the minimum pace is measured with: milliseconds of the monotonic clock. Tests put
// their own, so that no test waits for it; null puts the monotonic clock back. Returns the one
// it replaces.
using HttpPaceClock = int64_t (*)();
HttpPaceClock SetHttpPaceClock(HttpPaceClock clock);
// The system's resolver, addresses of the configured families only.
bool SystemHostLookup(const std::string& host, std::vector<std::string>* addresses);

class HttpClient : public RefCounter {
 public:
  // NetworkErrorEvent codes.
  static constexpr int32_t kReadWriteFailed = 3;  // also: an answer above a size cap
  static constexpr int32_t kResolveFailed = 6;
  static constexpr int32_t kConnectFailed = 8;  // on every resolved address
  static constexpr int32_t kTimedOut = 9;       // idle above the time-out at a Poll
  static constexpr int32_t kPollFailed = 11;
  // HttpErrorEvent codes.
  static constexpr int32_t kBadStatus = -1;  // unreadable, not "HTTP/", or none of the below
  static constexpr int32_t kNotFound = -4;   // 403 or 404
  static constexpr int32_t kServerError = -5;

  // The status line and headers together may not exceed this.
  static constexpr uint32_t kMaxHeadBytes = 64 * 1024;
  static constexpr uint32_t kDefaultMaxBodyBytes = 64 * 1024 * 1024;

  // `maxBodyBytes` caps the body bytes held for the owner (those not consumed by a data
  // handler); an answer that passes it ends with network error 3. Host names go to `lookup`
  // (the system's resolver when empty); a dotted address needs none.
  explicit HttpClient(uint32_t maxBodyBytes = kDefaultMaxBodyBytes, HostLookup lookup = nullptr);
  // Outstanding steps are dropped without running. A host-name lookup still running is left to
  // finish on its own thread: its answer goes nowhere.
  ~HttpClient() override;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Starts "GET `path` HTTP/1.0" to host:port with "Host: `host`" (no port), "Accept: */*" and
  // "Connection: close"; the body ends with the connection. A host or path containing CR, LF
  // or NUL is refused without sending anything: network error 6 (host) or 3 (path) at the
  // next Poll. A request still running is abandoned without an event (and its lookup, if any,
  // without waiting for it).
  void Get(const nstl::string& host, uint16_t port, const nstl::string& path, uint32_t timeoutMs);

  // Runs the network steps that are ready, without waiting; while more data keeps arriving it
  // stops after a few milliseconds and goes on at the next call. Time during which no step
  // completes adds up; above the time-out (equal is still in time) the request ends with
  // network error 9. False once the request has ended with 9 or 11 and no subscriber started
  // another inside that event; true while a request runs, whoever started it.
  bool Poll(int64_t elapsedMs);

  // From the next Get on, the answers are documents held whole, of at most `bytes` (the
  // constructor's cap no longer counts): a Content-Length above it ends the request with
  // network error 3 before any of the body is read, and so does a body that grows past it.
  void LimitDocument(uint32_t bytes) {
    maxBodyBytes_ = bytes;
    documentLimit_ = true;
  }

  // For a document the server need not have: a 404 is then logged as one plain line, "no
  // <what> on the server", instead of as a failure. It still ends with HttpErrorEvent (-4).
  // `what` must outlive the client (a literal).
  void SetOptional(const char* what) { optional_ = what; }

  // Subscribers' results: DataEvent's OR says whether the offered bytes are consumed (and
  // dropped); the others' are ignored.
  Event<int32_t> NetworkErrorEvent;
  Event<int32_t> HttpErrorEvent;
  Event<HttpHeadersArg> HeadersEvent;  // only when a "Content-Length" line was kept
  // Each read of the body offers every unconsumed byte, from the first.
  Event<HttpBodyArg> DataEvent;
  // At the end of the body, with every byte never consumed.
  Event<HttpBodyArg> CompleteEvent;

 private:
  struct Io;
  struct Lookup;

  // False when the lookup cannot be started.
  bool Resolve(const nstl::string& host, uint16_t port);
  // Takes the answer of the running lookup when it has come; false while it has not.
  bool TakeLookup();
  void OnResolve(bool ok);
  bool ConnectNext();
  void OnConnect(bool ok);
  void OnWriteRequest(bool ok);
  void OnStatusLine(bool ok, size_t lineLength);
  void OnHeaders(bool ok, size_t headLength);
  static void ParseHeaderLine(const nstl::string& line, HttpHeaders* headers);
  void ReadContent();
  void OnContent(bool ok, bool endOfStream);
  // Moves what the last read brought into the content buffer; false above the body cap.
  bool TakeResponse();
  // Ends the running request: later completions of its steps are ignored.
  void End();
  // Both also write the failure with the address and the cause to the warnings (and so to
  // the launcher's log). Without a cause, the code's own words.
  void FailNetwork(int32_t code, const std::string& cause = std::string());
  void FailHttp(int32_t code);
  static const char* NetworkFailureText(int32_t code);
  // Every byte of the answer received so far, head and body.
  uint64_t ReceivedBytes() const;
  // "1234 bytes of the body" with " of 5000 announced" when a length was announced.
  std::string BodyText() const;
  // "the connection broke before the answer's head was whole ..." with the bytes and the cause.
  std::string HeadFailure() const;
  std::string TooLargeText() const;
  // Why a request that made no progress for the time-out ends, by how far it got.
  std::string IdleCause() const;
  // Why a request below the minimum pace ends; empty while it keeps the pace.
  std::string PaceCause();
  // Notes a body that ended short of (or beyond) its announced length.
  void CheckAnnouncedLength() const;

  std::unique_ptr<Io> io_;  // null when the network objects could not be made
  HostLookup hostLookup_;
  // Shared with the lookup's thread; let go of when the request ends, so the thread's answer
  // then lands in a record nobody reads.
  std::shared_ptr<Lookup> lookup_;
  uint32_t maxBodyBytes_;
  bool documentLimit_ = false;  // an announced length above maxBodyBytes_ is refused
  uint32_t request_ = 0;        // numbers the requests; a step of an older one is ignored
  bool running_ = false;
  bool stalled_ = false;  // ended by 9 or 11: Poll answers false until the next Get
  int32_t refused_ = 0;   // a network error Get decided on, fired by the next Poll
  int64_t idleMs_ = 0;
  uint32_t timeoutMs_ = 0;
  HttpPace pace_;
  // How far the running request got.
  enum class Stage { kConnecting, kAnswer, kBody };
  Stage stage_ = Stage::kConnecting;
  uint64_t headBytes_ = 0;          // the status line and headers, once read whole
  uint64_t bodyBytes_ = 0;          // body bytes taken from the socket
  int64_t announced_ = -1;          // the announced body length; -1 without a readable one
  std::string ioError_;             // the system's words for the last failed network step
  std::string address_;             // "http://host:port/path" of the running request
  int status_ = 0;                  // the status line's code, 0 before one was read
  const char* optional_ = nullptr;  // what a 404 means the server has none of
};
