/*
 * Tests how MainState routes commands. A command goes first to the step standing in the top slot,
 * which is a container such as VersionUpdateState, VersionRepairState, LauncherDownloadState,
 * SysLVState or GameState, and then to the root. A ScopedBuilder registers a builder for one
 * command and one site type for the length of a test. LoggingBuilder records each call in the
 * shared g_log so a test can see which site took the command and what it answered. Other cases
 * cover root commands that set flow flags, save the login, or start tools through the fake process
 * launcher, and how the fake window ends or drops the root.
 */
#include "launcher/flow/main/main_state.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <string>

#include "basic/global_var.h"
#include "launcher/flow/core/flow_flags.h"
#include "launcher/flow/harness/flow_harness.h"
#include "launcher/flow/harness/test_steps.h"
#include "launcher/flow/main/containers.h"
#include "launcher/flow/main/game_state.h"
#include "launcher/params/app_params.h"
#include "support/temp_dir.h"

namespace {

using namespace FlowTest;

class MainStateTest : public testing::Test {
 protected:
  // Members are built in declaration order, so the timers and the process fake exist before the
  // window and its root.
  void SetUp() override { root_ = window_.CreateRoot(); }

  bool Send(int id, const wchar_t* arg = L" ") { return root_->HandleCommand(id, arg); }
  IState* Top() const { return root_->GetSlot(MainState::kTopSlot); }
  template <class T>
  T* TopAs() const {
    return dynamic_cast<T*>(Top());
  }

  ManualTimers timers_;
  FakeProcessLauncher processes_;
  FakeMainWindow window_;
  MainState* root_ = nullptr;
};

// Where the test builders leave what they saw.
struct BuilderLog {
  // Tests reset the log with g_log = {}, which gives 0 calls, no site and builders that answer
  // true.
  int calls = 0;
  IState* site = nullptr;
  bool answer = true;
};
BuilderLog g_log;

template <class Site>
bool LoggingBuilder(Site& site, int id, const wchar_t* arg) {
  ++g_log.calls;
  g_log.site = &site;
  return g_log.answer;
}

TEST_F(MainStateTest, BreakWithEmptyTopAnswersTrueAndChangesNothing) {
  // Command 0 with an empty top slot answers true, makes no page call and leaves the end result at
  // 0.
  EXPECT_TRUE(Send(0));
  EXPECT_EQ(Top(), nullptr);
  EXPECT_TRUE(window_.Page().Calls().empty());
  EXPECT_EQ(window_.EndResult(), 0);
}

TEST_F(MainStateTest, BreakReleasesTheTopStep) {
  Send(80);
  Weak<IState> top(Top());
  ASSERT_TRUE(top.IsAlive());
  EXPECT_TRUE(Send(0));
  EXPECT_EQ(Top(), nullptr);
  EXPECT_FALSE(top.IsAlive());
}

TEST_F(MainStateTest, InitialCheckReachesTheStandingUpdateContainerFirst) {
  g_log = {};
  // On the first 80 the container is made and then handed to the builder as the site. On the
  // second 80 the standing container takes the command itself: calls becomes 2 with the same site,
  // and the container is not replaced.
  ScopedBuilder<VersionUpdateState> build(80, &LoggingBuilder<VersionUpdateState>);
  EXPECT_TRUE(Send(80));
  VersionUpdateState* first = TopAs<VersionUpdateState>();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(g_log.site, first);

  EXPECT_TRUE(Send(80));
  EXPECT_EQ(g_log.calls, 2);
  EXPECT_EQ(g_log.site, first);
  EXPECT_EQ(Top(), first);
}

TEST_F(MainStateTest, ContainerWithoutItsStepAnswersFalseButStands) {
  // The container's own steps are taken out for this test.
  ScopedBuilder<VersionUpdateState> noInitialCheck(80, nullptr);
  ScopedBuilder<VersionUpdateState> noRequest(30, nullptr);
  ScopedBuilder<VersionUpdateState> noAttributes(45, nullptr);
  ScopedBuilder<VersionUpdateState> noDownload(300, nullptr);
  ScopedBuilder<VersionUpdateState> noFullVersion(500, nullptr);
  ScopedBuilder<VersionUpdateState> noManualApply(3001, nullptr);
  EXPECT_FALSE(Send(80));
  VersionUpdateState* update = TopAs<VersionUpdateState>();
  ASSERT_NE(update, nullptr);
  EXPECT_EQ(update->GetChild(), nullptr);
  for (int id : {30, 45, 300, 500, 3001}) EXPECT_FALSE(Send(id)) << id;
  EXPECT_EQ(Top(), update);
}

TEST_F(MainStateTest, FullCheckReplacesAnotherTopStepWithARepairContainer) {
  g_log = {};
  // 80 first puts an update container on top. Then 50 replaces it with a repair container, and the
  // weak handle shows that the update container is gone.
  ScopedBuilder<VersionRepairState> build(50, &LoggingBuilder<VersionRepairState>);
  Send(80);
  Weak<IState> update(Top());
  EXPECT_TRUE(Send(50));
  VersionRepairState* repair = TopAs<VersionRepairState>();
  ASSERT_NE(repair, nullptr);
  EXPECT_FALSE(update.IsAlive());
  EXPECT_EQ(g_log.site, repair);

  // While the repair container stands, it takes 50 itself.
  EXPECT_TRUE(Send(50));
  EXPECT_EQ(Top(), repair);
  EXPECT_EQ(g_log.calls, 2);
}

TEST_F(MainStateTest, ProgressiveChecksSetTheMinimumCheckFlag) {
  g_log = {};
  // 502 sets the minimum-check flag to 1 and 501 sets it to 0. The standing repair container
  // changes mode on each command and is never replaced.
  ScopedBuilder<VersionRepairState> full(501, &LoggingBuilder<VersionRepairState>);
  ScopedBuilder<VersionRepairState> minimum(502, &LoggingBuilder<VersionRepairState>);
  *GetMinimumCheckFlag() = 0;
  EXPECT_TRUE(Send(502));
  EXPECT_EQ(*GetMinimumCheckFlag(), 1);
  EXPECT_NE(TopAs<VersionRepairState>(), nullptr);
  // A standing repair container takes them itself, in the mode asked for.
  VersionRepairState* repair = TopAs<VersionRepairState>();
  EXPECT_TRUE(Send(501));
  EXPECT_EQ(*GetMinimumCheckFlag(), 0);
  EXPECT_TRUE(Send(502));
  EXPECT_EQ(*GetMinimumCheckFlag(), 1);
  EXPECT_EQ(Top(), repair);
}

// Builds the game step with a stand-in functor, as command 70's builder will.
StubGameFunctor* g_gameFunctor = nullptr;
// Clearing the top slot first makes the old step go before the game step is made. The builder's
// answer is whatever the stub's RequestEpayCheck returns.
bool BuildGame(MainState& root, int id, const wchar_t* arg) {
  root.SetSlot(MainState::kTopSlot, nullptr);
  Strong<StubGameFunctor> functor(new StubGameFunctor);
  g_gameFunctor = functor.Get();
  root.SetSlot(MainState::kTopSlot, new GameState(root.GetWindow(), functor));
  return functor->RequestEpayCheck();
}

TEST_F(MainStateTest, NewLauncherFromTheGameStepMarksItThenReplacesIt) {
  ScopedBuilder<MainState> game(70, &BuildGame);
  ASSERT_TRUE(Send(70));
  ASSERT_NE(TopAs<GameState>(), nullptr);
  Weak<StubGameFunctor> functor(g_gameFunctor);
  // 770 taken by the standing game step counts exactly one auto-update on its functor.
  EXPECT_TRUE(Send(770));
  EXPECT_EQ(g_gameFunctor->autoUpdates, 1);

  // 2700 answers false because no re-download builder is registered, yet the game step and its
  // functor are already replaced by a LauncherDownloadState.
  EXPECT_FALSE(Send(2700));  // the re-download step is not built here
  EXPECT_FALSE(functor.IsAlive());
  EXPECT_NE(TopAs<LauncherDownloadState>(), nullptr);
}

TEST_F(MainStateTest, GameStateMarksTheLauncherUpdateBeforeItGoes) {
  ScopedBuilder<MainState> game(70, &BuildGame);
  Send(70);
  // A strong handle keeps the functor alive after 2700 ends the game step, so its count can still
  // be read.
  Strong<StubGameFunctor> functor(g_gameFunctor);
  Send(2700);
  EXPECT_EQ(functor->launcherUpdates, 1);
}

// A step that registers a builder for a command of its own is reached by it under the root and
// under every container, with nothing else to add; an unregistered command stays unanswered.
TEST_F(MainStateTest, ANewStepIsReachedFromItsRegistrationAlone) {
  constexpr int kNewCommand = 4242;
  ScopedBuilder<MainState> game(70, &BuildGame);
  // One builder per site for the same unused id: at the root and under each container type.
  ScopedBuilder<MainState> atRoot(kNewCommand, &LoggingBuilder<MainState>);
  ScopedBuilder<VersionUpdateState> inUpdate(kNewCommand, &LoggingBuilder<VersionUpdateState>);
  ScopedBuilder<VersionRepairState> inRepair(kNewCommand, &LoggingBuilder<VersionRepairState>);
  ScopedBuilder<LauncherDownloadState> inLauncher(kNewCommand,
                                                  &LoggingBuilder<LauncherDownloadState>);
  ScopedBuilder<SysLVState> inPortal(kNewCommand, &LoggingBuilder<SysLVState>);
  ScopedBuilder<GameState> inGame(kNewCommand, &LoggingBuilder<GameState>);

  g_log = {};
  EXPECT_TRUE(Send(kNewCommand));
  EXPECT_EQ(g_log.site, root_);
  // Each container in turn stands in the top slot and takes the command before the root.
  for (int container : {80, 50, 2700, 3700, 70}) {
    Send(container);
    ASSERT_NE(Top(), nullptr) << container;
    g_log = {};
    EXPECT_TRUE(Send(kNewCommand)) << container;
    EXPECT_EQ(g_log.calls, 1) << container;
    EXPECT_EQ(g_log.site, Top()) << container;
  }
  g_log = {};
  // With builders answering false, the game container's builder is called first and then the
  // root's: 2 calls, the last site is the root, and the result is false.
  g_log.answer = false;
  // A step that answers false leaves the command to the root, whose step answers false too.
  EXPECT_FALSE(Send(kNewCommand));
  EXPECT_EQ(g_log.calls, 2);
  EXPECT_EQ(g_log.site, root_);
  // Nothing is registered for 4243, so it is unanswered.
  EXPECT_FALSE(Send(kNewCommand + 1));
}

TEST_F(MainStateTest, ApplyWithoutADownloadStepLeavesTheContainerWithoutAChild) {
  // The custom builder for 80 drops any old child before putting in a stub marked as the initial
  // check.
  ScopedBuilder<VersionUpdateState> initial(80, [](VersionUpdateState& site, int, const wchar_t*) {
    site.SetChild(nullptr);
    site.SetChild(new StubState(StateId::kInitialCheck));
    return true;
  });
  g_log = {};
  ScopedBuilder<VersionUpdateState> apply(3000, &LoggingBuilder<VersionUpdateState>);
  Send(80);
  VersionUpdateState* update = TopAs<VersionUpdateState>();
  ASSERT_NE(update->GetChild(), nullptr);
  // 3000 with a child that is not a download step answers false and drops that child without
  // calling the builder. The container stays on top.
  EXPECT_FALSE(Send(3000));
  EXPECT_EQ(update->GetChild(), nullptr);
  EXPECT_EQ(Top(), update);
  EXPECT_EQ(g_log.calls, 0);

  // With a download step the application's builder takes over.
  update->SetChild(new StubState(StateId::kPatchesDownload));
  EXPECT_TRUE(Send(3000));
  EXPECT_EQ(g_log.calls, 1);
}

TEST_F(MainStateTest, ReserveDownloadChannel) {
  struct Case {
    const wchar_t* arg;
    float expected;
  } cases[] = {
      {L"true", 200.0f},    {L"true:0", 0.0f}, {L"true:-5", 0.0f}, {L"true:150", 150.0f},
      {L"false:150", 0.0f}, {L"1:2.5", 2.5f},  {L"false", 0.0f},
  };
  for (const Case& c : cases) {
    *GetRequestedChannel() = 77.0f;
    // 12 reads "flag:amount". "true" alone gives 200. A negative amount clamps to 0. "false" gives
    // 0 whatever the amount. "1" counts as true, and "1:2.5" keeps the fraction 2.5.
    EXPECT_TRUE(Send(12, c.arg));
    EXPECT_EQ(*GetRequestedChannel(), c.expected) << FlowTest::Utf8(c.arg);
  }
  for (const wchar_t* empty : {L" ", L"", L":", static_cast<const wchar_t*>(nullptr)}) {
    *GetRequestedChannel() = 77.0f;
    // Empty, blank, ":" and null arguments are still taken (true) but leave the sentinel 77
    // unchanged.
    EXPECT_TRUE(Send(12, empty));
    EXPECT_EQ(*GetRequestedChannel(), 77.0f);
  }
  // The player may change it while a step (a download) runs; the step stays and reads the new
  // channel at its next tick.
  g_log = {};
  ScopedBuilder<VersionUpdateState> build(80, &LoggingBuilder<VersionUpdateState>);
  Send(80);
  Weak<IState> running(Top());
  // Setting the channel while a container runs keeps that same container alive on top.
  EXPECT_TRUE(Send(12, L"true:150"));
  EXPECT_TRUE(running.IsAlive());
  EXPECT_EQ(Top(), running.Get());
  EXPECT_EQ(*GetRequestedChannel(), 150.0f);
}

// A page that comes anew gets a new root, and the flow starts from the beginning: nothing a
// command or a step left in the flags reaches it.
TEST_F(MainStateTest, ANewRootStartsTheFlagsAnew) {
  // The flags are set both through commands 12 and 11 and directly. A new root from CreateRoot
  // gets a new FlowFlags, and every one of those values reads zero or empty again.
  EXPECT_TRUE(Send(12, L"true:150"));
  EXPECT_TRUE(Send(11, L"true|ru_RU"));
  *GetMinimumCheckFlag() = 1;
  *GetSettingsModeFlag() = 1;
  *GetCurrentVersionString() = "2.0";
  FlowFlags* before = FlowFlags::Current();
  root_ = window_.CreateRoot();
  EXPECT_NE(FlowFlags::Current(), before);
  EXPECT_EQ(*GetRequestedChannel(), 0.0f);
  EXPECT_EQ(GetLocaleData()->flag, 0);
  EXPECT_TRUE(GetLocaleData()->text.empty());
  EXPECT_EQ(*GetMinimumCheckFlag(), 0);
  EXPECT_EQ(*GetSettingsModeFlag(), 0);
  EXPECT_TRUE(GetCurrentVersionString()->empty());
}

TEST_F(MainStateTest, LocaleDataNeedsTwoParts) {
  LocaleData* data = GetLocaleData();
  data->flag = 0;
  data->text = "keep";
  // With no "|" second part, 11 answers true but leaves the flag and the text as they were;
  // "true|ru_RU" sets the flag to 1 and the text to "ru_RU".
  EXPECT_TRUE(Send(11, L"true"));
  EXPECT_EQ(data->flag, 0);
  EXPECT_STREQ(data->text.c_str(), "keep");
  EXPECT_TRUE(Send(11, L"true|ru_RU"));
  EXPECT_EQ(data->flag, 1);
  EXPECT_STREQ(data->text.c_str(), "ru_RU");
}

TEST_F(MainStateTest, SkipSysLVReadsTheArgumentAsANumber) {
  GlobalVar skip("sys_lv_skip_date");
  for (auto [arg, expected] : {std::pair{L"1700000000", 1700000000}, {L" ", 0}, {L"abc", 0}}) {
    // Starting from 5 shows that the global is overwritten: "1700000000" is stored as that number,
    // and a blank or "abc" argument stores 0.
    skip.SetInt(5);
    EXPECT_TRUE(Send(3703, arg));
    EXPECT_EQ(skip.Value().AsInt64(), expected) << FlowTest::Utf8(arg);
  }
}

TEST_F(MainStateTest, FrameLoadIsPassedToThePage) {
  // 7835 makes exactly one page call, passing its argument on unchanged.
  EXPECT_TRUE(Send(7835, L"news"));
  ASSERT_EQ(window_.Page().Calls().size(), 1u);
  EXPECT_EQ(window_.Page().Last()->name, "Launcher.OnFrameLoad");
  EXPECT_EQ(window_.Page().Last()->args, (std::vector<std::string>{"news"}));
}

TEST_F(MainStateTest, CommandsNobodyTakesAnswerFalse) {
  // No builder or step takes these ids, -1 included. They answer false, make no page call and
  // leave the top slot empty.
  for (int id : {77, 1002, 666, 2001, 10002, 31, 2701, 3701, 6000, 12345, -1}) {
    EXPECT_FALSE(Send(id)) << id;
  }
  EXPECT_TRUE(window_.Page().Calls().empty());
  EXPECT_EQ(Top(), nullptr);
}

TEST_F(MainStateTest, LoginIsSavedOnOneLineAndReportedAsGiven) {
  TestSupport::TempDir dir;
  std::string file = dir.Write("Personal/Global.cfg", "launcherLogin = \"old\"\n");
  // The file's old line ends in a bare "\n"; the saved line below ends in "\r\n".
  PersonalConfig().LoadFile(file.c_str());
  Strong<AppParams> params(new AppParams);
  SetAppParams(params.Get());

  // CR and LF are stripped before saving and before setting params->login, while the quotes stay.
  // The page's SetLogin call still receives the argument exactly as it was sent.
  EXPECT_TRUE(Send(9000, L"player\r\nhostIP = \"evil\""));
  SetAppParams(nullptr);

  std::string saved = TestSupport::TempDir::Read(file);
  EXPECT_NE(saved.find("launcherLogin = \"playerhostIP = \"evil\"\"\r\n"), std::string::npos)
      << saved;
  EXPECT_EQ(saved.find("\nhostIP"), std::string::npos) << saved;
  EXPECT_EQ(FlowTest::Utf8(params->login), "playerhostIP = \"evil\"");
  ASSERT_EQ(window_.Page().CountOf("Launcher.SetLogin"), 1u);
  EXPECT_EQ(window_.Page().Last()->args, (std::vector<std::string>{"player\r\nhostIP = \"evil\""}));
}

TEST_F(MainStateTest, PageExitStopsACheckAnywhereInTheTreeAndGoesOn) {
  // Static so that the capture-less lambda below can reach it; the check step is given a pointer
  // to it.
  static std::atomic<bool> stop;
  stop = false;
  ScopedBuilder<VersionUpdateState> check(45, [](VersionUpdateState& site, int, const wchar_t*) {
    site.SetChild(nullptr);
    site.SetChild(new CheckStubState(&stop, -1));
    return true;
  });
  Send(80);
  ASSERT_TRUE(Send(45));
  auto* state = dynamic_cast<CheckStubState*>(TopAs<VersionUpdateState>()->GetChild());
  ASSERT_NE(state, nullptr);
  Weak<CheckStubFunctor> functor(state->GetFunctor());

  // 1002 answers false but sets the stop flag and ends the check's functor. The container still
  // holds a child step afterwards.
  EXPECT_FALSE(Send(1002));
  EXPECT_TRUE(stop);
  EXPECT_FALSE(functor.IsAlive());
  EXPECT_NE(TopAs<VersionUpdateState>()->GetChild(), nullptr);

  // Through the window: the root goes after the offer, and the window ends.
  window_.Command(1002);
  EXPECT_EQ(window_.Root(), nullptr);
  EXPECT_EQ(window_.EndResult(), 2);
}

TEST_F(MainStateTest, WindowReleasingTheRootInsideAHandlerIsSafe) {
  // A capture-less lambda can only reach the window through this static pointer.
  static FakeMainWindow* window;
  window = &window_;
  // The builder for 25 makes the window release the root in the middle of handling it. The weak
  // handle then shows the root is gone once the command ends.
  ScopedBuilder<MainState> release(25, [](MainState& root, int, const wchar_t*) {
    window->ReleaseRoot();
    // The root is still whole here: it holds itself for the offer.
    root.SetSlot(MainState::kTopSlot, new StubState(-1));
    return true;
  });
  Weak<MainState> root(root_);
  window_.Command(25);
  EXPECT_FALSE(root.IsAlive());
}

TEST_F(MainStateTest, RunNewLauncherEndsTheWindowButKeepsTheRoot) {
  // 26 records one restart request of true and ends the window with 2, but the window keeps the
  // same root.
  EXPECT_TRUE(Send(26));
  EXPECT_EQ(window_.Restarts(), std::vector<bool>{true});
  EXPECT_EQ(window_.EndResult(), 2);
  EXPECT_EQ(window_.Root(), root_);
}

TEST_F(MainStateTest, DiagnosticToolStartsFromTheLauncherFolder) {
  // 3800 starts the tool from the executable folder with no arguments and minimises the window
  // once, making no page call.
  EXPECT_TRUE(Send(3800));
  ASSERT_EQ(processes_.Starts().size(), 1u);
  const Platform::ProcessStart& start = processes_.Starts()[0];
  EXPECT_EQ(start.executable, Platform::ExecutableFolder() + "/OBdiag.exe");
  EXPECT_EQ(start.workingFolder, Platform::ExecutableFolder());
  EXPECT_TRUE(start.arguments.empty());
  EXPECT_EQ(window_.Minimised(), 1);
  EXPECT_TRUE(window_.Page().Calls().empty());
}

TEST_F(MainStateTest, DiagnosticToolFailureReportsTheSystemText) {
  // A start failing with ENOENT answers false and leaves the window unminimised. The page gets the
  // system's text for that error.
  processes_.FailWith(ENOENT);
  EXPECT_FALSE(Send(3800));
  EXPECT_EQ(window_.Minimised(), 0);
  ASSERT_EQ(window_.Page().CountOf("Launcher.OnOBdiagRunError"), 1u);
  EXPECT_EQ(window_.Page().Last()->args,
            std::vector<std::string>{Platform::SystemErrorText(ENOENT)});
}

// Points $PATH at one folder for a test.
class PathGuard {
 public:
  // Records whether PATH existed at all, so that the destructor can unset it again rather than
  // leave it set to an empty value.
  explicit PathGuard(const std::string& path) {
    const char* old = getenv("PATH");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("PATH", path.c_str(), 1);
  }
  ~PathGuard() {
    if (had_) {
      setenv("PATH", old_.c_str(), 1);
    } else {
      unsetenv("PATH");
    }
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST_F(MainStateTest, FirewallSettingsTellThePageWhetherTheToolOpened) {
  TestSupport::TempDir dir;
  {
    // PATH holds only the empty temporary folder, so no tool is found. Nothing is started, and the
    // page is told the tool is missing, with no arguments.
    PathGuard path(dir.Path());
    EXPECT_FALSE(Send(2000));
    EXPECT_TRUE(processes_.Starts().empty());
    ASSERT_NE(window_.Page().Last(), nullptr);
    EXPECT_EQ(window_.Page().Last()->name, "Launcher.OnFirewallToolMissing");
    EXPECT_TRUE(window_.Page().Last()->args.empty());
  }
  // The script is found through PATH once it is made executable, and is started by its full path
  // in that folder.
  std::string tool = dir.Write("firewall-config", "#!/bin/sh\n");
  chmod(tool.c_str(), 0755);
  PathGuard path(dir.Path());
  EXPECT_TRUE(Send(2000));
  ASSERT_EQ(processes_.Starts().size(), 1u);
  EXPECT_EQ(processes_.Starts()[0].executable, tool);
  EXPECT_EQ(window_.Page().Last()->name, "Launcher.OnFirewallToolStarted");
  // A tool that is there but will not start opens nothing either.
  processes_.FailWith(EACCES);
  EXPECT_FALSE(Send(2000));
  EXPECT_EQ(window_.Page().Last()->name, "Launcher.OnFirewallToolMissing");
  EXPECT_EQ(window_.Page().Calls().size(), 3u);
}

TEST_F(MainStateTest, OverrideNeedsALauncherConfiguration) {
  g_log = {};
  ScopedBuilder<MainState> build(1010, &LoggingBuilder<MainState>);
  Strong<AppParams> params(new AppParams);
  SetAppParams(params.Get());
  params->launcherConfig.clear();
  // An empty launcherConfig makes 1010 answer false before the builder is reached; once a
  // configuration is named, the builder runs.
  EXPECT_FALSE(Send(1010));
  EXPECT_EQ(g_log.calls, 0);
  params->launcherConfig = L"Profiles/Launcher.cfg";
  EXPECT_TRUE(Send(1010));
  EXPECT_EQ(g_log.calls, 1);
  // Cleared because the params object ends with this test.
  SetAppParams(nullptr);
}

}  // namespace
