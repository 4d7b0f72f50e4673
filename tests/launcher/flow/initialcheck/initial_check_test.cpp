/*
 * Tests the check that command 80 starts. Depending on the case, it tells the page the update can
 * go on, asks the server whether a pending patch set in Patches/patching.cmd still applies and
 * hands that file to the patch program by ending the window, or tells the page of a needed repair
 * or of an update the patch program did not install. The checking client comes from a factory that
 * SetUp swaps for MakeScriptedCheck, which records each call and hands out g_check. ScriptedCheck
 * fires its chosen event at its second poll, so the outcome needs time to be advanced past one
 * poll that does nothing. TearDown restores the previous factory.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/flow/initialcheck/initial_check_state.h"
#include "launcher/flow/patchrequest/update_step_fixture.h"
#include "support/warnings.h"

namespace {

using namespace UpdateStepTest;
using InitialCheck::IPendingPatchCheck;

// A checking client that raises its scripted outcome at its second poll.
class ScriptedCheck : public IPendingPatchCheck {
 public:
  // kNothing fires no event, so the check keeps waiting, like a client that never answers.
  enum Outcome { kOk, kFail, kNetworkError, kHttpError, kNothing };

  bool Request() override { return requestAnswer; }
  bool Poll(int64_t elapsedMs) override {
    // Only the second poll fires the outcome, and every poll answers true, so the outcome comes
    // after one empty poll.
    if (++polls != 2) return true;
    switch (outcome) {
      case kOk:
        OkEvent.Fire();
        break;
      case kFail:
        FailEvent.Fire();
        break;
      case kNetworkError:
        NetworkErrorEvent.Fire(8);
        break;
      case kHttpError:
        HttpErrorEvent.Fire(-3);
        break;
      case kNothing:
        break;
    }
    return true;
  }

  Outcome outcome = kOk;
  bool requestAnswer = true;
  int polls = 0;
};

struct FactoryCall {
  std::string server;
  std::string version;
  std::string file;
};
// These are globals because the factory is a plain function with no context. SetUp clears the
// calls and installs a fresh check.
std::vector<FactoryCall> g_factoryCalls;
Strong<ScriptedCheck> g_check;

Strong<IPendingPatchCheck> MakeScriptedCheck(const ServerAddress& server,
                                             const nstl::wstring& version,
                                             const nstl::wstring& file) {
  // Every call hands out the same g_check, so a test sets its outcome before the command that
  // makes the request.
  g_factoryCalls.push_back({server.host.c_str(), FlowTest::Utf8(version), FlowTest::Utf8(file)});
  return g_check;
}

class InitialCheckTest : public UpdateStepFixture {
 protected:
  void SetUp() override {
    UpdateStepFixture::SetUp();
    InstallGame("1.0");
    params_->server.host = "update.test";
    g_factoryCalls.clear();
    g_check = Strong<ScriptedCheck>(new ScriptedCheck);
    // previous_ keeps the factory set before the test, so TearDown can put it back for the other
    // tests.
    previous_ = InitialCheck::SetPendingPatchCheckFactory(&MakeScriptedCheck);
  }
  void TearDown() override {
    InitialCheck::SetPendingPatchCheckFactory(previous_);
    g_check.Reset();
    UpdateStepFixture::TearDown();
  }

  std::string CommandFile() const { return dir_ / "Patches/patching.cmd"; }
  bool Pending() const { return std::filesystem::exists(CommandFile()); }

  InitialCheck::PendingPatchCheckFactory previous_ = nullptr;
};

TEST_F(InitialCheckTest, WithoutAPendingSetTheUpdateGoesOnAtOnce) {
  // A .cmd file with another name is not a pending set: no client is made and the file is left
  // untouched.
  dir_.Write("Patches/other.cmd", "kept");
  EXPECT_TRUE(Command(80));
  EXPECT_EQ(PageCalls(), (Calls{{"InitialCheck.OnReadyToUpdate", {}}}));
  EXPECT_EQ(container_->GetStateId(), 789);
  EXPECT_EQ(timers_.Service().Count(), 0u);
  EXPECT_TRUE(g_factoryCalls.empty());
  EXPECT_EQ(TestSupport::TempDir::Read(dir_ / "Patches/other.cmd"), "kept");
}

TEST_F(InitialCheckTest, AConfirmedPendingSetEndsTheWindowForThePatchProgram) {
  // With patching.cmd present, the client is built from the server host, the installed version 1.0
  // and the command file's path.
  dir_.Write("Patches/patching.cmd", "<multi/>");
  EXPECT_TRUE(Command(80));
  EXPECT_EQ(PageCalls(), (Calls{{"InitialCheck.OnCheckRequest", {}}}));
  ASSERT_EQ(g_factoryCalls.size(), 1u);
  EXPECT_EQ(g_factoryCalls[0].server, "update.test");
  EXPECT_EQ(g_factoryCalls[0].version, "1.0");
  EXPECT_EQ(g_factoryCalls[0].file, CommandFile());
  // The second poll fires OkEvent. The window then ends with 2 and the command file as follow-up,
  // the root is released and the file stays for the patch program.
  Tick(10);
  Tick(10);
  EXPECT_EQ(window_.FollowUp(), CommandFile());
  EXPECT_EQ(window_.EndResult(), 2);
  EXPECT_EQ(window_.Root(), nullptr);
  EXPECT_TRUE(Pending());
  EXPECT_EQ(timers_.Service().Count(), 0u);
  EXPECT_EQ(PageCalls().size(), 1u);
}

TEST_F(InitialCheckTest, APatchesFolderWithABlankReachesThePatchProgramAsOneWord) {
  // The patch application hands the file over the same way (PatchesApplyTest).
  params_->patchesDir = FlowTest::Wide(dir_ / "My Patches/");
  dir_.Write("My Patches/patching.cmd", "<multi/>");
  EXPECT_TRUE(Command(80));
  Tick(10);
  Tick(10);
  // The expected follow-up is the whole path inside double quotes, because of the blank in "My
  // Patches".
  std::string quoted(1, '"');
  quoted.append(dir_ / "My Patches/patching.cmd").push_back('"');
  EXPECT_EQ(window_.FollowUp(), quoted);
  EXPECT_EQ(window_.EndResult(), 2);
}

TEST_F(InitialCheckTest, EveryOtherOutcomeDropsThePendingSet) {
  struct Case {
    const char* what;
    ScriptedCheck::Outcome outcome;
    bool requestAnswer;
    bool timerFails;
  };
  // Every case ends without the window ending: the last page call is OnReadyToUpdate and the
  // command file is deleted. "request refused" makes Request answer false, and "no timer" makes
  // the timer service refuse during command 80.
  const Case cases[] = {
      {"does not follow", ScriptedCheck::kFail, true, false},
      {"network error", ScriptedCheck::kNetworkError, true, false},
      {"http error", ScriptedCheck::kHttpError, true, false},
      {"request refused", ScriptedCheck::kOk, false, false},
      {"no timer", ScriptedCheck::kOk, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    window_.Page().Clear();
    dir_.Write("Patches/patching.cmd", "<multi/>");
    g_check = Strong<ScriptedCheck>(new ScriptedCheck);
    g_check->outcome = c.outcome;
    g_check->requestAnswer = c.requestAnswer;
    // The timer service fails only while command 80 runs. It is restored before the ticks, so the
    // ticks themselves run normally.
    timers_.Service().SetFailing(c.timerFails);
    EXPECT_TRUE(Command(80));
    timers_.Service().SetFailing(false);
    // Three ticks are more than the two polls needed, for the cases where a check was started.
    for (int i = 0; i < 3; ++i) Tick(10);
    Calls calls = PageCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), (std::pair<std::string, std::vector<std::string>>{
                                "InitialCheck.OnReadyToUpdate", {}}));
    EXPECT_FALSE(Pending());
    EXPECT_EQ(timers_.Service().Count(), 0u);
    EXPECT_EQ(window_.EndResult(), 0);
  }
}

TEST_F(InitialCheckTest, WithoutACheckingClientThePendingSetIsDropped) {
  // A null factory means no checking client can be made, so the pending set is deleted instead of
  // applied.
  InitialCheck::SetPendingPatchCheckFactory(nullptr);
  dir_.Write("Patches/patching.cmd", "<multi/>");
  EXPECT_TRUE(Command(80));
  EXPECT_EQ(PageCalls(), (Calls{{"InitialCheck.OnReadyToUpdate", {}}}));
  EXPECT_FALSE(Pending());
}

TEST_F(InitialCheckTest, WithoutGameContentThePageHearsOfARepair) {
  // Straight to the container: a refused 80 makes the root stand a new container and try
  // again.
  std::filesystem::remove(dir_ / "Profiles/game.version");
  // Without the version file, 80 is refused and the page hears OnNeedRepair with no arguments.
  EXPECT_FALSE(container_->HandleCommand(80, L" "));
  EXPECT_EQ(PageCalls(), (Calls{{"InitialCheck.OnNeedRepair", {}}}));
  EXPECT_EQ(container_->GetChild(), nullptr);

  window_.Page().Clear();
  InstallGame("1.0");
  // With the game installed but launcherConfig empty, 80 is still refused, this time without any
  // page call.
  params_->launcherConfig.clear();
  EXPECT_FALSE(container_->HandleCommand(80, L" "));
  EXPECT_TRUE(PageCalls().empty());
  EXPECT_EQ(container_->GetChild(), nullptr);
}

// A repair killed between its start and its end left files half mended: the start says so and
// asks for every file to be checked, before any patch set goes onto them.
TEST_F(InitialCheckTest, AnUnfinishedRepairAsksForEveryFileToBeChecked) {
  dir_.Write("Patches/repair.unfinished", "");
  dir_.Write("Patches/patching.cmd", "<multi/>");
  TestSupport::WarningCapture capture;
  // The repair marker comes before the pending set: the page hears OnNeedRepair with "repair", no
  // client is made and patching.cmd stays in place.
  EXPECT_TRUE(Command(80));
  std::string warnings = capture.Finish();
  EXPECT_EQ(PageCalls(), (Calls{{"InitialCheck.OnNeedRepair", {"repair"}}}));
  EXPECT_NE(
      warnings.find("a repair began and did not end (" + (dir_ / "Patches/repair.unfinished") +
                    " is there): every file is to be checked"),
      std::string::npos)
      << warnings;
  for (int i = 0; i < 3; ++i) Tick(10);
  EXPECT_EQ(PageCalls().size(), 1u);
  EXPECT_TRUE(g_factoryCalls.empty());
  EXPECT_TRUE(Pending()) << "the patch set waits for a game that has been checked";
  EXPECT_EQ(window_.EndResult(), 0);
}

// The patch program applied nothing of the update handed to it (a folder of the game that the
// player cannot write): the next start says so, once, with the program's own reason, instead
// of offering the same update again without a word.
TEST_F(InitialCheckTest, AnUpdateThePatchProgramDidNotInstallIsToldOnceWithItsReason) {
  struct Case {
    const char* what;
    std::string note, log;
    Calls calls;
    const char* warning;
  };
  // The game is installed at 1.0. log=30 skips the first 30 bytes of the log, which is exactly
  // `before`, so only lines written since the hand-over count. That is why the old "not applied"
  // line gives no reason in the second case.
  const std::string note = "from=1.0\nto=1.2\nlog=30\n";
  const std::string before = "earlier: not applied: old run\n";  // 30 bytes
  // Per case: to=1.2 with the game still at 1.0 is a failed install; to=1.0 matches the game and
  // counts as installed; from 0.8 to 0.9 matches neither version, so the update is simply offered.
  const Case cases[] = {
      {"the program's reason",
       note,
       before + "SyncVersion.exe: not applied: can't create a temporary file in /g/data: "
                "Permission denied\n",
       {{"InitialCheck.OnInstallFailed",
         {"1.2", "can't create a temporary file in /g/data: Permission denied"}}},
       "the update to 1.2 was not installed: the game is still at 1.0; the patch program says: "
       "can't create a temporary file in /g/data: Permission denied"},
      {"no reason in the log since the hand-over",
       note,
       before,
       {{"InitialCheck.OnInstallFailed", {"1.2", ""}}},
       "the update to 1.2 was not installed: the game is still at 1.0, and the patch program "
       "wrote no reason to its log"},
      {"installed",
       "from=0.9\nto=1.0\nlog=0\n",
       before,
       {{"InitialCheck.OnReadyToUpdate", {}}},
       nullptr},
      {"the game changed otherwise",
       "from=0.8\nto=0.9\nlog=0\n",
       before,
       {{"InitialCheck.OnReadyToUpdate", {}}},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    window_.Page().Clear();
    // patching.handed is removed after it is read in every case, which is why the second 80 offers
    // the update plainly.
    dir_.Write("Patches/patching.handed", c.note);
    dir_.Write("Personal/Logs/patching.log", c.log);
    TestSupport::WarningCapture capture;
    EXPECT_TRUE(Command(80));
    const std::string warnings = capture.Finish();
    EXPECT_EQ(PageCalls(), c.calls);
    if (c.warning) {
      EXPECT_NE(warnings.find(c.warning), std::string::npos) << warnings;
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / "Patches/patching.handed"));
    // Told once: the next check offers the update again.
    window_.Page().Clear();
    EXPECT_TRUE(Command(80));
    EXPECT_EQ(PageCalls(), (Calls{{"InitialCheck.OnReadyToUpdate", {}}}));
  }
}

TEST_F(InitialCheckTest, ReleasedWhileTheCheckRunsItSaysNothing) {
  dir_.Write("Patches/patching.cmd", "<multi/>");
  g_check->outcome = ScriptedCheck::kNothing;
  EXPECT_TRUE(Command(80));
  // After one tick the check has polled once. Command 0 and the release of the container must then
  // leave no timer behind.
  Tick(10);
  EXPECT_TRUE(Command(0));
  container_.Reset();
  EXPECT_EQ(timers_.Service().Count(), 0u);
  // The client still raises its outcome; nobody listens any more.
  g_check->OkEvent.Fire();
  g_check->FailEvent.Fire();
  EXPECT_EQ(PageCalls().size(), 1u);
  EXPECT_TRUE(Pending());
}

}  // namespace
