/*
 * Tests the rip request step of the version repair container. Each test serves the rip documents
 * from a loopback HTTP server under www/patch/, sends a page command to VersionRepairState and
 * checks the page calls that follow. Run clears the recorded page and ticks the manual timers by
 * the functor's poll period until a second call arrives. It then advances one more second so that
 * any extra outcome would also be recorded. SetUp installs AppParams that point at the server and
 * a temporary game root before it builds the container. TearDown drops the container before it
 * clears the params.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "http_server/loopback_http_server.h"
#include "launcher/flow/harness/flow_harness.h"
#include "launcher/flow/main/page_commands.h"
#include "launcher/flow/riprequest/rip_request_state.h"
#include "launcher/params/app_params.h"
#include "support/game_version_writer.h"
#include "support/patch_history_builder.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

using namespace FlowTest;
using TestSupport::TempDir;
using Names = std::vector<std::string>;

// The update server on loopback with the rip documents, a game root, and the repair container
// on a fake window with manual timers.
class RipRequestStep : public testing::Test {
 public:
  void SetUp() override {
    // The server has to be running here because its port is copied into the params three lines
    // below.
    ASSERT_TRUE(server_.Start(dir_ / "www"));
    params_ = new AppParams;
    // The root keeps its trailing slash, and the version file is relative to it, so the test's
    // version file lands at game/Profiles/game.version.
    params_->gameRoot = Wide(dir_ / "game/");
    params_->gameVersionFile = L"Profiles/game.version";
    params_->server.host = "127.0.0.1";
    params_->server.pathPrefix = "/patch/";
    params_->server.port = server_.Port();
    params_->server.timeout = 30000;
    // The params are installed before the container is built; WithoutParametersNothingIsBuilt
    // shows that a command does nothing once they are gone.
    SetAppParams(params_.Get());
    site_ = new VersionRepairState(&window_);
  }
  void TearDown() override {
    // The container is released while the params it reads are still installed.
    site_.Reset();
    SetAppParams(nullptr);
  }

  void Serve(const std::string& name, const std::string& bytes) {
    dir_.Write("www/patch/" + name, bytes);
  }
  void ServeAll(const wchar_t* ripTorrent = L"rip.torrent") {
    // The history holds one version, 1.0, with no patches. Its ripTorrentFile and versionFile name
    // the other served documents, so passing L"../rip.torrent" makes the history point outside the
    // served folder.
    Strong<PatchesTree> history = PatchTest::MakeHistory({{L"1.0", {}}});
    history->ripTorrentFile = ripTorrent;
    history->versionFile = L"game.version";
    Serve("PatchesHistory.xdb", PatchTest::Bytes(history.Get()));
    // "launcher torrent" is 16 bytes long, which is the body size the first test expects in the
    // answer.
    Serve("rip.torrent", "rip torrent");
    Serve("Launcher.torrent", "launcher torrent");
    Serve("game.version", version_);
  }

  RecordingPage& Page() { return window_.Page(); }
  // Sends the command and ticks until the page has heard anything after "Repair.OnRequest".
  Names Run(int command) {
    Page().Clear();
    // When HandleCommand starts nothing, there is no waiting and Run returns only what was already
    // recorded.
    bool started = site_->HandleCommand(command, L" ");
    if (started) {
      // The first call is "Repair.OnRequest", so a size of two means the outcome has arrived. Each
      // idle turn advances the timers by kPollMs, for at most 30 s of real time.
      TestSupport::WaitUntil([&] { return Page().Calls().size() >= 2; }, std::chrono::seconds(30),
                             [&] { timers_.Advance(RipRequestFunctor::kPollMs); });
    }
    timers_.Advance(1000);  // nothing may follow the one outcome
    Names names;
    for (const PageCall& call : Page().Calls()) {
      std::string text = call.name;
      // Each call becomes its name followed by its arguments, separated by blanks, for example
      // "Repair.OnLogicError -3".
      for (const std::string& arg : call.args) text += " " + arg;
      names.push_back(text);
    }
    return names;
  }
  RipRequestFunctor* Functor() const {
    // A missing state, or a state of another type, yields null, and then so does Functor.
    auto* state = dynamic_cast<RipRequestState*>(site_->FindState(StateId::kRipRequest));
    return state ? state->GetFunctor() : nullptr;
  }

  TempDir dir_;
  LoopbackHttpServer server_;
  ManualTimers timers_;
  FakeMainWindow window_;
  Strong<AppParams> params_;
  Strong<VersionRepairState> site_;
  std::string version_ = TestSupport::MakeVersion4("1.2.3", {});
};

TEST_F(RipRequestStep, ThePlainRequestKeepsTheFilesForTheDownload) {
  ServeAll();
  EXPECT_EQ(Run(PageCommand::kRipRequest), (Names{"Repair.OnRequest", "Repair.OnAnswer"}));
  ASSERT_NE(Functor(), nullptr);
  // A successful plain request leaves its answer on the container's child, with the rip torrent
  // name and the launcher torrent's body.
  RipPatchInfo* answer = RipAnswerOf(site_->GetChild());
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(Utf8(answer->ripTorrentName), "rip.torrent");
  EXPECT_EQ(answer->launcherTorrentBody.size(), 16u);
  // After the one outcome, the functor holds no poll timer any more.
  EXPECT_FALSE(Functor()->HoldsTimer());
  EXPECT_EQ(TempDir::Read(dir_ / "game/Profiles/game.version"), "") << "nothing written";
}

TEST_F(RipRequestStep, TheVersionOnlyRequestWritesTheVersionFile) {
  ServeAll();
  dir_.Write("game/Profiles/game.version", "old");
  // The old file is loaded into params_->game so that the test can check afterwards that it is
  // dropped.
  params_->game = Game::LoadGameVersion4((dir_ / "game/").c_str(), "Profiles/game.version", 0);
  EXPECT_EQ(Run(PageCommand::kRepairGameVersion),
            (Names{"Repair.OnRequest", "Repair.OnGameVersionRepaired"}));
  EXPECT_EQ(TempDir::Read(dir_ / "game/Profiles/game.version"), version_);
  EXPECT_EQ(params_->game, nullptr) << "the content of the old file is not kept";
}

TEST_F(RipRequestStep, AVersionFileThatCannotBeSavedIsReported) {
  ServeAll();
  // This path climbs out of the game root, so the step reports a save error instead of writing the
  // file.
  params_->gameVersionFile = L"../outside.version";
  EXPECT_EQ(Run(PageCommand::kRepairGameVersion),
            (Names{"Repair.OnRequest", "Repair.OnSaveError"}));
}

TEST_F(RipRequestStep, ServerFailuresAreReportedWithTheirCodes) {
  struct Case {
    const char* what;
    void (*prepare)(RipRequestStep* test);
    std::string outcome;
  } cases[] = {
      {"history unreadable", [](RipRequestStep* t) { t->Serve("PatchesHistory.xdb", "junk"); },
       "Repair.OnLogicError -3"},
      {"unsafe image name", [](RipRequestStep* t) { t->ServeAll(L"../rip.torrent"); },
       "Repair.OnLogicError -3"},
      {"launcher torrent missing",
       [](RipRequestStep* t) {
         // Everything is served first and then only the launcher torrent is removed, so the
         // failure is isolated to that document (code -4).
         t->ServeAll();
         std::remove((t->dir_ / "www/patch/Launcher.torrent").c_str());
       },
       "Repair.OnLogicError -4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare(this);
    EXPECT_EQ(Run(PageCommand::kRipRequest), (Names{"Repair.OnRequest", c.outcome}));
    // A failed request leaves no answer on the child.
    EXPECT_EQ(RipAnswerOf(site_->GetChild()), nullptr);
  }
  // Nothing listens: a network error with the client's code.
  server_.Stop();
  Names names = Run(PageCommand::kRipRequest);
  ASSERT_EQ(names.size(), 2u);
  // Only the prefix is compared, because the number that follows comes from the client's network
  // error.
  EXPECT_EQ(names[1].rfind("Repair.OnServerError ", 0), 0u) << names[1];
}

TEST_F(RipRequestStep, TheKeptFailuresStayWhenNoCheckStands) {
  ServeAll();
  // Failures set before the request must be the same object afterwards.
  Strong<Rip> failures(new Rip);
  site_->SetFailures(failures.Get());
  Run(PageCommand::kRipRequest);
  EXPECT_EQ(site_->GetFailures(), failures.Get());
}

TEST_F(RipRequestStep, WithoutParametersNothingIsBuilt) {
  // The params are cleared after SetUp built the container. The command then starts nothing,
  // records no page call and creates no child.
  SetAppParams(nullptr);
  EXPECT_EQ(Run(PageCommand::kRipRequest), Names{});
  EXPECT_EQ(site_->GetChild(), nullptr);
}

}  // namespace
