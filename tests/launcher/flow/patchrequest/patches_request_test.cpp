/*
 * Tests the patch-request step in two ways. `PatchesRequestTest` runs the real step against a
 * loopback HTTP server that serves `CurrentVersion.xdb`, `PatchesHistory.xdb` and torrents under
 * `/patch/`. It checks that each outcome reaches the page exactly once, on the tick at which 1500
 * ms of virtual time have accumulated, and that the found patches stay with the container's last
 * request. `PatchesRequestFunctorTest` replaces the network with `ScriptedPatchServer`, whose
 * `Poll` raises chosen events. This checks which of several queued codes is delivered, failed
 * starts and release while a code is queued. `Tick` advances the fixture's virtual timer service.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "http_server/loopback_http_server.h"
#include "launcher/flow/harness/test_steps.h"
#include "launcher/flow/main/game_state.h"
#include "launcher/flow/patchrequest/patches_request_state.h"
#include "launcher/flow/patchrequest/update_step_fixture.h"
#include "support/patch_history_builder.h"
#include "support/wait_until.h"

namespace {

using namespace UpdateStepTest;
using PatchTest::Bytes;
using PatchTest::CurrentVersionBytes;
using PatchTest::MakeHistory;
using Server = LoopbackHttpServer;
using Args = std::vector<std::string>;

class PatchesRequestTest : public UpdateStepFixture {
 public:
  void SetUp() override {
    // Points the step at the loopback server, so a file written as `www/patch/<name>` is fetched
    // as `/patch/<name>`. The installed game starts at 1.0.
    UpdateStepFixture::SetUp();
    ASSERT_TRUE(server_.Start(dir_ / "www"));
    params_->server.host = "127.0.0.1";
    params_->server.port = server_.Port();
    params_->server.pathPrefix = "/patch/";
    params_->server.timeout = 5000;
    InstallGame("1.0");
  }

  void Serve(const std::string& name, const std::string& bytes) {
    dir_.Write("www/patch/" + name, bytes);
  }
  void ServeChainTo12() {
    // The history chains 1.0 to 1.1 to 1.2 and the current version is 1.2, so the answer lists 1.1
    // and 1.2. The torrent bodies are plain text, kept as received.
    Serve("CurrentVersion.xdb", CurrentVersionBytes(L"1.2"));
    Serve("PatchesHistory.xdb",
          Bytes(MakeHistory({{L"1.0", {{L"1.1"}}}, {L"1.1", {{L"1.2"}}}, {L"1.2", {}}}).Get()));
    Serve("p1.1.torrent", "torrent 1.1");
    Serve("p1.2.torrent", "torrent 1.2");
  }

  // Null when the container has no last request or it is not a patches request.
  PatchesRequestState* Request() const { return AsPatchesRequest(container_->GetLastRequest()); }
  size_t Queued() const {
    PatchesRequestState* state = Request();
    // Zero when there is no request or it has no functor.
    return state && state->GetFunctor() ? state->GetFunctor()->QueuedCodes() : 0;
  }

  // Starts a request and waits, on a frozen clock, until the client has reported; then checks
  // that the report reaches the page exactly on the tick at which 1500 ms have accumulated.
  // Returns the one page call after "Patching.OnRequest".
  std::pair<std::string, Args> RequestAndAnswer() {
    EXPECT_TRUE(Command(30));
    EXPECT_EQ(PageCalls(), (Calls{{"Patching.OnRequest", {"1.0"}}}));
    EXPECT_EQ(window_.Title(), "1.0");
    // On the frozen clock this waits only for the client to queue its code. The ticks after it
    // then start from zero virtual time, so 1499 ms must pass silently and the next 1 ms must
    // bring the report.
    EXPECT_TRUE(TickUntil([&] { return Queued() > 0; }));
    Tick(1499);
    EXPECT_EQ(PageCalls().size(), 1u) << "answered before 1500 ms";
    Tick(1);
    Calls calls = PageCalls();
    EXPECT_EQ(calls.size(), 2u);
    // Nothing more: the timer and the client are gone.
    EXPECT_EQ(timers_.Service().Count(), 0u);
    // A further long run of ticks must add no page call.
    Tick(5000, 5000);
    EXPECT_EQ(PageCalls().size(), calls.size());
    // On failure an empty pair is returned, so the caller's comparison fails instead of indexing
    // past the calls.
    if (calls.size() < 2) return {};
    return calls[1];
  }

 public:
  Server server_;
};

TEST_F(PatchesRequestTest, ReportsTheServersOneOutcomeAfter1500Ms) {
  struct Case {
    const char* what;
    void (*serve)(PatchesRequestTest*);
    std::pair<std::string, Args> report;
  };
  const Case cases[] = {
      {"patches",
       [](PatchesRequestTest* t) { t->ServeChainTo12(); },
       {"Patching.OnAnswer", {"false", "1.1", "1.2"}}},
      {"current",
       [](PatchesRequestTest* t) { t->Serve("CurrentVersion.xdb", CurrentVersionBytes(L"1.0")); },
       {"Patching.OnResponse", {"false"}}},
      {"launcher outdated",
       [](PatchesRequestTest* t) {
         // A third value of 9.9 in the current-version document makes the step ask for a launcher
         // update instead of answering with patches.
         t->Serve("CurrentVersion.xdb", CurrentVersionBytes(L"1.0", L"", L"9.9"));
       },
       {"Patching.OnUpdateLauncher", {}}},
      {"no document", [](PatchesRequestTest* t) {}, {"Patching.OnLogicError", {"-4"}}},
      {"unreadable document",
       [](PatchesRequestTest* t) { t->Serve("CurrentVersion.xdb", "not a document"); },
       {"Patching.OnLogicError", {"-3"}}},
      {"no chain",
       [](PatchesRequestTest* t) {
         // The history has no entry for the installed 1.0, so no chain leads from it and the step
         // reports -2.
         t->Serve("CurrentVersion.xdb", CurrentVersionBytes(L"1.2"));
         t->Serve("PatchesHistory.xdb",
                  Bytes(MakeHistory({{L"1.1", {{L"1.2"}}}, {L"1.2", {}}}).Get()));
       },
       {"Patching.OnLogicError", {"-2"}}},
      {"server error",
       [](PatchesRequestTest* t) {
         t->server_.SetScript({Server::Send("HTTP/1.0 500 Oops\r\n\r\n")});
       },
       {"Patching.OnLogicError", {"-5"}}},
      {"nobody listening",
       [](PatchesRequestTest* t) {
         // This server is destroyed when the lambda returns, so the port it leaves behind has
         // nobody listening and the connection fails with code 8.
         Server closed;
         ASSERT_TRUE(closed.Start(t->dir_ / "www"));
         t->params_->server.port = closed.Port();
       },
       {"Patching.OnServerError", {"8"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty page, no served files, no script and the main server's port,
    // so nothing carries over from the case before.
    window_.Page().Clear();
    std::filesystem::remove_all(dir_ / "www/patch");
    server_.ClearScript();
    params_->server.port = server_.Port();
    c.serve(this);
    EXPECT_EQ(RequestAndAnswer(), c.report);
  }
}

TEST_F(PatchesRequestTest, TheFoundPatchesStayWithTheLastRequestForTheDownload) {
  ServeChainTo12();
  RequestAndAnswer();
  // The page moves on; the request stays in the container with its patches.
  container_->SetChild(nullptr);
  PatchesRequestState* request = Request();
  ASSERT_NE(request, nullptr);
  PatchInfos* patches = request->GetPatches();
  ASSERT_NE(patches, nullptr);
  ASSERT_EQ(patches->items.size(), 2u);
  EXPECT_EQ(FlowTest::Utf8(patches->items[0]->file), "p1.1.torrent");
  EXPECT_EQ(std::string(patches->items[1]->body.begin(), patches->items[1]->body.end()),
            "torrent 1.2");
  EXPECT_FALSE(request->IsOldVersion());
}

TEST_F(PatchesRequestTest, AComingUpdateIsReportedUntilItsDownloadCompleted) {
  // The game is current and the server announces 1.1: the request learns the coming update.
  Serve("CurrentVersion.xdb", CurrentVersionBytes(L"1.0", L"1.1"));
  Serve("PatchesHistory.xdb", Bytes(MakeHistory({{L"1.0", {{L"1.1"}}}, {L"1.1", {}}}).Get()));
  EXPECT_EQ(RequestAndAnswer(), (std::pair<std::string, Args>{"Patching.OnResponse", {"true"}}));
  EXPECT_EQ(*GetFuturePatchKnownFlag(), 1);

  // With the announced version already marked ready, the same request answers "false".
  GlobalRegistrator::Instance().SetValueByName("prepatch_ready", GlobalValue("1.1"));
  window_.Page().Clear();
  EXPECT_EQ(RequestAndAnswer(), (std::pair<std::string, Args>{"Patching.OnResponse", {"false"}}));
}

TEST_F(PatchesRequestTest, AServerThatStallsBeforeTheDelayIsStillReported) {
  // The client gives up after 200 ms, long before the report is due.
  params_->server.timeout = 200;
  server_.SetScript({Server::Hold()});
  EXPECT_TRUE(Command(30));
  // Idle time counts from the client's last activity, which the loopback thread paces.
  int64_t elapsed = 0;
  // Ticks 10 ms at a time until the timed-out client has queued its code, giving up at 1000 ms.
  TestSupport::WaitUntil([&] { return Queued() != 0 || elapsed >= 1000; }, std::chrono::seconds(5),
                         [&] {
                           Tick(10);
                           elapsed += 10;
                         });
  ASSERT_EQ(Queued(), 1u);
  EXPECT_EQ(PageCalls().size(), 1u);
  // Tops up to exactly 1500 ms of virtual time: for example, if the code was queued at 250 ms,
  // this ticks 1250 more.
  Tick(1500 - elapsed);
  EXPECT_EQ(PageCalls().back(), (std::pair<std::string, Args>{"Patching.OnServerError", {"9"}}));
  EXPECT_EQ(timers_.Service().Count(), 0u);
}

TEST_F(PatchesRequestTest, AProbeThatTimesOutStillEndsWithTheServerList) {
  // The game is current and a prepatch is announced, so the request probes the history; the
  // history never answers. The probe's time-out turns into the player's server list.
  Server update;
  ASSERT_TRUE(update.Start(dir_ / "www"));
  update.SetScript({Server::Gate(),
                    Server::Send("HTTP/1.0 200 OK\r\n\r\n" + CurrentVersionBytes(L"1.0", L"1.1"))});
  // Only the history request waits at the gate, so the step gets the current version and then
  // times out on the history.
  update.OpenGate();  // the current version passes; the history waits at the gate for good
  params_->server.port = update.Port();
  params_->server.timeout = 200;
  dir_.Write("www/lists/srv.xml", "<servers/>");
  GetLocaleData()->flag = 1;
  GetLocaleData()->text =
      ("http://127.0.0.1:" + std::to_string(server_.Port()) + "/lists/srv.xml").c_str();

  EXPECT_TRUE(Command(30));
  ASSERT_TRUE(TickUntil([&] { return update.WaitForRequest(1, std::chrono::milliseconds(0)); }));
  // 300 ms exceeds the client's 200 ms time-out.
  Tick(300);  // the history's time-out
  ASSERT_TRUE(TickUntil([&] { return Queued() > 0; })) << "the server-list fetch was never polled";
  Tick(1500);
  EXPECT_EQ(PageCalls(),
            (Calls{{"Patching.OnRequest", {"1.0"}}, {"Patching.OnResponse", {"false"}}}));
  // The server list named by the locale data is fetched from the main server and saved under
  // `Personal`.
  EXPECT_EQ(TestSupport::TempDir::Read(dir_ / "Personal/srvlist.xml"), "<servers/>");
  EXPECT_EQ(timers_.Service().Count(), 0u);
}

TEST_F(PatchesRequestTest, ReleasingTheRunningRequestSilencesIt) {
  // The gate holds back the 404 until the request has been released.
  server_.SetScript({Server::Gate(), Server::Send("HTTP/1.0 404 Not Found\r\n\r\n")});
  EXPECT_TRUE(Command(30));
  ASSERT_TRUE(TickUntil([&] { return server_.WaitForRequest(0, std::chrono::milliseconds(0)); }));
  EXPECT_TRUE(Command(0));  // the break releases the container and the request with it
  container_.Reset();
  // The response is let through only after the request and its container are gone, so nothing may
  // reach the page beyond the first call.
  server_.OpenGate();
  EXPECT_EQ(timers_.Service().Count(), 0u);
  Tick(3000, 3000);
  EXPECT_EQ(PageCalls().size(), 1u);
}

TEST_F(PatchesRequestTest, NotBuiltWithoutGameContentOrLauncherConfiguration) {
  // Without the game's version file the step is not built. The game is reinstalled afterwards so
  // that the second refusal comes from the empty launcher configuration alone.
  std::filesystem::remove(dir_ / "Profiles/game.version");
  EXPECT_FALSE(Command(30));
  params_->game.Reset();
  InstallGame("1.0");
  params_->launcherConfig.clear();
  EXPECT_FALSE(Command(30));
  EXPECT_EQ(container_->GetChild(), nullptr);
  EXPECT_EQ(container_->GetLastRequest(), nullptr);
  EXPECT_TRUE(PageCalls().empty());
  // A refused build never opens a connection.
  EXPECT_EQ(server_.Connections(), 0u);
}

TEST_F(PatchesRequestTest, TheFutureUpdateRequestRunsBesideTheGameStep) {
  Strong<FlowTest::StubGameFunctor> game(new FlowTest::StubGameFunctor);
  Strong<GameState> gameState(new GameState(&window_, game));
  root_->SetSlot(MainState::kTopSlot, gameState.Get());
  ServeChainTo12();
  Serve("CurrentVersion.xdb", CurrentVersionBytes(L"1.1"));
  // Command 31 starts the request as the game step's secondary child, sets the future-update flag
  // and announces the future-update state before the request.
  EXPECT_TRUE(Command(31));
  EXPECT_EQ(*GetFutureUpdateFlag(), 1);
  EXPECT_EQ(gameState->GetChild(), nullptr);
  PatchesRequestState* request = AsPatchesRequest(gameState->GetSecondaryChild());
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(PageCalls(),
            (Calls{{"Global.OnFutureUpdateState", {}}, {"Patching.OnRequest", {"1.0"}}}));
  ASSERT_TRUE(TickUntil([&] { return request->GetFunctor()->QueuedCodes() > 0; }));
  Tick(1500);
  // A future update looks past the server's current version.
  EXPECT_EQ(PageCalls().back(),
            (std::pair<std::string, Args>{"Patching.OnAnswer", {"false", "1.1", "1.2"}}));
}

// A client that raises what the test tells it to, inside Poll.
class ScriptedPatchServer : public IPatchServer {
 public:
  bool Request() override { return requestAnswer; }
  bool Poll(int64_t elapsedMs) override {
    // `fire` is swapped out before events are raised, so each queued event fires once. Events
    // added while firing wait for the next `Poll`. Codes other than 1, 2, 5 and 6 are dropped.
    ++polls;
    std::vector<int> now;
    now.swap(fire);
    for (int event : now) {
      switch (event) {
        case 1: {
          // The second field is reported to the page as the leading old-version flag.
          PatchesAnswer answer{patches.Get(), true};
          PatchesEvent.Fire(ToArg(answer));
          break;
        }
        case 2:
          NoUpdateEvent.Fire();
          break;
        case 5:
          NetworkErrorEvent.Fire(8);
          break;
        case 6:
          HttpErrorEvent.Fire(-4);
          break;
      }
    }
    return pollAnswer;
  }

  bool requestAnswer = true;
  bool pollAnswer = true;
  int polls = 0;
  std::vector<int> fire;
  Strong<PatchInfos> patches;
};

class PatchesRequestFunctorTest : public UpdateStepFixture {
 protected:
  void Make() {
    client_ = Strong<ScriptedPatchServer>(new ScriptedPatchServer);
    Strong<PatchesRequestView> view(new PatchesRequestView(&window_));
    functor_ = Strong<PatchesRequestFunctor>(new PatchesRequestFunctor(view, client_, L"2.0"));
  }

  Strong<ScriptedPatchServer> client_;
  Strong<PatchesRequestFunctor> functor_;
};

TEST_F(PatchesRequestFunctorTest, OnlyTheFirstOfTwoQueuedCodesIsDelivered) {
  Make();
  ASSERT_TRUE(functor_->Run());
  // Both events are raised on the first tick and queue two codes. At 1500 ms only the first, -4,
  // is delivered.
  client_->fire = {6, 2};
  Tick(700);
  EXPECT_EQ(functor_->QueuedCodes(), 2u);
  Tick(800);
  EXPECT_EQ(PageCalls(),
            (Calls{{"Patching.OnRequest", {"2.0"}}, {"Patching.OnLogicError", {"-4"}}}));
  client_->fire = {1};
  Tick(3000);
  EXPECT_EQ(PageCalls().size(), 2u);
  // `Poll` ran only on the two ticks before delivery, so the answer set afterwards is never
  // raised.
  EXPECT_EQ(client_->polls, 2);
}

TEST_F(PatchesRequestFunctorTest, ACodeAfterAQuietSpellGoesOutAtTheNextTick) {
  Make();
  ASSERT_TRUE(functor_->Run());
  Tick(4000);
  EXPECT_EQ(PageCalls().size(), 1u);
  // After a quiet spell longer than the delay, a code raised now is delivered on this very tick.
  client_->fire = {5};
  Tick(10);
  EXPECT_EQ(PageCalls().back(), (std::pair<std::string, Args>{"Patching.OnServerError", {"8"}}));
}

TEST_F(PatchesRequestFunctorTest, AnAnswerWithoutPatchesIsALogicError) {
  Make();
  // An answer whose patch list is empty is reported as logic error -3.
  client_->patches = Strong<PatchInfos>(new PatchInfos);
  client_->fire = {1};
  ASSERT_TRUE(functor_->Run());
  Tick(1500);
  EXPECT_EQ(PageCalls().back(), (std::pair<std::string, Args>{"Patching.OnLogicError", {"-3"}}));
}

TEST_F(PatchesRequestFunctorTest, TheOldVersionFlagLeadsTheAnswer) {
  Make();
  client_->patches = Strong<PatchInfos>(new PatchInfos);
  Strong<PatchInfo> patch(new PatchInfo);
  patch->name = L"2.1";
  client_->patches->items.push_back(patch);
  client_->fire = {1};
  ASSERT_TRUE(functor_->Run());
  Tick(1500);
  EXPECT_EQ(PageCalls().back(),
            (std::pair<std::string, Args>{"Patching.OnAnswer", {"true", "2.1"}}));
  EXPECT_EQ(functor_->GetPatches(), client_->patches.Get());
  EXPECT_TRUE(functor_->IsOldVersion());
}

TEST_F(PatchesRequestFunctorTest, AFailedStartTellsThePageNothing) {
  Make();
  // `Run` fails when the client's `Request` fails, and also when the timer service cannot create a
  // timer. In neither case does the page hear anything, and no timer is left behind.
  client_->requestAnswer = false;
  EXPECT_FALSE(functor_->Run());
  Make();
  timers_.Service().SetFailing(true);
  EXPECT_FALSE(functor_->Run());
  timers_.Service().SetFailing(false);
  EXPECT_TRUE(PageCalls().empty());
  EXPECT_EQ(timers_.Service().Count(), 0u);
  // A running request is not started twice.
  ASSERT_TRUE(functor_->Run());
  EXPECT_FALSE(functor_->Run());
  EXPECT_EQ(CountOf("Patching.OnRequest"), 1u);
}

TEST_F(PatchesRequestFunctorTest, ReleasedWithACodeQueuedItSaysNothing) {
  Make();
  ASSERT_TRUE(functor_->Run());
  client_->fire = {2};
  Tick(10);
  // Releasing the functor with a code still queued drops both the code and its timer.
  functor_.Reset();
  Tick(2000);
  EXPECT_EQ(PageCalls().size(), 1u);
  EXPECT_EQ(timers_.Service().Count(), 0u);
  // The client outlives the functor without a subscriber left.
  client_->fire = {2};
  // The client outlives the functor, and a `Poll` that fires `NoUpdateEvent` with no subscriber
  // left must not fail.
  client_->Poll(0);
}

}  // namespace
