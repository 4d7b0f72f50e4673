/*
 * Checks that the three HTTP server client kinds fetch a named file from a scripted loopback
 * server and report it through the five events that an HttpRecorder writes down. A test builds a
 * client with a factory, subscribes one or more recorders, calls Request with a wide file name and
 * polls until an outcome fires. The server replays its script (Send, Gate, Hold) on every
 * connection, so one script serves each client of a loop. The tests cover the request line, the
 * relay of the body and of the owner's answer, length checks, unchanged error codes, released
 * owners and clients, and large time-outs.
 */
#include "launcher/transfer/servers/abstract_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "http_server/loopback_http_server.h"
#include "launcher/transfer/http/http_recorder.h"
#include "launcher/transfer/servers/http_global_override_client.h"
#include "launcher/transfer/servers/http_launcher_client.h"
#include "launcher/transfer/servers/http_sys_lv_client.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

using AbstractServer::IAbstractServer;
using Server = LoopbackHttpServer;
using TransferTest::HttpRecorder;
using TransferTest::PollUntil;
using Events = std::vector<std::string>;
using Factory = Strong<IAbstractServer> (*)(const ServerAddress&);

// The tests that loop over this table hold every kind to the same expectations.
const Factory kFactories[] = {
    GOverrideServer::CreateHttpGlobalOverrideClient,
    SysLVServer::CreateHttpSysLVClient,
    LauncherServer::CreateHttpLauncherClient,
};

class AbstractServerTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start(dir_.Path())); }

  // Points a client at the fixture's server under `prefix`. The time-out defaults to 30000;
  // LargeTimeoutFromTheAddressStaysLarge passes a far larger one.
  ServerAddress Address(const char* prefix, uint32_t timeout = 30000) const {
    ServerAddress address;
    address.host = "127.0.0.1";
    address.pathPrefix = prefix;
    address.port = server_.Port();
    address.timeout = timeout;
    return address;
  }
  // The returned Strong is what keeps the recorder alive; the client's connections do not, as
  // ReleasedOwnerIsSkippedAndTheOthersStillHear shows.
  Strong<HttpRecorder> Recorder(IAbstractServer* client) {
    Strong<HttpRecorder> recorder(new HttpRecorder);
    recorder->Subscribe(client);
    return recorder;
  }

  TestSupport::TempDir dir_;
  Server server_;
};

TEST_F(AbstractServerTest, RequestLineIsThePrefixAndTheNameAsTheyStand) {
  struct Case {
    const char* prefix;
    const wchar_t* name;
    const char* requestLine;
  };
  const Case cases[] = {
      {"/patch/", L"Launcher.torrent", "GET /patch/Launcher.torrent HTTP/1.0\r\n"},
      {"/patch/", L"my file.txt", "GET /patch/my file.txt HTTP/1.0\r\n"},  // not escaped
      {"/", L"", "GET / HTTP/1.0\r\n"},
      {"/p/", L"\u00e9t\u00e9.xdb", "GET /p/\xc3\xa9t\xc3\xa9.xdb HTTP/1.0\r\n"},
  };
  // One Send with a bare status line serves every client in the loop. A head without header lines
  // fires no headers event, only complete:0.
  server_.SetScript({Server::Send("HTTP/1.0 200 OK\r\n\r\n")});
  size_t index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requestLine);
    Strong<IAbstractServer> client = LauncherServer::CreateHttpLauncherClient(Address(c.prefix));
    ASSERT_TRUE(client);
    Strong<HttpRecorder> recorder = Recorder(client.Get());
    EXPECT_TRUE(client->Request(c.name));
    ASSERT_TRUE(PollUntil(client.Get(), [&] { return recorder->outcomes > 0; }));
    EXPECT_EQ(recorder->events, (Events{"complete:0"}));
    // Each client opens one connection, so the recorded requests line up with the cases in order.
    std::string request = server_.Received()[index++];
    // The name goes out as UTF-8 (é as C3 A9) with its space left raw. The rest of the request is
    // the same three fixed headers in every case.
    EXPECT_EQ(request.substr(0, request.find('\n') + 1), c.requestLine);
    EXPECT_EQ(request.substr(request.find('\n') + 1),
              "Host: 127.0.0.1\r\nAccept: */*\r\nConnection: close\r\n\r\n");
  }
}

TEST_F(AbstractServerTest, EveryKindRelaysTheBodyToBothKindsOfOwner) {
  // The body comes after the head, so the data relay carries the owner's answer back.
  server_.SetScript({Server::Send("HTTP/1.0 200 OK\r\nContent-Length: 11\r\n\r\n"), Server::Gate(),
                     Server::Send("<settings/>")});
  for (Factory factory : kFactories) {
    for (bool consume : {false, true}) {
      SCOPED_TRACE(consume);
      Strong<IAbstractServer> client = factory(Address("/patch/"));
      ASSERT_TRUE(client);
      Strong<HttpRecorder> recorder = Recorder(client.Get());
      recorder->consume = consume;
      client->Request(L"GlobalCFG.xdb");
      ASSERT_TRUE(PollUntil(client.Get(), [&] { return !recorder->events.empty(); }));
      server_.OpenGate();
      ASSERT_TRUE(PollUntil(client.Get(), [&] { return recorder->outcomes > 0; }));
      // The header value keeps its trailing carriage return.
      EXPECT_EQ(recorder->headers, (HttpHeaders{{"Content-Length", "11\r"}}));
      EXPECT_EQ(recorder->offered, (std::vector<std::string>{"<settings/>"}));
      // A data handler that answers true has taken the bytes, so the completion carries none.
      // Answering false leaves the whole body for the completion.
      EXPECT_EQ(recorder->completed[0], consume ? "" : "<settings/>");
    }
  }
}

// The body ends with the connection: one cut short, or one running past its announced length,
// is refused with network error 3, whether the owner consumed its bytes on the way or not.
TEST_F(AbstractServerTest, ABodyOtherThanItsAnnouncedLengthIsRefused) {
  struct Case {
    const char* head;
    const char* outcome;
  };
  const Case cases[] = {
      {"HTTP/1.0 200 OK\r\nContent-Length: 4000\r\n\r\n", "network:3"},  // cut off
      {"HTTP/1.0 200 OK\r\nContent-Length: 1999\r\n\r\n", "network:3"},  // runs long
      {"HTTP/1.0 200 OK\r\nContent-Length: x\r\n\r\n", "network:3"},
      {"HTTP/1.0 200 OK\r\nContent-Length: 2000\r\n\r\n", "complete"},
      {"HTTP/1.0 200 OK\r\n\r\n", "complete"},  // nothing announced
  };
  for (const Case& c : cases) {
    // Each case sends 2000 bytes after its head. An announced 4000 is cut short, 1999 runs one
    // byte long, and "x" cannot be read as a length. An announced 2000, or no length at all,
    // completes.
    server_.SetScript({Server::Send(c.head), Server::Gate(), Server::Send(std::string(2000, 'b'))});
    for (Factory factory : kFactories) {
      for (bool consume : {false, true}) {
        SCOPED_TRACE(std::string(c.head) + (consume ? " consumed" : ""));
        Strong<IAbstractServer> client = factory(Address("/patch/"));
        Strong<HttpRecorder> recorder = Recorder(client.Get());
        recorder->consume = consume;
        // The count taken before Request is the index of this client's connection. That lets the
        // wait below see its request arrive before the body is released.
        size_t connection = server_.Connections();
        client->Request(L"Launcher.torrent");
        ASSERT_TRUE(PollUntil(client.Get(), [&] {
          return server_.WaitForRequest(connection, std::chrono::milliseconds(0));
        }));
        server_.OpenGate();
        ASSERT_TRUE(PollUntil(client.Get(), [&] { return recorder->outcomes > 0; }));
        const std::string& last = recorder->events.back();
        // A completion is trimmed to "complete" so that the cases need not state its size.
        EXPECT_EQ(last.rfind("complete", 0) == 0 ? "complete" : last, c.outcome);
      }
    }
  }
}

TEST_F(AbstractServerTest, ErrorsAreRelayedUnchanged) {
  Strong<IAbstractServer> client =
      GOverrideServer::CreateHttpGlobalOverrideClient(Address("/patch/"));
  Strong<HttpRecorder> recorder = Recorder(client.Get());
  client->Request(L"missing.xdb");
  ASSERT_TRUE(PollUntil(client.Get(), [&] { return recorder->outcomes > 0; }));
  // A missing file comes through as http:-4, with no headers event before it.
  EXPECT_EQ(recorder->events, (Events{"http:-4"}));

  ServerAddress unreachable = Address("/patch/");
  // A host that carries a CRLF yields network error 6 and nothing else. Replacing the client and
  // recorder drops the first ones.
  unreachable.host = "127.0.0.1\r\nX-Injected: 1";
  client = SysLVServer::CreateHttpSysLVClient(unreachable);
  recorder = Recorder(client.Get());
  client->Request(L"x");
  ASSERT_TRUE(PollUntil(client.Get(), [&] { return recorder->outcomes > 0; }));
  EXPECT_EQ(recorder->events, (Events{"network:6"}));
}

TEST_F(AbstractServerTest, ReleasedOwnerIsSkippedAndTheOthersStillHear) {
  dir_.Write("patch/file.txt", "abc");
  Strong<IAbstractServer> client = LauncherServer::CreateHttpLauncherClient(Address("/patch/"));
  Strong<HttpRecorder> gone = Recorder(client.Get());
  Strong<HttpRecorder> staying = Recorder(client.Get());
  // The Weak only observes; reading null after Reset shows that nothing else holds the first
  // recorder.
  Weak<HttpRecorder> goneWeak(gone);
  gone.Reset();
  ASSERT_FALSE(goneWeak.Get());
  client->Request(L"file.txt");
  ASSERT_TRUE(PollUntil(client.Get(), [&] { return staying->outcomes > 0; }));
  // The file is served from disk, so its answer has headers, and both events reach the remaining
  // owner.
  EXPECT_EQ(staying->events, (Events{"headers", "complete:3"}));
}

TEST_F(AbstractServerTest, SecondRequestOnOneClientReportsEachEventOnce) {
  dir_.Write("patch/a.txt", "a");
  dir_.Write("patch/b.txt", "bb");
  Strong<IAbstractServer> client = LauncherServer::CreateHttpLauncherClient(Address("/patch/"));
  Strong<HttpRecorder> recorder = Recorder(client.Get());
  client->Request(L"a.txt");
  ASSERT_TRUE(PollUntil(client.Get(), [&] { return recorder->outcomes == 1; }));
  client->Request(L"b.txt");
  ASSERT_TRUE(PollUntil(client.Get(), [&] { return recorder->outcomes == 2; }));
  // The polls wait on exact outcome counts, so a stray event left over from the first request
  // would show up in this list.
  EXPECT_EQ(recorder->events, (Events{"headers", "complete:1", "headers", "complete:2"}));
}

TEST_F(AbstractServerTest, OwnerMayReleaseTheClientFromItsEvents) {
  dir_.Write("patch/file.txt", "abc");
  for (const wchar_t* name : {L"file.txt", L"missing.txt"}) {
    Strong<IAbstractServer> client = SysLVServer::CreateHttpSysLVClient(Address("/patch/"));
    Strong<HttpRecorder> recorder = Recorder(client.Get());
    Weak<IAbstractServer> weak(client);
    // The reset drops the test's hold on the client from inside the outcome event. The client must
    // still finish that event and fire no second outcome.
    recorder->onOutcome = [&client] { client.Reset(); };
    client->Request(name);
    // Polling goes through the Weak because the Strong is reset during the wait; the loop ends
    // once the client is gone.
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return weak.Get() == nullptr; },
                                       std::chrono::seconds(10), [&] { weak.Get()->Poll(0); }));
    EXPECT_EQ(recorder->outcomes, 1);
  }
}

TEST_F(AbstractServerTest, LargeTimeoutFromTheAddressStaysLarge) {
  // Hold keeps the connection open without ever answering, so only a time-out could end the
  // request.
  server_.SetScript({Server::Hold()});
  Strong<IAbstractServer> client =
      GOverrideServer::CreateHttpGlobalOverrideClient(Address("/patch/", 0x80000000u));
  Strong<HttpRecorder> recorder = Recorder(client.Get());
  client->Request(L"held.xdb");
  ASSERT_TRUE(PollUntil(client.Get(),
                        [&] { return server_.WaitForRequest(0, std::chrono::milliseconds(0)); }));
  client->Poll(0);
  // After an elapsed 60000, which is far below this time-out but twice the default 30000, the
  // client must still report true and fire no event.
  EXPECT_TRUE(client->Poll(60000));
  EXPECT_TRUE(recorder->events.empty());
}

}  // namespace
