#pragma once
// A small HTTP server on 127.0.0.1 for tests, benchmarks and the demo. It runs on a thread of
// its own and never listens beyond loopback.
//
// By default it serves the files below a folder: GET and HEAD, HTTP/1.0 and HTTP/1.1 with
// keep-alive (pipelined requests are answered in order), and one "Range: bytes=a-b" range per
// request (206 with Content-Range; 416 when the range starts past the end), as web seeds use.
// A script replaces the files for client tests: after reading one request head, every new
// connection plays the script's steps and then closes.
//
// Every byte received is recorded, per connection in accept order.
//
// A line rate makes the server a slow line: every byte it sends, over all connections together,
// leaves at that rate at most, in small pieces paced evenly, as a throttled connection would
// carry them. The bytes sent are counted as the socket takes them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class LoopbackHttpServer {
 public:
  struct Step {
    enum class Kind {
      kSend,     // send `bytes` as they stand
      kPause,    // wait `ms` milliseconds
      kEndless,  // send `bytes` again and again until the client goes
      kHold,     // never answer more; the connection stays open until the client closes it
      kGate,     // wait until the test calls OpenGate
    };
    Kind kind;
    std::string bytes;
    uint32_t ms = 0;
  };
  static Step Send(std::string bytes) { return {Step::Kind::kSend, std::move(bytes), 0}; }
  static Step Pause(uint32_t ms) { return {Step::Kind::kPause, {}, ms}; }
  static Step Endless(std::string bytes) { return {Step::Kind::kEndless, std::move(bytes), 0}; }
  static Step Hold() { return {Step::Kind::kHold, {}, 0}; }
  static Step Gate() { return {Step::Kind::kGate, {}, 0}; }

  LoopbackHttpServer();
  ~LoopbackHttpServer();  // stops the server
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  // Listens on 127.0.0.1:`port` (0 takes a free port) and serves the files below `root`.
  // False when the port cannot be bound or the server already runs.
  bool Start(const std::string& root, uint16_t port = 0);
  // Closes every connection and ends the thread. The server cannot start again.
  void Stop();
  uint16_t Port() const;

  // Connections accepted from now on play `steps` instead of serving files; an empty script
  // closes right after the request head.
  void SetScript(std::vector<Step> steps);
  void ClearScript();
  // Lets one connection waiting at a gate step go on (or the next one that reaches a gate).
  void OpenGate();
  // Every connection's answers together leave at `bytesPerSecond` at most from now on; 0 sends
  // as fast as the sockets take them (the default). Meant for files; a script's own pauses
  // already set its pace.
  void SetLineRate(uint64_t bytesPerSecond);
  // Bytes written to the sockets so far, heads and bodies of every connection.
  uint64_t BytesSent() const;

  // The bytes received so far, one string per connection in accept order.
  std::vector<std::string> Received() const;
  size_t Connections() const;
  // Waits until connection `index` has received a whole request head ("\r\n\r\n"); false at
  // the deadline.
  bool WaitForRequest(size_t index, std::chrono::milliseconds timeout) const;

 private:
  struct Impl;
  class Connection;
  std::unique_ptr<Impl> impl_;
};
