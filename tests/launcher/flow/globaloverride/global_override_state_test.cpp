/*
 * Drives the global-override flow step end to end: command 1010 on the root state puts the step in
 * the top slot, and the step fetches GlobalCFG.xdb from a loopback HTTP server. It then applies
 * the document to the global variables, saves the personal configuration and answers the page once
 * through "GlobalOverride.OnSuccess". The fixture points the app parameters at that server, so
 * each test only publishes a document or scripts the server's replies. Timers are manual, so a
 * test has to advance them for the step to make progress, while the server answers on its own
 * thread.
 */
#include "launcher/flow/globaloverride/global_override_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "basic/clock.h"
#include "basic/global_var.h"
#include "http_server/loopback_http_server.h"
#include "launcher/flow/globaloverride/override_test_support.h"
#include "launcher/flow/harness/flow_harness.h"
#include "launcher/params/app_params.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

using namespace FlowTest;
using namespace OverrideTest;

// Number variable with global storage that every hard item here targets; SetUp puts it back to 0
// before each test.
GlobalVar g_level("ovt_flow_level", 0, GlobalStorageId());

GlobalValue Get(const char* name) { return GlobalRegistrator::Instance().GetValueByName(name); }
void Set(const char* name, int value) {
  GlobalRegistrator::Instance().SetValueByName(name, GlobalValue(value));
}

// Value the test clock returns while SeedClock is installed, so the step's draw is fixed by
// SeedForDraw.
uint32_t g_seed = 0;
int64_t SeedClock() { return g_seed; }

class GlobalOverrideStateTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start(dir_ / "www"));
    config_ = dir_ / "Personal/Global.cfg";
    // Writes a placeholder so the Personal directory exists before its configuration file is
    // loaded and later saved.
    dir_.Write("Personal/.keep", "");
    PersonalConfig().LoadFile(config_.c_str());
    params_ = Strong<AppParams>(new AppParams);
    params_->server.host = "127.0.0.1";
    params_->server.port = server_.Port();
    params_->server.pathPrefix = "/patch/";
    params_->server.timeout = 5000;
    // The step reads these parameters through the global pointer; TearDown clears it because
    // params_ is released with the fixture.
    SetAppParams(params_.Get());
    root_ = window_.CreateRoot();
    g_level.SetInt(0);
    // Resets the remembered document hash so a document applied in an earlier test does not count
    // as already seen.
    Set("override_hash_addler", 0x7FFFFFFF);
    Set("sys_lv_transition", 0);
    Set("sys_lv_interval", 0);
    Set("sys_lv_skip_date", 0);
  }
  void TearDown() override {
    window_.ReleaseRoot();
    SetAppParams(nullptr);
    Clock::SetTestSource(nullptr);
  }

  // The server serves www and requests carry the /patch/ prefix, so this file is what answers GET
  // /patch/GlobalCFG.xdb.
  void Publish(const Document& document) { dir_.Write("www/patch/GlobalCFG.xdb", Xml(document)); }
  static Document Hard(std::vector<Value> values) {
    Document document;
    document.hard = {{"ovt_flow_level", 1, std::move(values)}};
    return document;
  }

  // Ticks the step's timer until the page has heard `count` answers, or five seconds of real
  // time have passed (the loopback server runs on its own thread).
  bool TickUntilAnswers(size_t count) {
    return TestSupport::WaitUntil(
        [&] { return window_.Page().CountOf("GlobalOverride.OnSuccess") >= count; },
        std::chrono::seconds(5), [&] { timers_.Advance(10); });
  }
  // Arguments of the most recent answer, or an empty vector when the page has heard none yet.
  std::vector<std::string> LastAnswer() {
    auto calls = window_.Page().CallsNamed("GlobalOverride.OnSuccess");
    return calls.empty() ? std::vector<std::string>{} : calls.back().args;
  }

  TestSupport::TempDir dir_;
  std::string config_;
  LoopbackHttpServer server_;
  ManualTimers timers_;
  FakeMainWindow window_;
  Strong<AppParams> params_;
  MainState* root_ = nullptr;
};

TEST_F(GlobalOverrideStateTest, FetchesAppliesSavesAndAnswersOnce) {
  Publish(Hard({{100, "3"}}));
  Set("sys_lv_transition", 2);
  Set("sys_lv_interval", 3);
  Set("sys_lv_skip_date", 100);

  EXPECT_TRUE(root_->HandleCommand(1010, L" "));
  EXPECT_NE(dynamic_cast<GOverride::GlobalOverrideState*>(root_->GetSlot(MainState::kTopSlot)),
            nullptr);
  ASSERT_TRUE(TickUntilAnswers(1));
  // The first argument is sys_lv_transition; the second is interval times 86400 plus the skip
  // date: 3 × 86400 + 100 = 259300.
  EXPECT_EQ(LastAnswer(), (std::vector<std::string>{"2", "259300"}));
  EXPECT_EQ(Get("ovt_flow_level").AsInt64(), 3);
  std::string saved = TestSupport::TempDir::Read(config_);
  EXPECT_NE(saved.find("ovt_flow_level = 3\r\n"), std::string::npos) << saved;

  ASSERT_EQ(server_.Received().size(), 1u);
  EXPECT_EQ(server_.Received()[0].rfind("GET /patch/GlobalCFG.xdb HTTP/1.0\r\n", 0), 0u)
      << server_.Received()[0];
  // The step's timer is gone: nothing more reaches the page.
  EXPECT_EQ(timers_.Service().Count(), 0u);
  timers_.Advance(1000);
  EXPECT_EQ(window_.Page().CountOf("GlobalOverride.OnSuccess"), 1u);
  // The answer reaches the page on the UI thread even though the reply arrived on the server's
  // thread.
  EXPECT_TRUE(window_.Page().AllOnUiThread());
}

TEST_F(GlobalOverrideStateTest, TheNextOfferIsReportedInFullWhenItPassesTheIntRange) {
  Publish(Document());
  Set("sys_lv_interval", 30000);
  Set("sys_lv_skip_date", 7);
  EXPECT_TRUE(root_->HandleCommand(1010, L" "));
  ASSERT_TRUE(TickUntilAnswers(1));
  // 30000 × 86400 + 7 = 2592000007, above 2147483647, and the expected text keeps every digit.
  EXPECT_EQ(LastAnswer(), (std::vector<std::string>{"0", "2592000007"}));
}

// A server without an override is the usual case: its 404 is one plain line in the log, not a
// failure; every other failure is logged as one.
TEST_F(GlobalOverrideStateTest, FailedRequestsAnswerLikeASuccessAndChangeNothing) {
  struct Case {
    const char* what;
    std::vector<LoopbackHttpServer::Step> script;
    std::vector<std::string> lines;  // the log's lines, each by a part of it
  };
  const std::string address =
      "http://127.0.0.1:" + std::to_string(server_.Port()) + "/patch/GlobalCFG.xdb";
  const Case cases[] = {
      // No document published: the server answers 404.
      {"not there",
       {},
       {"no settings override (GlobalCFG.xdb) on the server: GET " + address + " answered 404"}},
      {"forbidden",
       {LoopbackHttpServer::Send("HTTP/1.0 403 Forbidden\r\n\r\n")},
       {"GET " + address + " failed: HTTP status 403"}},
      {"closed at once",
       {LoopbackHttpServer::Send("")},
       {"GET " + address + " failed", "override request failed: network error 3"}},
      {"server error",
       {LoopbackHttpServer::Send("HTTP/1.0 500 Oops\r\n\r\n")},
       {"GET " + address + " failed: HTTP status 500", "override request failed: HTTP error -5"}},
  };
  // The page keeps every call across cases, so each case waits for one more answer than the one
  // before.
  size_t answers = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The first case keeps plain file serving, which finds nothing published and answers 404.
    if (!c.script.empty()) server_.SetScript(c.script);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(root_->HandleCommand(1010, L" "));
    const bool answered = TickUntilAnswers(++answers);
    // Capture ends before the assertion so a failed wait does not leave stdout captured.
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(answered);
    EXPECT_EQ(LastAnswer(), (std::vector<std::string>{"0", "0"}));
    EXPECT_EQ(timers_.Service().Count(), 0u);
    std::vector<std::string> lines;
    // Splits the log at each line feed; a final line feed ends the loop without an empty line, and
    // a last line without one is taken whole through npos.
    for (size_t at = 0; at < log.size();) {
      const size_t end = log.find('\n', at);
      lines.push_back(log.substr(at, end - at));
      at = end == std::string::npos ? log.size() : end + 1;
    }
    ASSERT_EQ(lines.size(), c.lines.size()) << log;
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_NE(lines[i].find(c.lines[i]), std::string::npos) << lines[i];
    }
  }
  EXPECT_EQ(Get("ovt_flow_level").AsInt64(), 0);
  EXPECT_EQ(TestSupport::TempDir::Read(config_), "");
}

TEST_F(GlobalOverrideStateTest, TheSameDocumentTwiceAppliesOnceButAnswersBothTimes) {
  Publish(Hard({{100, "4"}}));
  EXPECT_TRUE(root_->HandleCommand(1010, L" "));
  ASSERT_TRUE(TickUntilAnswers(1));
  EXPECT_EQ(Get("ovt_flow_level").AsInt64(), 4);

  // A change made after the first run; the same document does not apply its hard item again, so
  // the value stays 1.
  g_level.SetInt(1);
  EXPECT_TRUE(root_->HandleCommand(1010, L" "));
  ASSERT_TRUE(TickUntilAnswers(2));
  EXPECT_EQ(Get("ovt_flow_level").AsInt64(), 1);
  EXPECT_EQ(timers_.Service().Count(), 0u);
  // Each command fetches the document anew, so two commands make two connections.
  EXPECT_EQ(server_.Connections(), 2u);
}

TEST_F(GlobalOverrideStateTest, TheDrawIsSeededFromTheClock) {
  Publish(Hard({{30, "1"}, {100, "2"}}));
  size_t answers = 0;
  for (int draw : {30, 31}) {
    // Hash and level are reset each round; otherwise the second round's identical document would
    // not be applied.
    Set("override_hash_addler", 0x7FFFFFFF);
    g_level.SetInt(0);
    g_seed = SeedForDraw(draw);
    Clock::SetTestSource(&SeedClock);
    EXPECT_TRUE(root_->HandleCommand(1010, L" "));
    ASSERT_TRUE(TickUntilAnswers(++answers));
    Clock::SetTestSource(nullptr);
    // The draw picks the first value whose percentage is at least the draw: 30 takes the 30 entry,
    // 31 falls through to the 100 entry.
    EXPECT_EQ(Get("ovt_flow_level").AsInt64(), draw <= 30 ? 1 : 2) << draw;
  }
}

TEST_F(GlobalOverrideStateTest, BreakReleasesTheRunningStep) {
  // Hold leaves the request unanswered so the step is still running when command 0 arrives.
  server_.SetScript({LoopbackHttpServer::Hold()});
  EXPECT_TRUE(root_->HandleCommand(1010, L" "));
  timers_.Advance(10);
  EXPECT_TRUE(root_->HandleCommand(0, L" "));
  EXPECT_EQ(root_->GetSlot(MainState::kTopSlot), nullptr);
  EXPECT_EQ(timers_.Service().Count(), 0u);
  timers_.Advance(1000);
  EXPECT_TRUE(window_.Page().Calls().empty());
}

TEST_F(GlobalOverrideStateTest, NotTakenWithoutALauncherConfiguration) {
  params_->launcherConfig.clear();
  EXPECT_FALSE(root_->HandleCommand(1010, L" "));
  EXPECT_EQ(root_->GetSlot(MainState::kTopSlot), nullptr);
  EXPECT_EQ(server_.Connections(), 0u);
}

}  // namespace
