/*
 * An HTTP/1.0 GET client driven entirely by its owner's Poll calls on one thread: Get resets the
 * state and queues the request, and each Poll runs the ready Asio steps, whose completion handlers
 * chain resolve, connect, write, status line, head and body reads. Every pending handler captures
 * request_, and End bumps it, so a handler left from an earlier or ended request returns without
 * touching anything. Failures found inside Get are only recorded in refused_ and reported by the
 * next Poll; every later failure fires NetworkErrorEvent or HttpErrorEvent at once. Poll also ends
 * a request that stays idle past its time-out or falls below the pace.
 */
#include "launcher/transfer/http/http_client.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

// Boost 1.74's Asio uses std::exchange without including <utility> itself.
// clang-format off
#include <utility>
#include <boost/asio.hpp>
// clang-format on

#include "basic/str_proc.h"
#include "launcher/transfer/http/body_length.h"
#include "nstl/diag.h"
#include "platform/worker_thread.h"

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// The longest stretch one Poll spends running ready steps.
constexpr std::chrono::milliseconds kPollBudget(5);

// Milliseconds on the steady clock, which does not go backwards when the system time is changed;
// only differences of it mean anything.
int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::atomic<HttpPaceClock> g_paceClock{nullptr};

// A clock set through SetHttpPaceClock replaces the steady one for the pace check only; idle time
// is counted from Poll's elapsedMs instead.
int64_t PaceNow() {
  HttpPaceClock clock = g_paceClock.load();
  return clock ? clock() : MonotonicMs();
}

// The system's allocation granularity, read once: the response and content buffers start at
// this size, so a typical document needs no reallocation.
size_t AllocationGranularity() {
  static const size_t granularity = [] {
    // Falls back to 4096 when sysconf gives no positive page size.
    long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<size_t>(page) : size_t{4096};
  }();
  return granularity;
}

// A CR or LF would let a server-supplied name add header lines to the request; a NUL would cut
// it short on the way.
bool HasLineBreakOrNul(const nstl::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text.data()[i];
    if (c == '\r' || c == '\n' || c == '\0') return true;
  }
  return false;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The status code of "version code reason" read the way a text stream reads a word and a
// number; -1 when the line has no number there or the version does not begin with "HTTP/".
int32_t ParseStatusLine(const char* line, size_t length) {
  // "HTTP/1.1 200 OK" gives 200 and "HTTP/1.1 +404" gives 404, while "HTTP/1.1 OK" and "FTP/1 200"
  // give -1.
  size_t pos = 0;
  while (pos < length && IsSpace(line[pos])) ++pos;
  size_t versionStart = pos;
  while (pos < length && !IsSpace(line[pos])) ++pos;
  // The version word must hold at least the five letters of "HTTP/"; a bare "HTTP/" passes.
  if (pos - versionStart < 5 || std::memcmp(line + versionStart, "HTTP/", 5) != 0) return -1;
  while (pos < length && IsSpace(line[pos])) ++pos;
  bool negative = false;
  if (pos < length && (line[pos] == '+' || line[pos] == '-')) negative = line[pos++] == '-';
  size_t digitsStart = pos;
  int64_t code = 0;
  while (pos < length && line[pos] >= '0' && line[pos] <= '9') {
    code = code * 10 + (line[pos++] - '0');
    if (code > INT32_MAX) return -1;  // a stream fails on overflow
  }
  if (pos == digitsStart) return -1;
  return static_cast<int32_t>(negative ? -code : code);
}

void Append(asio::streambuf* buffer, const char* text, size_t size) {
  // prepare grows the buffer as needed and throws past its maximum size; commit then makes the
  // bytes part of what data() returns.
  auto space = buffer->prepare(size);
  std::memcpy(space.data(), text, size);
  buffer->commit(size);
}
void Append(asio::streambuf* buffer, const char* text) { Append(buffer, text, std::strlen(text)); }
void Append(asio::streambuf* buffer, const nstl::string& text) {
  Append(buffer, text.data(), text.size());
}

}  // namespace

// Answers the clock set before, so a caller can put it back.
HttpPaceClock SetHttpPaceClock(HttpPaceClock clock) { return g_paceClock.exchange(clock); }

// Asks the system resolver for stream addresses of either family, AI_ADDRCONFIG keeping only
// families this machine has configured, and writes each as numeric text; false when the lookup
// fails or yields nothing usable.
bool SystemHostLookup(const std::string& host, std::vector<std::string>* addresses) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return false;
  for (addrinfo* entry = found; entry; entry = entry->ai_next) {
    char text[NI_MAXHOST];
    // An entry whose address cannot be turned into text is skipped.
    if (getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof(text), nullptr, 0,
                    NI_NUMERICHOST) == 0) {
      addresses->push_back(text);
    }
  }
  freeaddrinfo(found);
  return !addresses->empty();
}

// What a lookup's thread hands over. The thread keeps its own share, so a client released
// meanwhile leaves the record to the thread alone.
struct HttpClient::Lookup {
  // Guards the other fields between the lookup thread and TakeLookup.
  std::mutex mutex;
  bool done = false;
  bool ok = false;
  std::vector<std::string> addresses;
  // Kept in the record so TakeLookup can build endpoints from the address text alone.
  uint16_t port = 0;
};

struct HttpClient::Io {
  // Concurrency hint 1: the context only ever runs inside Poll, on the owner's thread.
  asio::io_context context{1};
  tcp::socket socket{context};
  asio::streambuf RequestBuffer;
  // The maximum size caps the head: async_read_until fails when the buffer fills before its
  // delimiter, which HeadFailure reports as a head too long.
  asio::streambuf ResponseBuffer{kMaxHeadBytes};  // every socket read lands here
  std::vector<uint8_t> ContentBuffer;             // body bytes waiting for a consumer
  std::vector<tcp::endpoint> endpoints;
  // Index of the endpoint ConnectNext tries next.
  size_t next = 0;
};

HttpClient::HttpClient(uint32_t maxBodyBytes, HostLookup lookup)
    : hostLookup_(std::move(lookup)), maxBodyBytes_(maxBodyBytes) {
  // Building the context may throw; a null io_ is recorded by Get as kPollFailed rather than
  // failing here.
  try {
    io_ = std::make_unique<Io>();
  } catch (...) {
    io_.reset();  // Get reports it as a poll failure
  }
}

HttpClient::~HttpClient() = default;

void HttpClient::Get(const nstl::string& host, uint16_t port, const nstl::string& path,
                     uint32_t timeoutMs) {
  // End first disowns every handler and lookup of the request before, so nothing of it reaches the
  // new one.
  End();
  running_ = true;
  stalled_ = false;
  refused_ = 0;
  idleMs_ = 0;
  timeoutMs_ = timeoutMs;
  pace_.Start(PaceNow(), timeoutMs);
  stage_ = Stage::kConnecting;
  headBytes_ = 0;
  bodyBytes_ = 0;
  // -1 means no readable Content-Length has been seen yet.
  announced_ = -1;
  ioError_.clear();
  address_ = "http://";
  address_ += host.c_str();
  address_ += ":" + std::to_string(port);
  address_ += path.c_str();
  status_ = 0;
  // None of these refusals fires an event here; Poll reports refused_ on its next call, so Get
  // never calls a subscriber.
  if (!io_) {
    refused_ = kPollFailed;
    return;
  }
  // A host with CR, LF or NUL counts as a name that does not resolve and such a path as a failed
  // write: neither reaches the request text.
  if (HasLineBreakOrNul(host)) {
    refused_ = kResolveFailed;
    return;
  }
  if (HasLineBreakOrNul(path)) {
    refused_ = kReadWriteFailed;
    return;
  }
  try {
    Io& io = *io_;
    io.RequestBuffer.consume(io.RequestBuffer.size());
    io.ResponseBuffer.consume(io.ResponseBuffer.size());
    io.ContentBuffer.clear();
    // Room reserved up front; the buffers grow from there.
    io.RequestBuffer.prepare(512);
    io.ResponseBuffer.prepare(AllocationGranularity());
    io.ContentBuffer.reserve(AllocationGranularity());
    Append(&io.RequestBuffer, "GET ");
    Append(&io.RequestBuffer, path);
    // HTTP/1.0 with "Connection: close": the server ends the body by closing, which OnContent
    // takes as the end of the answer.
    Append(&io.RequestBuffer, " HTTP/1.0\r\nHost: ");
    Append(&io.RequestBuffer, host);
    Append(&io.RequestBuffer, "\r\nAccept: */*\r\nConnection: close\r\n\r\n");
    // A context that ran out of work stays stopped until restarted and would run nothing posted to
    // it.
    if (io.context.stopped()) io.context.restart();
    if (!Resolve(host, port)) refused_ = kResolveFailed;
  } catch (...) {
    refused_ = kPollFailed;
  }
}

bool HttpClient::Resolve(const nstl::string& host, uint16_t port) {
  Io& io = *io_;
  io.endpoints.clear();
  io.next = 0;
  std::string name(host.data(), host.size());
  error_code notAnAddress;
  // A literal IPv4 or IPv6 address needs no lookup.
  asio::ip::address address = asio::ip::make_address(name, notAnAddress);
  // Captured so that a post outliving its request does nothing when it runs.
  uint32_t request = request_;
  if (!notAnAddress) {
    io.endpoints.emplace_back(address, port);
    // Every step completes inside Poll, this one too.
    asio::post(io.context, [this, request] {
      if (request == request_) OnResolve(true);
    });
    return true;
  }
  // The system's resolver may take many seconds, or never answer. It runs on a thread of its
  // own that nothing ever joins: ending the request only lets go of the record.
  auto lookup = std::make_shared<Lookup>();
  lookup->port = port;
  // A client built without a lookup function uses the system resolver.
  HostLookup resolve = hostLookup_ ? hostLookup_ : HostLookup(&SystemHostLookup);
  std::thread thread;
  int error = 0;
  // The thread holds its own share of the record and copies of the resolver and the name, so it
  // never touches the client.
  auto body = [lookup, resolve = std::move(resolve), name = std::move(name)] {
    std::vector<std::string> addresses;
    bool ok = false;
    try {
      ok = resolve(name, &addresses);
    } catch (...) {
      ok = false;
    }
    std::lock_guard<std::mutex> lock(lookup->mutex);
    lookup->ok = ok;
    lookup->addresses = std::move(addresses);
    lookup->done = true;
  };
  // On failure Resolve answers false, Get records kResolveFailed, and ioError_ carries the cause
  // into Poll's message.
  if (!Platform::StartWorkerThread(&thread, std::move(body), &error)) {
    ioError_ = "no thread for the host-name lookup: " + std::string(strerror(error));
    return false;
  }
  thread.detach();
  lookup_ = std::move(lookup);
  return true;
}

// Called by each Poll; false while no lookup is pending or its thread is not done, true once its
// result is taken, which Poll counts as a step run.
bool HttpClient::TakeLookup() {
  if (!lookup_) return false;
  std::shared_ptr<Lookup> lookup = lookup_;
  bool ok;
  std::vector<std::string> addresses;
  {
    std::lock_guard<std::mutex> lock(lookup->mutex);
    if (!lookup->done) return false;
    ok = lookup->ok;
    // Swapped out under the lock, so the address text is parsed after the lock is released.
    addresses.swap(lookup->addresses);
  }
  // Dropped before OnResolve, whose failure path ends the request and resets lookup_ again.
  lookup_.reset();
  for (const std::string& text : addresses) {
    error_code unreadable;
    asio::ip::address address = asio::ip::make_address(text, unreadable);
    if (!unreadable) io_->endpoints.emplace_back(address, lookup->port);
  }
  // Address text that does not parse is skipped; a lookup that succeeded with no usable address
  // counts as a failed resolve.
  OnResolve(ok && !io_->endpoints.empty());
  return true;
}

void HttpClient::OnResolve(bool ok) {
  if (!ok) return FailNetwork(kResolveFailed);
  if (!ConnectNext()) FailNetwork(kConnectFailed);
}

// Each resolved address is tried once, in the resolver's order.
bool HttpClient::ConnectNext() {
  Io& io = *io_;
  // False once every address has been tried, which the callers turn into kConnectFailed.
  if (io.next >= io.endpoints.size()) return false;
  error_code ignored;
  if (io.socket.is_open()) io.socket.close(ignored);
  tcp::endpoint endpoint = io.endpoints[io.next];
  ++io.next;
  uint32_t request = request_;
  io.socket.async_connect(endpoint, [this, request](const error_code& ec) {
    if (request != request_) return;
    // ioError_ keeps the latest attempt's cause for the final message.
    ioError_ = ec ? ec.message() : std::string();
    OnConnect(!ec);
  });
  return true;
}

void HttpClient::OnConnect(bool ok) {
  if (!ok) {
    if (!ConnectNext()) {
      FailNetwork(kConnectFailed,
                  std::string(NetworkFailureText(kConnectFailed)) + " (last: " + ioError_ + ")");
    }
    return;
  }
  // From here an idle time-out reads as no answer, or as a head that stopped.
  stage_ = Stage::kAnswer;
  uint32_t request = request_;
  // async_write completes only once the whole request is sent, or on an error.
  asio::async_write(io_->socket, io_->RequestBuffer.data(),
                    [this, request](const error_code& ec, size_t) {
                      if (request != request_) return;
                      ioError_ = ec ? ec.message() : std::string();
                      OnWriteRequest(!ec);
                    });
}

void HttpClient::OnWriteRequest(bool ok) {
  if (!ok) return FailNetwork(kReadWriteFailed, "the request could not be sent: " + ioError_);
  uint32_t request = request_;
  // Past the head cap the read fails, which ends the request with 3.
  asio::async_read_until(io_->socket, io_->ResponseBuffer, "\r\n",
                         [this, request](const error_code& ec, size_t length) {
                           if (request != request_) return;
                           ioError_ = ec ? ec.message() : std::string();
                           OnStatusLine(!ec, length);
                         });
}

void HttpClient::OnStatusLine(bool ok, size_t lineLength) {
  if (!ok) return FailNetwork(kReadWriteFailed, HeadFailure());
  // data() starts at the status line, and lineLength counts it up to and with its CRLF, which the
  // -2 leaves out; bytes read past it stay in the buffer.
  const char* line = static_cast<const char*>(io_->ResponseBuffer.data().data());
  status_ = ParseStatusLine(line, lineLength - 2);
  // Only 200 goes on to the head; 403 and 404 count as not found, 500 as a server error, anything
  // else (-1 included) as a bad status.
  switch (status_) {
    case 200: {
      // The status line stays in the buffer: its line end is the first half of the blank
      // line that ends a head without header lines.
      uint32_t request = request_;
      asio::async_read_until(io_->socket, io_->ResponseBuffer, "\r\n\r\n",
                             [this, request](const error_code& ec, size_t length) {
                               if (request != request_) return;
                               ioError_ = ec ? ec.message() : std::string();
                               OnHeaders(!ec, length);
                             });
      return;
    }
    case 403:
    case 404:
      return FailHttp(kNotFound);
    case 500:
      return FailHttp(kServerError);
    default:
      return FailHttp(kBadStatus);
  }
}

void HttpClient::OnHeaders(bool ok, size_t headLength) {
  if (!ok) return FailNetwork(kReadWriteFailed, HeadFailure());
  // headLength runs from the status line to the end of the blank line, since the status line was
  // never consumed.
  const char* head = static_cast<const char*>(io_->ResponseBuffer.data().data());
  const char* end = head + headLength;
  // Header lines start after the status line's LF, which the found delimiter guarantees is there.
  const char* pos = static_cast<const char*>(std::memchr(head, '\n', headLength)) + 1;
  HttpHeaders headers;
  while (pos < end) {
    const char* lineEnd = static_cast<const char*>(std::memchr(pos, '\n', end - pos));
    nstl::string line(pos, lineEnd);
    pos = lineEnd + 1;
    if (line == "\r") break;
    // Only lines containing "Content-Length" in exactly this case are parsed; every other header
    // is dropped, so HeadersEvent sees at most these.
    if (line.find("Content-Length", 0, 14) != nstl::string::npos) {
      ParseHeaderLine(line, &headers);
    }
  }
  // Bytes read past the head are already the body's start; they stay for TakeResponse.
  io_->ResponseBuffer.consume(headLength);
  headBytes_ = headLength;
  stage_ = Stage::kBody;
  auto length = headers.find(nstl::string("Content-Length"));
  uint32_t announced = 0;
  // An unreadable value leaves announced_ at -1, as if nothing was announced.
  if (length != headers.end() && ParseContentLength(length->second, &announced)) {
    announced_ = announced;
  }
  // With documentLimit_ set, an announced length above maxBodyBytes_ ends the request before any
  // body is read.
  if (documentLimit_ && announced_ > static_cast<int64_t>(maxBodyBytes_)) {
    return FailNetwork(kReadWriteFailed, "the answer announces " + std::to_string(announced_) +
                                             " bytes, above the " + std::to_string(maxBodyBytes_) +
                                             "-byte limit of this document");
  }
  // Moves the body bytes that arrived with the head into ContentBuffer.
  if (!TakeResponse()) return FailNetwork(kReadWriteFailed, TooLargeText());
  if (!headers.empty()) {
    uint32_t request = request_;
    HeadersEvent.Fire(ToArg(headers));
    if (request != request_) return;  // a subscriber started another request
  }
  ReadContent();
}

void HttpClient::ReadContent() {
  uint32_t request = request_;
  // transfer_at_least(1) completes as soon as any bytes arrive, so each piece is offered as it
  // comes; the read ends with eof when the server closes.
  asio::async_read(io_->socket, io_->ResponseBuffer, asio::transfer_at_least(1),
                   [this, request](const error_code& ec, size_t) {
                     if (request != request_) return;
                     ioError_ = ec ? ec.message() : std::string();
                     OnContent(!ec, ec == asio::error::eof);
                   });
}

void HttpClient::OnContent(bool ok, bool endOfStream) {
  if (!ok && !endOfStream) {
    return FailNetwork(kReadWriteFailed,
                       "the connection broke after " + BodyText() + ": " + ioError_);
  }
  if (!TakeResponse()) return FailNetwork(kReadWriteFailed, TooLargeText());
  // The bytes are handed over in a buffer of their own: a subscriber may start the next
  // request, which empties the client's buffers, while later subscribers still read them.
  std::vector<uint8_t> offered;
  offered.swap(io_->ContentBuffer);
  HttpBody body{offered.data(), static_cast<uint32_t>(offered.size())};
  // End comes first, so the client is idle when CompleteEvent's subscribers run and may start the
  // next request, while the body lives on in offered.
  if (endOfStream) {
    End();
    // A length that does not match is only logged; the body is still delivered as complete.
    CheckAnnouncedLength();
    CompleteEvent.Fire(ToArg(body));
    return;
  }
  uint32_t request = request_;
  // When Fire answers true the bytes are dropped; otherwise they go back, and the next piece is
  // appended after them.
  bool consumed = DataEvent.Fire(ToArg(body));
  if (request != request_) return;
  if (consumed) offered.clear();
  io_->ContentBuffer.swap(offered);
  ReadContent();
}

// Splits a header line at every ": "; the first non-empty piece is the name and the next
// non-empty one the value, kept as it stands.
void HttpClient::ParseHeaderLine(const nstl::string& line, HttpHeaders* headers) {
  // "Content-Length: 42\r" gives the name "Content-Length" and the value "42\r", its CR kept,
  // which ParseContentLength accepts.
  nstl::vector<nstl::string> pieces = StrProc::Split(line, ": ");
  const nstl::string* name = nullptr;
  for (const nstl::string& piece : pieces) {
    if (piece.empty()) continue;
    if (!name) {
      name = &piece;
    } else {
      (*headers)[*name] = piece;
      return;
    }
  }
}

// Moves every byte in ResponseBuffer into ContentBuffer; false, with both buffers left as they
// were, when the sum would pass maxBodyBytes_ or memory runs out.
bool HttpClient::TakeResponse() {
  Io& io = *io_;
  size_t size = io.ResponseBuffer.size();
  if (size == 0) return true;
  // Compared with the room left, so no sum can overflow: with a 100-byte limit and 60 bytes held,
  // 41 new bytes fail and 40 pass.
  if (size > maxBodyBytes_ - io.ContentBuffer.size()) return false;
  const uint8_t* bytes = static_cast<const uint8_t*>(io.ResponseBuffer.data().data());
  try {
    io.ContentBuffer.insert(io.ContentBuffer.end(), bytes, bytes + size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  io.ResponseBuffer.consume(size);
  // Counts every byte moved, consumed or not; CheckAnnouncedLength compares it with announced_.
  bodyBytes_ += size;
  return true;
}

uint64_t HttpClient::ReceivedBytes() const {
  // Bytes still waiting in ResponseBuffer count too, so a head in progress shows its progress.
  return headBytes_ + bodyBytes_ + (io_ ? io_->ResponseBuffer.size() : 0);
}

std::string HttpClient::BodyText() const {
  std::string text = std::to_string(bodyBytes_) + " bytes of the body";
  if (announced_ >= 0) text += " of " + std::to_string(announced_) + " announced";
  return text;
}

std::string HttpClient::HeadFailure() const {
  // A full buffer means the delimiter was not found within kMaxHeadBytes; anything less is a
  // broken connection.
  if (io_ && io_->ResponseBuffer.size() >= kMaxHeadBytes) {
    return "the answer's head is longer than the " + std::to_string(kMaxHeadBytes) + "-byte limit";
  }
  return "the connection broke before the answer's head was whole, after " +
         std::to_string(ReceivedBytes()) + " bytes: " + ioError_;
}

std::string HttpClient::TooLargeText() const {
  return "the answer is larger than the " + std::to_string(maxBodyBytes_) + "-byte limit";
}

std::string HttpClient::IdleCause() const {
  const std::string within = "nothing more within " + std::to_string(timeoutMs_) + " ms";
  switch (stage_) {
    case Stage::kConnecting:
      return "no connection within " + std::to_string(timeoutMs_) + " ms";
    case Stage::kAnswer:
      if (ReceivedBytes() == 0) return "no answer within " + std::to_string(timeoutMs_) + " ms";
      return "the answer's head stopped after " + std::to_string(ReceivedBytes()) + " bytes; " +
             within;
    case Stage::kBody:
    default:
      return "the body stopped after " + BodyText() + "; " + within;
  }
}

std::string HttpClient::PaceCause() {
  // Note answers true while the pace holds, and only then is the cause empty.
  if (pace_.Note(PaceNow(), ReceivedBytes())) return {};
  std::string text = "too slow: " + std::to_string(pace_.LastWindowBytes()) +
                     " bytes in the last " + std::to_string(pace_.LastWindowSpanMs()) +
                     " ms, below " + std::to_string(HttpPace::kMinBytesPerSecond) +
                     " bytes/s over " + std::to_string(pace_.WindowMs()) + " ms; ";
  switch (stage_) {
    case Stage::kConnecting:
      return text + "not connected yet";
    case Stage::kAnswer:
      return text + "the answer's head was not whole yet";
    case Stage::kBody:
    default:
      return text + BodyText() + " had come";
  }
}

void HttpClient::CheckAnnouncedLength() const {
  if (announced_ < 0 || bodyBytes_ == static_cast<uint64_t>(announced_)) return;
  if (bodyBytes_ < static_cast<uint64_t>(announced_)) {
    DIAG_WARNF("GET %s: the body ended after %llu of %lld announced bytes", address_.c_str(),
               static_cast<unsigned long long>(bodyBytes_), static_cast<long long>(announced_));
  } else {
    DIAG_WARNF("GET %s: the body ran to %llu bytes, past the %lld announced", address_.c_str(),
               static_cast<unsigned long long>(bodyBytes_), static_cast<long long>(announced_));
  }
}

const char* HttpClient::NetworkFailureText(int32_t code) {
  switch (code) {
    case kResolveFailed:
      return "the host name does not resolve";
    case kConnectFailed:
      return "no connection to any of the host's addresses";
    case kReadWriteFailed:
      return "the connection broke, or the answer is too large";
    case kTimedOut:
      return "no answer in time";
    case kPollFailed:
      return "the network could not be used";
    default:
      return "network failure";
  }
}

void HttpClient::End() {
  // Each pending handler compares its captured request with request_, so the increment disowns all
  // of them, and closing the socket makes Asio complete its pending operations with an error those
  // handlers ignore.
  ++request_;
  running_ = false;
  // A pending lookup thread keeps its own share and finishes alone.
  lookup_.reset();
  if (io_) {
    error_code ignored;
    io_->socket.close(ignored);
  }
}

void HttpClient::FailNetwork(int32_t code, const std::string& cause) {
  End();
  DIAG_WARNF("GET %s failed: %s (code %d)", address_.c_str(),
             cause.empty() ? NetworkFailureText(code) : cause.c_str(), code);
  // Fired after End, so a subscriber may start the next request from it.
  NetworkErrorEvent.Fire(code);
}

void HttpClient::FailHttp(int32_t code) {
  End();
  // optional_ names a document that may be absent: its 404 is logged as an absence, not as a
  // failure.
  if (optional_ && status_ == 404) {
    DIAG_WARNF("no %s on the server: GET %s answered 404", optional_, address_.c_str());
  } else {
    DIAG_WARNF("GET %s failed: HTTP status %d (code %d)", address_.c_str(), status_, code);
  }
  HttpErrorEvent.Fire(code);
}

bool HttpClient::Poll(int64_t elapsedMs) {
  // A subscriber may release the last holder of this client.
  Strong<HttpClient> hold;
  // hold keeps the client alive until Poll returns, even if a subscriber drops the last other
  // strong reference.
  if (StrongCount() > 0) hold = this;
  // Refusals recorded by Get are reported here, one Poll later.
  if (refused_ != 0) {
    int32_t code = refused_;
    refused_ = 0;
    End();
    // Only a refusal for want of a usable network stalls the client, making Poll answer false.
    stalled_ = code == kPollFailed;
    DIAG_WARNF("GET %s failed: %s (code %d)", address_.c_str(),
               ioError_.empty() ? NetworkFailureText(code) : ioError_.c_str(), code);
    NetworkErrorEvent.Fire(code);
    // A subscriber may have started the next request, which clears the stall.
    return !stalled_;
  }
  if (!running_) return !stalled_;
  size_t ran = 0;
  try {
    // A finished lookup counts as a step run, so the idle count starts over.
    if (TakeLookup()) ++ran;
    if (io_->context.stopped()) io_->context.restart();
    // Ready steps run one at a time within a budget: a server that always has more data
    // ready would otherwise keep a single poll, and the user-interface thread, to itself.
    auto deadline = std::chrono::steady_clock::now() + kPollBudget;
    // poll_one runs at most one ready handler and never waits.
    while (io_->context.poll_one() > 0) {
      ++ran;
      if (std::chrono::steady_clock::now() >= deadline) break;
    }
  } catch (...) {
    // Any exception from a step ends the request and stalls the client.
    End();
    stalled_ = true;
    NetworkErrorEvent.Fire(kPollFailed);
    return !stalled_;
  }
  if (!running_) return !stalled_;
  // Any step run resets the idle count; otherwise the poll's elapsed time is added, held at
  // INT64_MAX so a huge elapsedMs cannot wrap.
  if (ran > 0) {
    idleMs_ = 0;
  } else if (elapsedMs > 0) {
    idleMs_ = elapsedMs > INT64_MAX - idleMs_ ? INT64_MAX : idleMs_ + elapsedMs;
  }
  std::string cause;
  // Idle time past timeoutMs_ is checked before the pace: with timeoutMs_ 10000 and idle Polls of
  // 16 ms, the 626th such Poll reaches 10016 ms and ends the request.
  if (idleMs_ > static_cast<int64_t>(timeoutMs_)) {
    cause = IdleCause();
  } else {
    cause = PaceCause();
  }
  if (!cause.empty()) {
    stalled_ = true;
    FailNetwork(kTimedOut, cause);
    // An owner that answers the time-out with its next fetch (the patch client's probe turns
    // into the server list) must go on being polled.
    return !stalled_;
  }
  return true;
}
