#include "launcher/transfer/http/http_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "basic/clock.h"
#include "basic/timer.h"
#include "http_server/loopback_http_server.h"
#include "launcher/transfer/http/http_recorder.h"
#include "platform/timer_service.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "support/warnings.h"

namespace {

using Server = LoopbackHttpServer;
using TransferTest::HttpRecorder;
using TransferTest::PollUntil;
using Events = std::vector<std::string>;

constexpr uint32_t kLongTimeout = 30000;

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  uint32_t state = 12345;
  for (char& c : bytes) {
    state = state * 1103515245 + 12345;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

// The minimum pace's clock: it stands still unless a test moves it.
int64_t g_paceNow = 0;
int64_t PaceNow() { return g_paceNow; }

class HttpClientTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start(dir_.Path()));
    previousPace_ = SetHttpPaceClock(&PaceNow);
    NewClient();
  }
  void TearDown() override { SetHttpPaceClock(previousPace_); }
  void NewClient(uint32_t maxBody = HttpClient::kDefaultMaxBodyBytes) {
    client_ = new HttpClient(maxBody);
    recorder_ = new HttpRecorder;
    recorder_->Subscribe(client_.Get());
  }
  void Get(const nstl::string& path, uint32_t timeout = kLongTimeout) {
    client_->Get("127.0.0.1", server_.Port(), path, timeout);
  }
  bool Finish() {
    return PollUntil(client_.Get(), [this] { return recorder_->outcomes > 0; });
  }
  // After the outcome nothing more fires, whatever time passes.
  void ExpectNothingMore() {
    Events before = recorder_->events;
    for (int i = 0; i < 20; ++i) client_->Poll(0);
    client_->Poll(int64_t{1} << 40);
    EXPECT_EQ(recorder_->events, before);
  }

  // Time passes for the owner's polls and the minimum pace alike.
  bool PollAfter(int64_t elapsedMs) {
    g_paceNow += elapsedMs;
    return client_->Poll(elapsedMs);
  }

  TestSupport::TempDir dir_;
  Server server_;
  Strong<HttpClient> client_;
  Strong<HttpRecorder> recorder_;
  HttpPaceClock previousPace_ = nullptr;
};

TEST_F(HttpClientTest, SendsExactlyTheRequestText) {
  server_.SetScript({Server::Send("HTTP/1.0 200 OK\r\n\r\n")});
  Get("/patch/Launcher.torrent");
  ASSERT_TRUE(Finish());
  ASSERT_EQ(server_.Received().size(), 1u);
  EXPECT_EQ(server_.Received()[0],
            "GET /patch/Launcher.torrent HTTP/1.0\r\nHost: 127.0.0.1\r\nAccept: */*\r\n"
            "Connection: close\r\n\r\n");
  // A head without header lines ends with the status line's own line end.
  EXPECT_EQ(recorder_->events, (Events{"complete:0"}));
}

TEST_F(HttpClientTest, StatusLineDecidesTheOutcome) {
  struct Case {
    const char* statusLine;
    const char* outcome;
  };
  const Case cases[] = {
      {"HTTP/1.0 200 OK", "complete:4"},
      {"HTTP/1.1 200 OK", "complete:4"},
      {"HTTP/1.1 302 Found", "http:-1"},
      {"HTTP/1.0 403 Forbidden", "http:-4"},
      {"HTTP/1.1 404 Not Found", "http:-4"},
      {"HTTP/1.0 500 Internal Server Error", "http:-5"},
      {"HTTP/1.0 503 Service Unavailable", "http:-1"},
      {"XTTP/1.0 200 OK", "http:-1"},
      {"HTTP 200 OK", "http:-1"},
      {"HTTP/1.0 OK", "http:-1"},
      {"HTTP/1.0 99999999999 Big", "http:-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statusLine);
    NewClient();
    server_.SetScript({Server::Send(std::string(c.statusLine) + "\r\n\r\nbody")});
    Get("/file");
    ASSERT_TRUE(Finish());
    EXPECT_EQ(recorder_->events, (Events{c.outcome}));
    ExpectNothingMore();
  }
}

TEST_F(HttpClientTest, BodyArrivingWithTheHeadGivesOnlyTheCompletion) {
  server_.SetScript({Server::Send(
      "HTTP/1.0 200 OK\r\nServer: test\r\nContent-Length: 5\r\nX-Other: 1\r\n\r\nhello")});
  Get("/file");
  ASSERT_TRUE(Finish());
  EXPECT_EQ(recorder_->events, (Events{"headers", "complete:5"}));
  EXPECT_EQ(recorder_->completed[0], "hello");
  // Only the length line is kept, its value as received.
  EXPECT_EQ(recorder_->headers, (HttpHeaders{{"Content-Length", "5\r"}}));
}

TEST_F(HttpClientTest, EmptyBodyCompletesWithLengthZero) {
  server_.SetScript({Server::Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")});
  Get("/file");
  ASSERT_TRUE(Finish());
  EXPECT_EQ(recorder_->events, (Events{"headers", "complete:0"}));
  ExpectNothingMore();
}

TEST_F(HttpClientTest, BodyInPiecesIsOfferedAsItComes) {
  struct Case {
    bool consume;
    std::vector<std::string> offered;
    std::string completed;
  };
  const Case cases[] = {
      {false, {"abc", "abcdef"}, "abcdef"},  // the growing prefix, then all of it
      {true, {"abc", "def"}, ""},            // each piece once, then nothing left
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.consume);
    NewClient();
    recorder_->consume = c.consume;
    // Each piece leaves the server only once the client has taken the one before.
    server_.SetScript({Server::Send("HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\n"), Server::Gate(),
                       Server::Send("abc"), Server::Gate(), Server::Send("def")});
    Get("/file");
    ASSERT_TRUE(PollUntil(client_.Get(), [&] { return !recorder_->events.empty(); }));
    server_.OpenGate();
    ASSERT_TRUE(PollUntil(client_.Get(), [&] { return recorder_->offered.size() == 1; }));
    server_.OpenGate();
    ASSERT_TRUE(Finish());
    EXPECT_EQ(recorder_->events, (Events{"headers", "data", "data",
                                         "complete:" + std::to_string(c.completed.size())}));
    EXPECT_EQ(recorder_->offered, c.offered);
    EXPECT_EQ(recorder_->completed[0], c.completed);
  }
}

TEST_F(HttpClientTest, WithoutContentLengthThereIsNoHeadersEvent) {
  // The body runs to the end of the stream, whether or not its pieces arrive apart.
  server_.SetScript({Server::Send("HTTP/1.0 200 OK\r\nServer: test\r\n\r\nabc"), Server::Gate(),
                     Server::Send("def")});
  Get("/file");
  server_.OpenGate();
  ASSERT_TRUE(Finish());
  EXPECT_EQ(recorder_->events.back(), "complete:6");
  EXPECT_EQ(recorder_->completed[0], "abcdef");
  for (const std::string& event : recorder_->events) EXPECT_NE(event, "headers");
}

TEST_F(HttpClientTest, WholeFileArrivesThroughEitherKindOfOwner) {
  const std::string file = Pattern(700 * 1000);
  dir_.Write("data/file.bin", file);
  for (bool consume : {false, true}) {
    SCOPED_TRACE(consume);
    NewClient();
    recorder_->consume = consume;
    Get("/data/file.bin");
    ASSERT_TRUE(Finish());
    ASSERT_EQ(recorder_->outcomes, 1);
    EXPECT_EQ(recorder_->headers, (HttpHeaders{{"Content-Length", "700000\r"}}));
    std::string streamed;
    for (const std::string& piece : recorder_->offered) streamed += piece;
    EXPECT_EQ(consume ? streamed + recorder_->completed[0] : recorder_->completed[0], file);
  }
}

TEST_F(HttpClientTest, RefusedConnectionGivesOneError8) {
  // Bound but not listening: connections to it are refused, and no one else can take it.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  socklen_t length = sizeof(address);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  client_->Get("127.0.0.1", ntohs(address.sin_port), "/file", kLongTimeout);
  ASSERT_TRUE(Finish());
  EXPECT_EQ(recorder_->events, (Events{"network:8"}));
  ExpectNothingMore();
  EXPECT_TRUE(client_->Poll(10));
  close(fd);
}

TEST_F(HttpClientTest, LineBreaksAndNulInHostOrPathAreRefusedUnsent) {
  struct Case {
    nstl::string host;
    nstl::string path;
    const char* outcome;
  };
  const Case cases[] = {
      {"127.0.0.1\r\nX-Injected: 1", "/file", "network:6"},
      {"127.0.0.1\n", "/file", "network:6"},
      {"127.0.0.1", "/file HTTP/1.0\r\nX-Injected: 1\r\n", "network:3"},
      {"127.0.0.1", "/a\rb", "network:3"},
      {"127.0.0.1", nstl::string("/a\0b", 4), "network:3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome);
    NewClient();
    client_->Get(c.host, server_.Port(), c.path, kLongTimeout);
    EXPECT_TRUE(recorder_->events.empty());  // reported inside Poll, like every outcome
    ASSERT_TRUE(Finish());
    EXPECT_EQ(recorder_->events, (Events{c.outcome}));
    ExpectNothingMore();
  }
  EXPECT_EQ(server_.Connections(), 0u);
}

TEST_F(HttpClientTest, OversizedAnswerGivesOneError3) {
  struct Case {
    const char* what;
    std::vector<Server::Step> script;
  };
  const std::string filler(64 * 1024, 'x');
  const Case cases[] = {
      {"status line", {Server::Endless("HTTP/1.0 200 OK ")}},
      {"headers",
       {Server::Send("HTTP/1.0 200 OK\r\n"), Server::Endless("X-Filler: " + filler + "\r\n")}},
      {"unconsumed body", {Server::Send("HTTP/1.0 200 OK\r\n\r\n"), Server::Endless(filler)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewClient(1024 * 1024);
    server_.SetScript(c.script);
    Get("/file");
    ASSERT_TRUE(Finish());
    ASSERT_FALSE(recorder_->events.empty());
    EXPECT_EQ(recorder_->events.back(), "network:3");
    EXPECT_EQ(recorder_->outcomes, 1);
    for (const std::string& piece : recorder_->offered) EXPECT_LE(piece.size(), 1024u * 1024u);
    ExpectNothingMore();
  }
}

// A document's own size: an answer that announces more ends at its head, one that sends more
// without saying ends at the size, and one of exactly the size comes whole.
TEST_F(HttpClientTest, ADocumentLimitRefusesAnAnnouncedLengthBeforeTheBody) {
  struct Case {
    const char* what;
    std::vector<Server::Step> script;
    const char* outcome;
  };
  const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: ";
  const Case cases[] = {
      {"announced above, then nothing",
       {Server::Send(head + "1025\r\n\r\n"), Server::Hold()},
       "network:3"},
      {"more than the size, unannounced",
       {Server::Send("HTTP/1.0 200 OK\r\n\r\n"), Server::Endless(std::string(512, 'x'))},
       "network:3"},
      {"exactly the size",
       {Server::Send(head + "1024\r\n\r\n" + std::string(1024, 'x'))},
       "complete:1024"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewClient();
    client_->LimitDocument(1024);
    server_.SetScript(c.script);
    Get("/file");
    ASSERT_TRUE(Finish());
    ASSERT_FALSE(recorder_->events.empty());
    EXPECT_EQ(recorder_->events.back(), c.outcome);
    EXPECT_EQ(recorder_->outcomes, 1);
    ExpectNothingMore();
  }
}

TEST_F(HttpClientTest, ConsumedBytesDoNotCountAgainstTheBodyCap) {
  NewClient(256 * 1024);
  recorder_->consume = true;
  server_.SetScript(
      {Server::Send("HTTP/1.0 200 OK\r\n\r\n"), Server::Endless(std::string(64 * 1024, 'x'))});
  Get("/file");
  size_t streamed = 0;
  ASSERT_TRUE(PollUntil(client_.Get(), [&] {
    for (; !recorder_->offered.empty(); recorder_->offered.pop_back()) {
      streamed += recorder_->offered.back().size();
    }
    return streamed > 4 * 1024 * 1024 || recorder_->outcomes > 0;
  }));
  EXPECT_EQ(recorder_->outcomes, 0);
}

TEST_F(HttpClientTest, NextRequestStartsFromInsideTheCompletion) {
  dir_.Write("first.txt", "first");
  dir_.Write("second.txt", "second!");
  recorder_->onOutcome = [this] {
    if (recorder_->outcomes == 1) Get("/second.txt");
  };
  Get("/first.txt");
  ASSERT_TRUE(PollUntil(client_.Get(), [this] { return recorder_->outcomes == 2; }));
  EXPECT_EQ(recorder_->events, (Events{"headers", "complete:5", "headers", "complete:7"}));
  EXPECT_EQ(recorder_->completed, (std::vector<std::string>{"first", "second!"}));
  EXPECT_EQ(server_.Connections(), 2u);
}

TEST_F(HttpClientTest, OwnerMayReleaseTheClientFromItsEvents) {
  dir_.Write("file.txt", "contents");
  struct Case {
    nstl::string path;
    const char* outcome;
  };
  const Case cases[] = {
      {"/file.txt", "complete:8"}, {"/missing.txt", "http:-4"}, {"/bad\npath", "network:3"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome);
    NewClient();
    Weak<HttpClient> weak(client_);
    recorder_->onOutcome = [this] { client_.Reset(); };
    Get(c.path);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return weak.Get() == nullptr; },
                                       std::chrono::seconds(10), [&] { weak.Get()->Poll(0); }));
    EXPECT_EQ(recorder_->outcomes, 1);
    EXPECT_EQ(recorder_->events.back(), c.outcome);
  }
}

TEST_F(HttpClientTest, AbandonedRequestReportsNothing) {
  dir_.Write("file.txt", "contents");
  server_.SetScript({Server::Hold()});
  Get("/held");
  ASSERT_TRUE(PollUntil(
      client_.Get(), [this] { return server_.WaitForRequest(0, std::chrono::milliseconds(0)); }));
  server_.ClearScript();
  Get("/file.txt");
  ASSERT_TRUE(Finish());
  EXPECT_EQ(recorder_->events, (Events{"headers", "complete:8"}));
}

// Every way a request ends short says in the log how far the answer got, so that a server that
// answers badly is told apart from one that cannot be reached. Time is only what the test
// moves.
TEST_F(HttpClientTest, EachFailureSaysInTheLogHowFarTheAnswerGot) {
  const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n";
  struct Case {
    const char* what;
    std::vector<Server::Step> script;
    uint32_t timeout;
    bool bodyFirst;   // the head, then the first body bytes (behind a gate) are in first
    int64_t elapsed;  // one poll with this much time; 0 for none
    const char* event;
    std::string cause;  // the log line after "GET <address>"
  };
  const Case cases[] = {
      {"no answer",
       {Server::Hold()},
       100,
       false,
       101,
       "network:9",
       " failed: no answer within 100 ms (code 9)"},
      {"a body that stops",
       {Server::Send(head), Server::Gate(), Server::Send("abc"), Server::Hold()},
       100,
       true,
       101,
       "network:9",
       " failed: the body stopped after 3 bytes of the body of 100 announced; nothing more "
       "within 100 ms (code 9)"},
      {"a body cut short",
       {Server::Send(head + "abc")},
       60000,
       false,
       0,
       "complete:3",
       ": the body ended after 3 of 100 announced bytes"},
      {"a body longer than announced",
       {Server::Send(head + std::string(101, 'x'))},
       60000,
       false,
       0,
       "complete:101",
       ": the body ran to 101 bytes, past the 100 announced"},
      {"no answer in 30 s is fine at a pace of 1 KiB/s",
       {Server::Send(head + std::string(100, 'x'))},
       60000,
       false,
       0,
       "complete:100",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewClient();
    server_.SetScript(c.script);
    const size_t connection = server_.Connections();
    TestSupport::WarningCapture capture;
    Get("/file", c.timeout);
    // The request is out, and what the server sends before it stops is in.
    bool ready = PollUntil(client_.Get(), [&] {
      return server_.WaitForRequest(connection, std::chrono::milliseconds(0)) &&
             (!c.bodyFirst || !recorder_->events.empty());
    });
    if (ready && c.bodyFirst) {
      server_.OpenGate();
      ready = PollUntil(client_.Get(), [&] { return !recorder_->offered.empty(); });
    }
    if (ready && c.elapsed > 0) {
      client_->Poll(0);  // the write's completion
      PollAfter(c.elapsed);
    }
    bool finished = ready && Finish();
    std::string warnings = capture.Finish();
    ASSERT_TRUE(finished) << warnings;
    EXPECT_EQ(recorder_->events.back(), c.event);
    const std::string address = "GET http://127.0.0.1:" + std::to_string(server_.Port()) + "/file";
    if (c.cause.empty()) {
      EXPECT_EQ(warnings.find(address), std::string::npos) << warnings;
    } else {
      EXPECT_NE(warnings.find(address + c.cause + "\n"), std::string::npos) << warnings;
    }
  }
}

// A server that drips its answer keeps the idle time-out from ever running out; the minimum
// pace ends it once 30 s have passed at below 1 KiB/s. Each step sends its piece, the client
// takes it, then two seconds pass.
TEST_F(HttpClientTest, ADripBelowTheMinimumPaceEndsAfterThirtySeconds) {
  struct Case {
    size_t piece;
    const char* outcome;  // after 16 steps, 32 s
  };
  const Case cases[] = {{1, "network:9"}, {2048, "complete:32768"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.piece);
    NewClient();
    const size_t announced = c.piece == 1 ? 100 : 16 * c.piece;
    std::vector<Server::Step> script = {Server::Send(
        "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(announced) + "\r\n\r\n")};
    for (int i = 0; i < 16; ++i) {
      script.push_back(Server::Gate());
      script.push_back(Server::Send(std::string(c.piece, 'x')));
    }
    // The slow answer would go on; the fast one ends when the test opens the last gate.
    script.push_back(c.piece == 1 ? Server::Hold() : Server::Gate());
    server_.SetScript(script);
    TestSupport::WarningCapture capture;
    Get("/file", 5000);
    // The head first, alone: body bytes that come with it are not offered until more come.
    bool going = PollUntil(client_.Get(), [&] { return !recorder_->events.empty(); });
    int endedAt = 0;
    for (int step = 1; going && step <= 16; ++step) {
      server_.OpenGate();
      const size_t before = recorder_->offered.size();
      going = PollUntil(client_.Get(), [&] { return recorder_->offered.size() > before; });
      PollAfter(2000);
      if (recorder_->outcomes > 0 && endedAt == 0) endedAt = step;
    }
    if (c.piece != 1) server_.OpenGate();
    bool finished = going && Finish();
    std::string warnings = capture.Finish();
    ASSERT_TRUE(finished) << warnings;
    EXPECT_EQ(endedAt, c.piece == 1 ? 16 : 0) << "no sooner than 30 s";
    EXPECT_EQ(recorder_->events.back(), c.outcome);
    if (c.piece == 1) {
      EXPECT_TRUE(std::regex_search(
          warnings, std::regex("failed: too slow: 15 bytes in the last 30000 ms, below 1024 "
                               "bytes/s over 30000 ms; 16 bytes of the body of 100 announced had "
                               "come \\(code 9\\)\n")))
          << warnings;
    }
  }
}

// The pace waits for the operator's time-out when it is longer than 30 s, and looks at the last
// window only: bytes sent early buy no time later. Each step opens the server's next gate (when
// it has a piece behind one), waits until the piece is in, then lets the time pass.
TEST_F(HttpClientTest, ThePaceWaitsForTheOperatorsTimeOutAndLooksAtTheLastWindow) {
  const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 200000\r\n\r\n";
  struct Step {
    std::string piece;  // empty: no gate, only time passes
    size_t bodySoFar;   // the body bytes in once the piece is; 0 for the head
    int64_t thenMs;
  };
  struct Case {
    const char* what;
    uint32_t timeout;
    std::vector<Step> steps;
    bool holdAtEnd;
    int endsAtStep;  // 0: not by the pace
    const char* outcome;
    const char* cause;
  };
  std::vector<Step> drip = {{head, 0, 0}, {std::string(100000, 'x'), 100000, 25000}};
  for (size_t i = 1; i <= 5; ++i) drip.push_back({"x", 100000 + i, 25000});
  const Case cases[] = {
      {"silent for 45 s within a time-out of 120 s",
       120000,
       {{"", 0, 45000}, {"HTTP/1.0 200 OK\r\n\r\nwhole", 0, 0}},
       false,
       0,
       "complete:5",
       nullptr},
      {"100 KB at once, then a byte every 25 s", 30000, drip, true, 4, "network:9",
       " failed: too slow: 2 bytes in the last 50000 ms, below 1024 bytes/s over 30000 ms; "
       "100002 bytes of the body of 200000 announced had come (code 9)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewClient();
    std::vector<Server::Step> script;
    for (const Step& step : c.steps) {
      if (step.piece.empty()) continue;
      script.push_back(Server::Gate());
      script.push_back(Server::Send(step.piece));
    }
    if (c.holdAtEnd) script.push_back(Server::Hold());
    server_.SetScript(script);
    const size_t connection = server_.Connections();
    TestSupport::WarningCapture capture;
    Get("/file", c.timeout);
    bool going = PollUntil(client_.Get(), [&] {
      return server_.WaitForRequest(connection, std::chrono::milliseconds(0));
    });
    client_->Poll(0);  // the write's completion
    int endedAt = 0;
    for (size_t i = 0; going && i < c.steps.size() && recorder_->outcomes == 0; ++i) {
      const Step& step = c.steps[i];
      if (!step.piece.empty()) {
        server_.OpenGate();
        going = PollUntil(client_.Get(), [&] {
          if (recorder_->outcomes > 0) return true;
          if (step.bodySoFar == 0) return !recorder_->events.empty();
          return !recorder_->offered.empty() && recorder_->offered.back().size() >= step.bodySoFar;
        });
      }
      if (!going || recorder_->outcomes > 0 || step.thenMs == 0) continue;
      PollAfter(step.thenMs);
      if (recorder_->outcomes > 0) endedAt = int(i + 1);
    }
    std::string warnings = capture.Finish();
    ASSERT_TRUE(going) << warnings;
    ASSERT_GT(recorder_->outcomes, 0) << warnings;
    EXPECT_EQ(endedAt, c.endsAtStep) << warnings;
    EXPECT_EQ(recorder_->events.back(), c.outcome) << warnings;
    const std::string address = "GET http://127.0.0.1:" + std::to_string(server_.Port()) + "/file";
    if (c.cause) {
      EXPECT_NE(warnings.find(address + c.cause), std::string::npos) << warnings;
    }
  }
}

// A host-name lookup the test controls: it answers `addresses` (false when empty), but only
// once the test opens it. Shared with the lookup's thread, which may outlive the client.
struct TestLookup {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int started = 0;
  int finished = 0;
  std::vector<std::string> addresses;
  std::vector<std::string> names;

  static HostLookup Function(const std::shared_ptr<TestLookup>& lookup) {
    return [lookup](const std::string& host, std::vector<std::string>* out) {
      std::unique_lock<std::mutex> lock(lookup->mutex);
      lookup->names.push_back(host);
      ++lookup->started;
      lookup->changed.notify_all();
      lookup->changed.wait(lock, [&] { return lookup->open; });
      *out = lookup->addresses;
      ++lookup->finished;
      lookup->changed.notify_all();
      return !out->empty();
    };
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    changed.notify_all();
  }
  // Waits until `count` lookups have started (or finished); false after ten seconds.
  bool WaitStarted(int count) {
    return WaitFor([&] { return started >= count; });
  }
  bool WaitFinished(int count) {
    return WaitFor([&] { return finished >= count; });
  }

 private:
  template <class Done>
  bool WaitFor(Done done) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), done);
  }
};

class HttpClientLookupTest : public HttpClientTest {
 protected:
  void NewLookupClient() {
    lookup_ = std::make_shared<TestLookup>();
    client_ = new HttpClient(HttpClient::kDefaultMaxBodyBytes, TestLookup::Function(lookup_));
    recorder_ = new HttpRecorder;
    recorder_->Subscribe(client_.Get());
  }
  void TearDown() override {
    // The lookup threads end before the test does.
    if (lookup_) {
      lookup_->Open();
      int started;
      {
        std::lock_guard<std::mutex> lock(lookup_->mutex);
        started = lookup_->started;
      }
      EXPECT_TRUE(lookup_->WaitFinished(started));
    }
    HttpClientTest::TearDown();
  }

  std::shared_ptr<TestLookup> lookup_;
};

TEST_F(HttpClientLookupTest, NamesGoToTheLookupAndItsAnswerComesInsidePoll) {
  dir_.Write("file.txt", "contents");
  struct Case {
    std::vector<std::string> addresses;
    const char* outcome;
  };
  const Case cases[] = {
      {{"127.0.0.1"}, "complete:8"},
      {{"not an address", "127.0.0.1"}, "complete:8"},
      {{}, "network:6"},
      {{"not an address"}, "network:6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome);
    NewLookupClient();
    lookup_->addresses = c.addresses;
    lookup_->Open();
    client_->Get("update.test", server_.Port(), "/file.txt", kLongTimeout);
    ASSERT_TRUE(lookup_->WaitFinished(1));
    EXPECT_TRUE(recorder_->events.empty()) << "reported inside Poll only";
    ASSERT_TRUE(Finish());
    EXPECT_EQ(recorder_->events.back(), c.outcome);
    EXPECT_EQ(lookup_->names, std::vector<std::string>{"update.test"});
  }
  // A dotted address is not looked up.
  NewLookupClient();
  Get("/file.txt");
  ASSERT_TRUE(Finish());
  EXPECT_EQ(recorder_->events.back(), "complete:8");
  EXPECT_EQ(lookup_->started, 0);
}

TEST_F(HttpClientLookupTest, NothingWaitsForALookupThatHangs) {
  dir_.Write("file.txt", "contents");
  struct Case {
    const char* what;
    bool release;  // the owner lets go of the client, or asks for the file again at once
  };
  const Case cases[] = {{"released", true}, {"asked again", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewLookupClient();
    lookup_->addresses = {"127.0.0.1"};
    const size_t connections = server_.Connections();
    client_->Get("update.test", server_.Port(), "/file.txt", 100);
    ASSERT_TRUE(lookup_->WaitStarted(1));
    // A watchdog opens the lookup if the test's thread is stuck behind it.
    std::thread watchdog([lookup = lookup_] {
      std::unique_lock<std::mutex> lock(lookup->mutex);
      if (!lookup->changed.wait_for(lock, std::chrono::seconds(10), [&] { return lookup->open; })) {
        lookup->open = true;
        lookup->changed.notify_all();
      }
    });
    // The time-out still comes while the lookup hangs.
    EXPECT_TRUE(client_->Poll(100));
    EXPECT_FALSE(client_->Poll(1));
    EXPECT_EQ(recorder_->events, (Events{"network:9"}));
    if (c.release) {
      client_.Reset();
    } else {
      Get("/file.txt");
    }
    bool waited;
    {
      std::lock_guard<std::mutex> lock(lookup_->mutex);
      waited = lookup_->finished > 0;
    }
    lookup_->Open();
    watchdog.join();
    EXPECT_FALSE(waited) << "the owner's thread waited for the lookup";

    // The lookup's late answer goes nowhere.
    ASSERT_TRUE(lookup_->WaitFinished(1));
    if (client_) {
      ASSERT_TRUE(PollUntil(client_.Get(), [this] { return recorder_->outcomes == 2; }));
      EXPECT_EQ(recorder_->events, (Events{"network:9", "headers", "complete:8"}));
      ExpectNothingMore();
    }
    EXPECT_EQ(recorder_->outcomes, client_ ? 2 : 1);
    EXPECT_EQ(server_.Connections() - connections, client_ ? 1u : 0u);
  }
}

// Time-outs, with time driven by the manual timer service and the clock's test source.
Platform::ManualTimerService* g_service = nullptr;
int64_t FakeClock() { return int64_t{1700000000000} + static_cast<int64_t>(g_service->Now()); }

struct Poller : RefCounter {
  bool OnTick(int64_t elapsed) {
    answers.push_back(client->Poll(elapsed));
    return true;
  }
  Strong<HttpClient> client;
  std::vector<bool> answers;
};

class HttpClientTimeoutTest : public HttpClientTest {
 protected:
  void SetUp() override {
    HttpClientTest::SetUp();
    g_service = &service_;
    Platform::SetCurrentTimerService(&service_);
    Clock::SetTestSource(FakeClock);
    timer_ = Timer::Create(3, this);
    poller_ = new Poller;
    poller_->client = client_;
    timer_->TickEvent.Connect<&Poller::OnTick>(poller_.Get());
  }
  void TearDown() override {
    timer_.Reset();
    Clock::SetTestSource(nullptr);
    Platform::SetCurrentTimerService(nullptr);
    g_service = nullptr;
    HttpClientTest::TearDown();
  }
  // Starts a request and polls without time passing until the server holds it and the
  // client has nothing left to do but wait.
  void StartHeld(uint32_t timeout) {
    server_.SetScript({Server::Hold()});
    Get("/file", timeout);
    ASSERT_TRUE(PollUntil(
        client_.Get(), [this] { return server_.WaitForRequest(0, std::chrono::milliseconds(0)); }));
    client_->Poll(0);  // the write's completion
    ASSERT_TRUE(timer_->Start(30));
  }
  void Tick(int times) {
    for (int i = 0; i < times; ++i) service_.Advance(30);
  }

  Platform::ManualTimerService service_;
  Strong<Timer> timer_;
  Strong<Poller> poller_;
};

TEST_F(HttpClientTimeoutTest, FourthIdlePollOf30MsPassesA100MsTimeout) {
  StartHeld(100);
  Tick(3);  // idle 90
  EXPECT_TRUE(recorder_->events.empty());
  Tick(1);  // idle 120
  EXPECT_EQ(recorder_->events, (Events{"network:9"}));
  EXPECT_EQ(poller_->answers, (std::vector<bool>{true, true, true, false}));
  Tick(2);  // the request has ended: no second report
  EXPECT_EQ(recorder_->events, (Events{"network:9"}));
  EXPECT_FALSE(poller_->answers.back());
}

TEST_F(HttpClientTimeoutTest, ARequestStartedInsideTheTimeOutKeepsThePollsGoing) {
  StartHeld(100);
  dir_.Write("file.txt", "contents");
  recorder_->onOutcome = [this] {
    if (recorder_->outcomes > 1) return;
    server_.ClearScript();
    Get("/file.txt");
  };
  Tick(4);  // idle 120: the time-out, and the next request from inside its event
  EXPECT_EQ(recorder_->events, (Events{"network:9"}));
  EXPECT_EQ(poller_->answers, (std::vector<bool>{true, true, true, true}))
      << "an owner that stops polling at false would never hear of the new request";
  ASSERT_TRUE(PollUntil(client_.Get(), [this] { return recorder_->outcomes == 2; }));
  EXPECT_EQ(recorder_->events, (Events{"network:9", "headers", "complete:8"}));
}

TEST_F(HttpClientTimeoutTest, ProgressResetsTheIdleTime) {
  server_.SetScript({Server::Send("HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\n"), Server::Gate(),
                     Server::Send("abc"), Server::Hold()});
  Get("/file", 100);
  ASSERT_TRUE(PollUntil(client_.Get(), [this] { return !recorder_->events.empty(); }));
  ASSERT_TRUE(timer_->Start(30));
  Tick(3);  // idle 90
  server_.OpenGate();
  ASSERT_TRUE(PollUntil(client_.Get(), [this] { return !recorder_->offered.empty(); }));
  Tick(3);  // idle 90 again, not 180
  EXPECT_EQ(recorder_->events, (Events{"headers", "data"}));
  Tick(1);
  EXPECT_EQ(recorder_->events, (Events{"headers", "data", "network:9"}));
}

TEST_F(HttpClientTimeoutTest, ZeroTimeoutFiresOnTheFirstIdlePoll) {
  StartHeld(0);
  EXPECT_TRUE(client_->Poll(0));  // no time passed: still in time
  Tick(1);
  EXPECT_EQ(recorder_->events, (Events{"network:9"}));
}

TEST_F(HttpClientTimeoutTest, TimeoutsAbove2To31DoNotTurnNegative) {
  StartHeld(0x80000000u);
  Tick(100);  // idle 3000
  EXPECT_TRUE(recorder_->events.empty());
  EXPECT_TRUE(client_->Poll(int64_t{0x80000000u} - 3000));  // equal is still in time
  EXPECT_TRUE(recorder_->events.empty());
  EXPECT_FALSE(client_->Poll(1));
  EXPECT_EQ(recorder_->events, (Events{"network:9"}));
}

}  // namespace
