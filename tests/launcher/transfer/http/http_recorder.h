#pragma once
// An owner for HTTP and server clients in tests: subscribes to the five events, writes each
// one down in order, and polls with a deadline.

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "basic/refcount.h"
#include "launcher/transfer/http/http_client.h"
#include "support/wait_until.h"

namespace TransferTest {

struct HttpRecorder : RefCounter {
  // "headers", "data", "complete:<size>", "network:<code>", "http:<code>", in firing order.
  std::vector<std::string> events;
  HttpHeaders headers;
  std::vector<std::string> offered;    // the bytes of each data event
  std::vector<std::string> completed;  // the bytes of each completion
  int outcomes = 0;
  bool consume = false;             // the data handler's answer
  std::function<void()> onOutcome;  // runs inside the event that ends a request

  template <class Source>
  void Subscribe(Source* source) {
    source->HeadersEvent.template Connect<&HttpRecorder::OnHeaders>(this);
    source->DataEvent.template Connect<&HttpRecorder::OnData>(this);
    source->CompleteEvent.template Connect<&HttpRecorder::OnComplete>(this);
    source->NetworkErrorEvent.template Connect<&HttpRecorder::OnNetworkError>(this);
    source->HttpErrorEvent.template Connect<&HttpRecorder::OnHttpError>(this);
  }

  bool OnHeaders(HttpHeadersArg arg) {
    events.push_back("headers");
    headers = FromArg(arg);
    return false;
  }
  bool OnData(HttpBodyArg arg) {
    const HttpBody& body = FromArg(arg);
    events.push_back("data");
    offered.emplace_back(reinterpret_cast<const char*>(body.data), body.size);
    return consume;
  }
  bool OnComplete(HttpBodyArg arg) {
    const HttpBody& body = FromArg(arg);
    events.push_back("complete:" + std::to_string(body.size));
    completed.emplace_back(reinterpret_cast<const char*>(body.data), body.size);
    return Outcome();
  }
  bool OnNetworkError(int32_t code) {
    events.push_back("network:" + std::to_string(code));
    return Outcome();
  }
  bool OnHttpError(int32_t code) {
    events.push_back("http:" + std::to_string(code));
    return Outcome();
  }

 private:
  bool Outcome() {
    ++outcomes;
    if (onOutcome) onOutcome();
    return false;
  }
};

// Polls `client` with 0 ms until `done` holds; false after ten seconds.
template <class Client, class Done>
bool PollUntil(Client* client, Done done) {
  return TestSupport::WaitUntil(done, std::chrono::seconds(10), [&] { client->Poll(0); });
}

}  // namespace TransferTest
