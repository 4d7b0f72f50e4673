// The main window's handshake and its own commands, driven headless: a scripted page object
// stands in for the web view, and process starts and the process's end are recorded.

#include "launcher/shell/html_viewer.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "launcher/flow/main/page_commands.h"
#include "launcher/params/command_line.h"
#include "launcher/shell/launcher_control.h"
#include "launcher/shell/launcher_map_file.h"
#include "support/platform_fakes.h"
#include "support/temp_dir.h"
#include "support/warnings.h"
#include "support/wide_text.h"

namespace {

using TestSupport::FakeProcessLauncher;
using TestSupport::Utf8;

// The page: records each "MessageProc" call and runs `onCall` inside it, as the page's
// handlers answer inside the call.
class ScriptedPage : public IScriptObject {
 public:
  std::vector<std::vector<std::string>> calls;
  std::function<void(const std::string& callback)> onCall;

  // Returns true only for "MessageProc". `onCall` runs before the return, so a reply it sends
  // (AttachPage's OnAppCommand) reaches the viewer while the viewer is still inside this call. A
  // call with no arguments is recorded but runs no handler.
  bool Invoke(const nstl::wstring& name, const ScriptArgs& args, bool, nstl::wstring*) override {
    std::vector<std::string> call;
    for (const nstl::wstring& arg : args) call.push_back(Utf8(arg));
    calls.push_back(call);
    if (onCall && !call.empty()) onCall(call[0]);
    return name == L"MessageProc";
  }
};

// The viewer with its window operations counted instead of done.
class TestViewer : public HTMLViewer {
 public:
  explicit TestViewer(AppParams* params) : HTMLViewer(params, L"vfs://Test/page.htm", L"") {}
  // Both overrides only count, so a test can check how often the viewer minimised or raised its
  // window without a real window.
  void Minimise() override { ++minimised; }
  void BringToFront() override { ++raised; }
  using HTMLViewer::ReportActivation;

  int minimised = 0;
  int raised = 0;
};

// A flow step that records what reaches it and when it goes.
class RecordingStep : public IState {
 public:
  // With `takes` false, HandleCommand reports the command as not taken, which is how the logging
  // test stands in for a step that could not start.
  RecordingStep(std::vector<int>* seen, bool* released, bool takes = true)
      : seen_(seen), released_(released), takes_(takes) {}
  bool HandleCommand(int id, const wchar_t*) override {
    seen_->push_back(id);
    return takes_;
  }

 protected:
  // The destructor is protected, so the step cannot be deleted from outside through a
  // RecordingStep pointer. `released_` turns true once whoever holds the step destroys it, and the
  // tests read that to see the flow drop its top step.
  ~RecordingStep() override { *released_ = true; }

 private:
  std::vector<int>* seen_;
  bool* released_;
  bool takes_;
};

struct ProcessEnded {
  int code;
};
// Takes the place of the process exit. Throwing lets ExitCodeOf catch the end and read its code,
// where a real exit would end the test program; the throw also keeps the [[noreturn]] promise.
[[noreturn]] void ThrowOnExit(int code) { throw ProcessEnded{code}; }

class ShellHtmlViewer : public ::testing::Test {
 protected:
  // `exePath` lies inside the game's Patches/Temp/launcher/bin, under `targetDir`. The restart
  // tests expect this path back for a plain restart, and expect targetDir + "/bin/Launcher.exe"
  // for a drop-temp restart. The key "K" comes back as "/authkey K" in every restart.
  void SetUp() override {
    params_ = new AppParams;
    params_->exePath = L"/games/ombrel/Patches/Temp/launcher/bin/Launcher.exe";
    params_->targetDir = L"/games/ombrel";
    SetAppParams(params_.Get());
    previousExit_ = SetProcessExitFunction(&ThrowOnExit);
    AuthKey() = L"K";
  }
  // Undoes SetUp in reverse order, so a later test neither throws on exit nor inherits the key or
  // the parameters.
  void TearDown() override {
    AuthKey().clear();
    SetProcessExitFunction(previousExit_);
    SetAppParams(nullptr);
  }

  // Makes the page current; `answer` says whether it answers "AppReady" with 666.
  void AttachPage(TestViewer& viewer, bool answer) {
    page_ = new ScriptedPage;
    // `viewer` is captured by reference, so the viewer must outlive every call the page receives.
    // `stateDuringAppReady_` shows whether the flow already existed when the page was asked for
    // "AppReady".
    page_->onCall = [&viewer, answer, this](const std::string& callback) {
      if (callback != "AppReady") return;
      stateDuringAppReady_ = viewer.GetMainState() != nullptr;
      // Answering from inside the "AppReady" call is the handshake; when `answer` is false the
      // page stays silent, and the tests expect kResultNoHandshake.
      if (answer) viewer.OnAppCommand(PageCommand::kJavaScriptReady, L" ");
    };
    viewer.GetHtmlCtrl().SetScript(page_.Get());
  }

  // A ready viewer with a recording step standing as the flow's top step.
  void MakeReady(TestViewer& viewer) {
    AttachPage(viewer, true);
    viewer.OnDocumentReady();
    ASSERT_NE(viewer.GetMainState(), nullptr);
    // Replaces the flow's top step, so every command that reaches the flow lands in `seen_`, and
    // its release sets `released_`.
    viewer.GetMainState()->SetSlot(MainState::kTopSlot, new RecordingStep(&seen_, &released_));
  }

  // The exit code the command ended the process with; -1 when it returned.
  int ExitCodeOf(TestViewer& viewer, int id, const wchar_t* argument) {
    // A command that ends the process throws ProcessEnded out of OnAppCommand; -1 marks a command
    // that returned normally.
    try {
      viewer.OnAppCommand(id, argument);
    } catch (const ProcessEnded& ended) {
      return ended.code;
    }
    return -1;
  }

  Strong<AppParams> params_;
  Strong<ScriptedPage> page_;
  // The tests read its Starts() to see which processes the viewer started.
  FakeProcessLauncher processes_;
  ProcessExitFunction previousExit_ = nullptr;
  bool stateDuringAppReady_ = false;
  std::vector<int> seen_;
  bool released_ = false;
};

TEST_F(ShellHtmlViewer, TheAnswerInsideAppReadyMakesTheWindowReady) {
  TestViewer viewer(params_.Get());
  AttachPage(viewer, true);
  viewer.OnDocumentReady();
  // The flow must exist before the page is asked for "AppReady", and the answer given inside that
  // call completes the handshake within OnDocumentReady. An end result of 0 means the window has
  // not ended.
  EXPECT_TRUE(stateDuringAppReady_);
  EXPECT_TRUE(viewer.IsPageReady());
  EXPECT_TRUE(viewer.IsDocumentReady());
  EXPECT_NE(viewer.GetMainState(), nullptr);
  EXPECT_EQ(viewer.GetEndResult(), 0);
}

// The page came anew (its own script loaded it again): the flow starts over with it, and a page
// that does not answer this time ends the window as the first one would.
TEST_F(ShellHtmlViewer, ANewDocumentShakesHandsAgainWithANewFlow) {
  TestViewer viewer(params_.Get());
  MakeReady(viewer);
  // A second document-ready on the same viewer destroys the first flow's top step and builds a new
  // flow.
  viewer.OnDocumentReady();
  EXPECT_TRUE(released_);
  EXPECT_TRUE(viewer.IsPageReady());
  EXPECT_NE(viewer.GetMainState(), nullptr);
  EXPECT_EQ(viewer.GetEndResult(), 0);

  // The new page stays silent, so the window ends just as a first silent page would.
  AttachPage(viewer, false);
  viewer.OnDocumentReady();
  EXPECT_FALSE(viewer.IsPageReady());
  EXPECT_EQ(viewer.GetMainState(), nullptr);
  EXPECT_EQ(viewer.GetEndResult(), HTMLViewer::kResultNoHandshake);
}

TEST_F(ShellHtmlViewer, NoAnswerEndsTheWindowWithOne) {
  TestViewer viewer(params_.Get());
  AttachPage(viewer, false);
  viewer.OnDocumentReady();
  EXPECT_TRUE(stateDuringAppReady_);
  EXPECT_FALSE(viewer.IsPageReady());
  EXPECT_EQ(viewer.GetMainState(), nullptr);
  EXPECT_EQ(viewer.GetEndResult(), HTMLViewer::kResultNoHandshake);
  EXPECT_TRUE(viewer.GetFollowUpCommandLine().empty());
}

TEST_F(ShellHtmlViewer, CommandsBeforeTheHandshakeAreDropped) {
  TestViewer viewer(params_.Get());
  // Ids both in and out of any range, including 0, all return false and create no flow.
  for (int id : {80, 30, 0, 9000}) EXPECT_FALSE(viewer.OnAppCommand(id, L" "));
  EXPECT_EQ(viewer.GetMainState(), nullptr);
  EXPECT_EQ(viewer.GetEndResult(), 0);
  EXPECT_TRUE(processes_.Starts().empty());
  // The close box before the page is ready ends the window, touching no state.
  viewer.OnAppCommand(PageCommand::kPageExit, nullptr);
  EXPECT_EQ(viewer.GetEndResult(), HTMLViewer::kResultDone);
}

TEST_F(ShellHtmlViewer, OtherCommandsReachTheFlow) {
  TestViewer viewer(params_.Get());
  MakeReady(viewer);
  // OnAppCommand returns false even though the recording step took both commands; the commands
  // arrive at the step in the order sent.
  EXPECT_FALSE(viewer.OnAppCommand(80, L" "));
  EXPECT_FALSE(viewer.OnAppCommand(3000, L"x"));
  EXPECT_EQ(seen_, (std::vector<int>{80, 3000}));
  EXPECT_EQ(viewer.GetEndResult(), 0);
}

// A command that no step takes (a step that could not start) is not dropped unseen: the log
// names it, without its argument, which may be a password.
TEST_F(ShellHtmlViewer, ACommandNoStepTakesIsLoggedByNumber) {
  TestViewer viewer(params_.Get());
  MakeReady(viewer);
  bool released = false;
  // This step refuses every command, so only the viewer's own commands escape the log.
  viewer.GetMainState()->SetSlot(MainState::kTopSlot, new RecordingStep(&seen_, &released, false));
  struct Case {
    int id;
    bool logged;
  } cases[] = {{6000, true}, {700, true}, {PageCommand::kMinimise, false}};
  for (const Case& c : cases) {
    const std::string warnings = TestSupport::CaptureWarnings(
        [&] { EXPECT_FALSE(viewer.OnAppCommand(c.id, L"player<=>secret-word")); });
    EXPECT_EQ(warnings.find("page command " + std::to_string(c.id) + " was taken by no step") !=
                  std::string::npos,
              c.logged)
        << warnings;
    // The argument holds "secret-word", and no part of it may reach the log.
    EXPECT_EQ(warnings.find("secret-word"), std::string::npos) << warnings;
  }
}

TEST_F(ShellHtmlViewer, MinimiseNeedsNoState) {
  TestViewer viewer(params_.Get());
  // The first minimise comes before any flow exists and the second after the handshake; both
  // count, and `seen_` stays empty because neither reached the step.
  viewer.OnAppCommand(PageCommand::kMinimise, L" ");
  MakeReady(viewer);
  viewer.OnAppCommand(PageCommand::kMinimise, L" ");
  EXPECT_EQ(viewer.minimised, 2);
  EXPECT_TRUE(seen_.empty());
  EXPECT_EQ(viewer.GetEndResult(), 0);
}

TEST_F(ShellHtmlViewer, ExitReachesTheFlowThenReleasesItAndEndsWithTwo) {
  TestViewer viewer(params_.Get());
  MakeReady(viewer);
  viewer.OnAppCommand(PageCommand::kPageExit, L" ");
  // Exit goes to the step first, then the flow is released and the window ends with kResultDone,
  // without starting any process.
  EXPECT_EQ(seen_, (std::vector<int>{PageCommand::kPageExit}));
  EXPECT_TRUE(released_);
  EXPECT_EQ(viewer.GetMainState(), nullptr);
  EXPECT_EQ(viewer.GetEndResult(), HTMLViewer::kResultDone);
  EXPECT_TRUE(processes_.Starts().empty());
}

TEST_F(ShellHtmlViewer, TerminateStartsANewLauncherOnlyWhenAsked) {
  struct Case {
    bool terminateOnClose;
    int id;
    const wchar_t* argument;
    bool restarts;
  } cases[] = {
      {false, PageCommand::kAppTerminate, L"true", true},
      {false, PageCommand::kAppTerminate, L"1", true},
      {false, PageCommand::kAppTerminate, L" ", false},
      {false, PageCommand::kAppTerminate, L"false", false},
      {false, PageCommand::kAppTerminate, nullptr, false},
      {true, PageCommand::kPageExit, L"true", true},
      {true, PageCommand::kPageExit, nullptr, false},  // the close box
  };
  // Each case ends the process with code 1. A new launcher starts only when the argument is "true"
  // or "1"; " ", "false" and null start nothing. With terminate-on-close set, kPageExit behaves
  // like kAppTerminate.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.id << " " << (c.argument ? Utf8(c.argument) : "null"));
    // Each case checks its own fresh launcher, so starts from earlier cases are not counted.
    FakeProcessLauncher processes;
    seen_.clear();
    TestViewer viewer(params_.Get());
    MakeReady(viewer);
    viewer.SetTerminateOnClose(c.terminateOnClose);
    EXPECT_EQ(ExitCodeOf(viewer, c.id, c.argument), 1);
    // `seen_` stays empty, so these commands never reach the flow's step.
    EXPECT_TRUE(seen_.empty());
    ASSERT_EQ(processes.Starts().size(), c.restarts ? 1u : 0u);
    if (c.restarts) {
      const Platform::ProcessStart& start = processes.Starts()[0];
      EXPECT_EQ(start.executable, "/games/ombrel/Patches/Temp/launcher/bin/Launcher.exe");
      EXPECT_EQ(start.workingFolder, "/games/ombrel/Patches/Temp/launcher/bin");
      // The restart keeps the launcher's own path, runs in the launcher's folder, and passes only
      // the key.
      EXPECT_EQ(start.arguments, (std::vector<std::string>{"/authkey", "K"}));
    }
  }
}

TEST_F(ShellHtmlViewer, RestartWithDropTempStartsTheInstalledLauncherAndEnds) {
  params_->elevated = true;
  TestViewer viewer(params_.Get());
  MakeReady(viewer);
  // With `exePath` /games/ombrel/Patches/Temp/launcher/bin/Launcher.exe and `targetDir`
  // /games/ombrel, the launcher started is /games/ombrel/bin/Launcher.exe. It is told to drop
  // /games/ombrel/Patches/Temp/launcher, gets "/UAC" because `elevated` is set, and ends with the
  // key.
  viewer.OnAppCommand(PageCommand::kRestartDropTemp, L" ");
  ASSERT_EQ(processes_.Starts().size(), 1u);
  const Platform::ProcessStart& start = processes_.Starts()[0];
  EXPECT_EQ(start.executable, "/games/ombrel/bin/Launcher.exe");
  EXPECT_EQ(start.workingFolder, "/games/ombrel/bin");
  EXPECT_EQ(start.arguments,
            (std::vector<std::string>{"/droptemp", "/games/ombrel/Patches/Temp/launcher", "/UAC",
                                      "/authkey", "K"}));
  EXPECT_TRUE(seen_.empty());
  EXPECT_TRUE(released_);
  EXPECT_EQ(viewer.GetEndResult(), HTMLViewer::kResultDone);
}

TEST_F(ShellHtmlViewer, EndWithCommandLineLeavesTheFollowUp) {
  TestViewer viewer(params_.Get());
  MakeReady(viewer);
  IMainWindow& window = viewer;
  // Called through the IMainWindow interface, as the flow would call it.
  window.EndWithCommandLine(L"a b");
  EXPECT_EQ(Utf8(viewer.GetFollowUpCommandLine()), "a b");
  EXPECT_TRUE(released_);
  EXPECT_EQ(viewer.GetEndResult(), HTMLViewer::kResultDone);
  // A later end keeps the first result.
  window.EndDialog(5);
  EXPECT_EQ(viewer.GetEndResult(), HTMLViewer::kResultDone);
}

TEST_F(ShellHtmlViewer, ActivationIsReportedOnceTheDocumentIsReady) {
  TestViewer viewer(params_.Get());
  AttachPage(viewer, true);
  // Before the document is ready, an activation change is not passed to the page.
  viewer.ReportActivation(true, false);
  EXPECT_TRUE(page_->calls.empty());
  viewer.OnDocumentReady();
  // Drops the handshake's own calls, so only the two reports are compared.
  page_->calls.clear();
  viewer.ReportActivation(true, false);
  viewer.ReportActivation(false, true);
  EXPECT_EQ(page_->calls,
            (std::vector<std::vector<std::string>>{{"OnWindowActiveStateChanged", "1", "0"},
                                                   {"OnWindowActiveStateChanged", "0", "1"}}));
}

// The main loop waits on the hand-over pipe: a second start's request raises the window once,
// with no timer polling for it.
TEST_F(ShellHtmlViewer, ASecondStartBringsTheWindowToTheFront) {
  TestSupport::TempDir runtime;
  const std::string path = runtime / "LauncherMapFile-test";
  {
    TestViewer viewer(params_.Get());
    // Publishing opens the hand-over pipe at `path`; draining pending events first makes the count
    // start at 0.
    ASSERT_TRUE(viewer.PublishForSecondInstance(path));
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(viewer.raised, 0);
    EXPECT_EQ(NotifyRunningLauncher(path), HandOver::kAsked);
    // Both requests are answered kAsked, yet the count below must end at 1, so the requests do not
    // raise the window twice.
    EXPECT_EQ(NotifyRunningLauncher(path), HandOver::kAsked);
    bool late = false;
    // The 30-second flag only stops the wait if the raise never comes. The source is removed when
    // unused so it never writes into `late` after this block ends.
    guint deadline = g_timeout_add_seconds(
        30,
        [](gpointer flag) -> gboolean { return *static_cast<bool*>(flag) = true, G_SOURCE_REMOVE; },
        &late);
    while (viewer.raised == 0 && !late) g_main_context_iteration(nullptr, TRUE);
    if (!late) g_source_remove(deadline);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(viewer.raised, 1);
  }
  // The pipe goes with the window.
  EXPECT_EQ(NotifyRunningLauncher(path), HandOver::kNoWindow);
}

TEST_F(ShellHtmlViewer, WithoutTheHandOverTheWindowStillWorks) {
  TestViewer viewer(params_.Get());
  TestSupport::WarningCapture capture;
  // Publishing into a folder that does not exist fails with a warning containing "cannot".
  // CheckSecondInstance afterwards must not disturb the handshake.
  EXPECT_FALSE(viewer.PublishForSecondInstance("/no/such/folder/LauncherMapFile"));
  std::string out = capture.Finish();
  EXPECT_NE(out.find("cannot"), std::string::npos) << out;
  viewer.CheckSecondInstance();
  MakeReady(viewer);
  EXPECT_TRUE(viewer.IsPageReady());
}

TEST(ShellLauncherControl, JoinPath) {
  struct Case {
    const wchar_t* folder;
    const wchar_t* name;
    const char* joined;
  } cases[] = {
      {L"", L"a", "a"},
      {L"root", L"bin/Launcher.exe", "root/bin/Launcher.exe"},
      {L"root/", L"bin", "root/bin"},
      {L"C:", L"bin", "C:bin"},
      {L"root", L"/abs", "root/abs"},
      {L"root", L"\\Patches\\Temp", "root/Patches/Temp"},
      {L"root\\", L"x\\y", "root\\/x/y"},
  };
  // From the table: an empty folder yields the name alone, a trailing '/' is not doubled, "C:"
  // joins without a separator, and a leading '/' or '\' in the name is dropped. Backslashes in the
  // name become '/', while a trailing backslash on the folder stays and still gets a '/' after it.
  for (const Case& c : cases)
    EXPECT_EQ(Utf8(JoinPath(c.folder, c.name)), c.joined)
        << Utf8(c.folder) << " + " << Utf8(c.name);
}

TEST_F(ShellHtmlViewer, RestartingWithoutAKnownExecutableStartsNothing) {
  // With no known launcher path, a restart fails before any process starts.
  params_->exePath.clear();
  EXPECT_FALSE(RestartLauncher(true));
  EXPECT_TRUE(processes_.Starts().empty());
}

}  // namespace
