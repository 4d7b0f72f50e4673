// HTTP responses as the HTTP client reads them: the input is everything a server on the
// loopback address sends back before closing the connection. The status line, the head's size
// cap, the kept headers and the body all take the client's own path, socket reads included.
//
// The first byte picks the client's body cap and whether the data handler consumes the bytes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "basic/refcount.h"
#include "fuzz_support.h"
#include "launcher/transfer/http/http_client.h"

namespace {

struct Outcome : RefCounter {
  int ends = 0;
  bool complete = false;
  bool consume = false;
  uint32_t maxBody = 0;
  std::string body;  // consumed and completed bytes, in order
  HttpHeaders headers;

  bool OnNetworkError(int32_t) { return ++ends, true; }
  bool OnHttpError(int32_t) { return ++ends, true; }
  bool OnHeaders(HttpHeadersArg arg) {
    headers = FromArg(arg);
    if (headers.empty()) FuzzSupport::Fail("headers event without headers");
    return true;
  }
  bool OnData(HttpBodyArg arg) {
    const HttpBody& offered = FromArg(arg);
    if (offered.size > maxBody) FuzzSupport::Fail("more body held than the cap");
    if (consume) body.append(reinterpret_cast<const char*>(offered.data), offered.size);
    return consume;
  }
  bool OnComplete(HttpBodyArg arg) {
    const HttpBody& offered = FromArg(arg);
    if (offered.size > maxBody) FuzzSupport::Fail("more body held than the cap");
    body.append(reinterpret_cast<const char*>(offered.data), offered.size);
    complete = true;
    return ++ends, true;
  }

 protected:
  ~Outcome() override = default;
};

// A listener on a free loopback port; closed when it goes.
struct Listener {
  int fd = -1;
  uint16_t port = 0;

  Listener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      FuzzSupport::Fail("no loopback listener");
    }
    port = ntohs(address.sin_port);
  }
  ~Listener() { close(fd); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (256u << 10)) return 0;
  const uint8_t options = data[0];
  const char* response = reinterpret_cast<const char*>(data + 1);
  const size_t responseSize = size - 1;

  // A client, a listener and an outcome of the input's own, so that every input starts from
  // the same state and one that fails inside a run fails again alone.
  const Listener listener;
  Strong<Outcome> outcome(new Outcome);
  const bool small = (options & 2) != 0;
  Strong<HttpClient> client(new HttpClient(small ? 64 : HttpClient::kDefaultMaxBodyBytes));
  client->NetworkErrorEvent.Connect<&Outcome::OnNetworkError>(outcome.Get());
  client->HttpErrorEvent.Connect<&Outcome::OnHttpError>(outcome.Get());
  client->HeadersEvent.Connect<&Outcome::OnHeaders>(outcome.Get());
  client->DataEvent.Connect<&Outcome::OnData>(outcome.Get());
  client->CompleteEvent.Connect<&Outcome::OnComplete>(outcome.Get());
  outcome->consume = (options & 1) != 0;
  outcome->maxBody = small ? 64 : HttpClient::kDefaultMaxBodyBytes;
  client->Get("127.0.0.1", listener.port, "/fuzz", 60000);

  // The server's side runs in the same loop, without blocking: accept, read the request's
  // head, send the input, close.
  int connection = -1;
  std::string request;
  bool requestRead = false;
  size_t sent = 0;
  bool closed = false;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (outcome->ends == 0) {
    if (std::chrono::steady_clock::now() > giveUp) FuzzSupport::Fail("the request never ended");
    client->Poll(0);
    if (connection < 0) {
      connection = accept4(listener.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    } else if (!requestRead) {
      char chunk[1024];
      ssize_t got = recv(connection, chunk, sizeof(chunk), 0);
      if (got > 0) request.append(chunk, static_cast<size_t>(got));
      requestRead = request.find("\r\n\r\n") != std::string::npos || got == 0;
    } else if (sent < responseSize) {
      ssize_t put = send(connection, response + sent, responseSize - sent, MSG_NOSIGNAL);
      if (put > 0) sent += static_cast<size_t>(put);
      if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK) sent = responseSize;
    } else if (!closed) {
      shutdown(connection, SHUT_WR);
      closed = true;
    }
  }
  if (connection >= 0) close(connection);
  client->Poll(0);
  if (outcome->ends != 1) FuzzSupport::Fail("a request ended more than once");

  // A completed answer hands over exactly the bytes after the head's blank line.
  if (outcome->complete) {
    const std::string all(response, responseSize);
    const size_t head = all.find("\r\n\r\n");
    if (head == std::string::npos) FuzzSupport::Fail("completed without a head");
    if (outcome->body != all.substr(head + 4)) FuzzSupport::Fail("body differs from what was sent");
  }
  return 0;
}
