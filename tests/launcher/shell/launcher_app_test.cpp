/*
 * Drives LauncherApp::Run from argument words to its exit code, with a FakeSystem answering every
 * system question and recording what was asked, and with a message box and a process launcher that
 * record instead of acting. The fixture puts Launcher.exe in a "bin" folder of a temporary game
 * root and points the logs and the runtime folder there. It installs the fakes before each run and
 * restores them and the working folder afterwards. Run captures warnings and standard error for
 * the checks. The tests cover start-up refusals and their messages, leftovers removed before the
 * window, the follow-up patch program, the hand-over to a running launcher and waiting for a
 * parent launcher, along with command-line splitting and the instance lock.
 */
#include "launcher/shell/launcher_app.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "basic/global_var.h"
#include "basic/log_stream.h"
#include "basic/str_proc.h"
#include "launcher/params/command_line.h"
#include "launcher/params/install_objects.h"
#include "launcher/params/string_table.h"
#include "launcher/shell/instance_lock.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/warnings.h"

namespace {

using TestSupport::TempDir;

nstl::wstring W(const std::string& text) {
  nstl::wstring wide;
  StrProc::MultiByteToWide(&wide, nstl::string(text.c_str()));
  return wide;
}

std::string N(const nstl::wstring& text) {
  nstl::string narrow;
  StrProc::WideToMultiByte(&narrow, text);
  return narrow.c_str();
}

class StartupMessageBox : public Platform::IMessageBox {
 public:
  struct Shown {
    std::string text, caption;
    uint32_t flags;
  };
  // Every box is recorded and answered with OK, as if the user had closed it.
  int Show(void*, const char* text, const char* caption, uint32_t flags) override {
    shown.push_back({text, caption, flags});
    return Platform::kIdOk;
  }
  std::vector<Shown> shown;
};

class StartupProcesses : public Platform::IProcessLauncher {
 public:
  // Stores the executable followed by its arguments as one line. Each start succeeds with pid
  // 4242, and HasExited reports an end with code 0 at once, so nothing waits on a started program.
  bool Start(const Platform::ProcessStart& start, pid_t* pid, int*) override {
    std::vector<std::string> line{start.executable};
    line.insert(line.end(), start.arguments.begin(), start.arguments.end());
    started.push_back(line);
    if (pid) *pid = 4242;
    return true;
  }
  bool HasExited(pid_t, int* code) override {
    if (code) *code = 0;
    return true;
  }
  std::vector<std::vector<std::string>> started;
};

class FakeLock : public IInstanceLock {
 public:
  explicit FakeLock(bool* free, int* tries) : free_(free), tries_(tries) {}
  // `*free_` is read on each try, so a test can free the lock between calls; `*tries_` counts
  // every try.
  bool TryLock() override {
    ++*tries_;
    return *free_;
  }
  void Unlock() override {}

 private:
  bool* free_;
  int* tries_;
};

class FakeSystem : public LauncherSystem {
 public:
  void StartToolkit() override {}
  nstl::wstring OwnExecutablePath() override { return W(exePath); }
  bool StartPortalClient() override { return false; }
  pid_t ParentProcessId() override { return parentPid; }
  std::string ProcessImagePath(pid_t) override { return parentPath; }
  void WaitForProcessToEnd(pid_t pid) override { waitedFor.push_back(pid); }
  std::unique_ptr<IInstanceLock> CreateInstanceLock(const std::string& path) override {
    lockPath = path;
    return std::make_unique<FakeLock>(&lockFree, &lockTries);
  }
  void Sleep(uint32_t ms) override { sleeps.push_back(ms); }
  HandOver HandOverToRunningInstance(const std::string& path, std::string* cause) override {
    handOverPaths.push_back(path);
    *cause = handOverCause;
    return handOver;
  }
  // Fails when `haveArchive` is false; otherwise it falls back to the real loader.
  bool LoadUiArchive(nstl::vector<uint8_t>* bytes) override {
    if (!haveArchive) return false;
    return LauncherSystem::LoadUiArchive(bytes);
  }
  bool IsOnNetworkDrive(const std::string&) override { return networkDrive; }
  bool CanWriteFolder(const std::string& path) override {
    // Both sides are made weakly canonical, so differently written forms of the same folder
    // compare equal. Only `readOnly` is refused, and its default names a folder that does not
    // exist.
    return std::filesystem::weakly_canonical(path) != std::filesystem::weakly_canonical(readOnly);
  }
  bool WebEngineIsRecentEnough() override { return recentEngine; }
  bool EnsureFirewall(AppParams*) override {
    ++firewallChecks;
    return firewallOk;
  }
  // Counts the window, records the patches folder it was given, and hands back the follow-up line,
  // the page state and the result the test set.
  int RunMainWindow(AppParams* params, nstl::wstring* followUp, bool* pageReady) override {
    ++windows;
    seenPatchesDir = N(params->patchesDir);
    *followUp = W(windowFollowUp);
    *pageReady = windowPageReady;
    return windowResult;
  }

  std::string exePath;
  pid_t parentPid = 0;
  std::string parentPath;
  std::vector<pid_t> waitedFor;
  std::string lockPath;
  bool lockFree = true;
  int lockTries = 0;
  std::vector<uint32_t> sleeps;
  std::vector<std::string> handOverPaths;
  HandOver handOver = HandOver::kAsked;
  std::string handOverCause;
  bool haveArchive = true;
  bool networkDrive = false;
  std::string readOnly = "/nonexistent";  // the folder the user may not write
  bool recentEngine = true;
  bool firewallOk = true;
  int firewallChecks = 0;
  int windows = 0;
  std::string seenPatchesDir;
  std::string windowFollowUp;
  bool windowPageReady = true;
  int windowResult = 2;
};

// Whether UTF-8 `text` holds a letter of the Cyrillic block (U+0400 to U+04FF).
bool ContainsCyrillic(const std::string& text) {
  // The bound `i + 1 < size` ensures a lead byte has a byte after it. Lead bytes 0xD0 to 0xD3
  // start the two-byte UTF-8 forms of U+0400 to U+04FF; for example, U+0414 is D0 94.
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead == 0xD0 || lead == 0xD1 || lead == 0xD2 || lead == 0xD3) return true;
  }
  return false;
}

class LauncherAppTest : public testing::Test {
 public:
  // The working folder is saved because TearDown changes back to it, and the follow-up starts
  // "./SyncVersion.exe" relative to it. Assigning a fresh FakeSystem resets every field, which the
  // table tests need since they call TearDown and SetUp between cases.
  void SetUp() override {
    char buffer[PATH_MAX];
    ASSERT_NE(getcwd(buffer, sizeof(buffer)), nullptr);
    savedCwd_ = buffer;
    system_ = FakeSystem();
    box_.shown.clear();
    processes_.started.clear();
    previousBox_ = Platform::SetCurrentMessageBox(&box_);
    previousProcesses_ = Platform::SetCurrentProcessLauncher(&processes_);
    UseBin("bin");
  }
  void TearDown() override {
    // Clears the language read from Global.cfg, so one case's language does not reach the next.
    GlobalRegistrator::Instance().SetValueByName("localization", GlobalValue(L""));
    Platform::SetCurrentMessageBox(previousBox_);
    Platform::SetCurrentProcessLauncher(previousProcesses_);
    EXPECT_EQ(chdir(savedCwd_.c_str()), 0);
    AuthKey().clear();
  }

  // The launcher's own folder, below the game root.
  void UseBin(const std::string& folder) {
    // Creates only the folder; Launcher.exe itself is not written, and `exePath` just names it.
    std::filesystem::create_directories(root_ / folder);
    system_.exePath = root_ / (folder + "/Launcher.exe");
  }

  int Run(std::vector<const char*> words = {}) {
    // Adds the program name as the first word, as argv[0] would hold it.
    words.insert(words.begin(), "Launcher.exe");
    // "Personal" and its logs beside the launcher's folder, as for the program itself (not
    // beside the test program's).
    const std::filesystem::path bin = std::filesystem::path(system_.exePath).parent_path();
    // The logs' base is the folder above the launcher's, which is the game root.
    SetLogBaseFolder(nstl::string(bin.parent_path().c_str()));
    LauncherApp app(&system_);
    TestSupport::WarningCapture capture;
    testing::internal::CaptureStderr();
    // Warnings go to `diagnostics_` and standard error to `told_`; the log base is cleared
    // afterwards so it does not outlive the run.
    int result = app.Run(static_cast<int>(words.size()), words.data());
    told_ = testing::internal::GetCapturedStderr();
    diagnostics_ = capture.Finish();
    SetLogBaseFolder(nstl::string());
    return result;
  }

  TempDir root_;
  // The install's lock and pipe are asked for in a runtime folder of the test's own.
  TestSupport::ScopedEnv runtime_{"XDG_RUNTIME_DIR", root_.Path()};
  FakeSystem system_;
  StartupMessageBox box_;
  StartupProcesses processes_;
  std::string diagnostics_;
  std::string told_;  // standard error

 private:
  std::string savedCwd_;
  Platform::IMessageBox* previousBox_ = nullptr;
  Platform::IProcessLauncher* previousProcesses_ = nullptr;
};

// Start-up refusals and what each leaves behind: a message (or none), the exit code, and never
// a window or a program started (least of all one that asks for root).
TEST_F(LauncherAppTest, StartupFailureTable) {
  struct Case {
    const char* name;
    std::function<void(LauncherAppTest&)> arrange;
    // Each case leaves defaults unset: no message, exit code 0, no window, and the lock tried.
    uint32_t message = 0;  // 0: none
    std::vector<std::string> details = {};
    int exitCode = 0;
    bool window = false;
    bool lockTried = true;
  };
  // The user name and the canonical folders fill the "%s" marks of message 143.
  const std::string user = getpwuid(geteuid())->pw_name;
  const std::string bin = std::filesystem::canonical(root_ / "bin");
  const std::string root = std::filesystem::canonical(root_.Path());
  const Case cases[] = {
      {.name = "wrong folder",
       .arrange = [](LauncherAppTest& t) { t.UseBin("game"); },
       .lockTried = false},
      {.name = "BIN in capitals",
       .arrange = [](LauncherAppTest& t) { t.UseBin("BIN"); },
       .window = true},
      {.name = "network drive",
       .arrange = [](LauncherAppTest& t) { t.system_.networkDrive = true; },
       .message = 149},
      {.name = "launcher's folder not writable",
       .arrange = [](LauncherAppTest& t) { t.system_.readOnly = t.root_ / "bin"; },
       .message = 143,
       .details = {bin, user},
       .exitCode = 1},
      {.name = "game root not writable",
       .arrange = [](LauncherAppTest& t) { t.system_.readOnly = t.root_.Path(); },
       .message = 143,
       .details = {root, user},
       .exitCode = 1},
      {.name = "hash in the path",
       .arrange = [](LauncherAppTest& t) { t.UseBin("x#y/bin"); },
       .message = 159},
      {.name = "old web engine",
       .arrange = [](LauncherAppTest& t) { t.system_.recentEngine = false; },
       .message = 148},
      {.name = "firewall refused",
       .arrange = [](LauncherAppTest& t) { t.system_.firewallOk = false; }},
      {.name = "undeletable patching.cmd",
       .arrange = [](LauncherAppTest& t) { t.root_.Write("Patches/patching.cmd/inside", "x"); },
       .message = 132,
       .details = {"../Patches/patching.cmd"}},
  };
  // Each box speaks the page's language, whatever language the neighbouring boxes' texts
  // were first written in.
  for (const Case& c : cases)
    for (const char* language : {"ru", "en", ""}) {
      SCOPED_TRACE(std::string(c.name) + ", page language \"" + language + "\"");
      // A full TearDown and SetUp gives every case and language a fresh fake system and a fresh
      // log of boxes and starts.
      TearDown();
      SetUp();
      c.arrange(*this);
      // The settings of the game this launcher belongs to: the folder above its own.
      const std::filesystem::path personal =
          std::filesystem::path(system_.exePath).parent_path().parent_path() / "Personal";
      std::filesystem::create_directories(personal);
      std::ofstream(personal / "Global.cfg") << "localization = \"" << language << "\"\n";
      // Even with "-UAC", no program is started, as the check below requires.
      EXPECT_EQ(Run({"-UAC"}), c.exitCode);
      EXPECT_EQ(system_.windows, c.window ? 1 : 0);
      EXPECT_EQ(system_.lockTries > 0, c.lockTried);
      EXPECT_TRUE(processes_.started.empty());
      if (c.message == 0) {
        EXPECT_TRUE(box_.shown.empty());
        continue;
      }
      ASSERT_EQ(box_.shown.size(), 1u);
      const bool russian = std::string(language) == "ru";
      // Russian texts sit at the message's own id and English ones `kEnglishTextOffset` higher;
      // the empty language also gets English. For example, 149 in "en" loads 149 +
      // kEnglishTextOffset.
      std::string text = N(LoadResString(c.message + (russian ? 0 : kEnglishTextOffset)));
      ASSERT_FALSE(text.empty());
      EXPECT_EQ(ContainsCyrillic(text), russian) << text;
      // Fills the "%s" marks one by one in order, so the first detail goes to the first mark; no
      // mark may remain unfilled.
      for (const std::string& detail : c.details) {
        size_t mark = text.find("%s");
        ASSERT_NE(mark, std::string::npos);
        text.replace(mark, 2, detail);
      }
      EXPECT_EQ(text.find("%s"), std::string::npos) << text;
      EXPECT_EQ(box_.shown[0].text, text);
      // The caption is the program name, and every refusal uses the error icon.
      EXPECT_EQ(box_.shown[0].caption, "Launcher.exe");
      EXPECT_EQ(box_.shown[0].flags, Platform::kMbIconError);
    }
}

TEST_F(LauncherAppTest, LeftoverPatchScriptIsRemovedBeforeTheWindow) {
  // A plain leftover patching.cmd is deleted without a message and the window still opens, unlike
  // the folder case in the table.
  std::string script = root_.Write("Patches/patching.cmd", "<old/>");
  EXPECT_EQ(Run(), 0);
  EXPECT_FALSE(std::filesystem::exists(script));
  EXPECT_EQ(system_.windows, 1);
  EXPECT_TRUE(box_.shown.empty());
}

// Folders of self-updates killed midway go at a later start; a copy that installs itself runs
// from one, so a start with "/update" leaves them.
TEST_F(LauncherAppTest, FoldersOfInterruptedSelfUpdatesGoAtALaterStart) {
  // The folders are named "LAUNCHER" plus a suffix under Patches/Temp, one holding a
  // half-downloaded copy and one only a torrent.
  root_.Write("Patches/Temp/LAUNCHERa1B2c3/Launcher/Launcher.exe", "killed while downloading");
  root_.Write("Patches/Temp/LAUNCHERd4E5f6/Launcher.torrent", "killed after the download");
  UseBin("elsewhere");
  // A start with "/update" from another folder leaves the folders alone.
  Run({"/update", root_.Path().c_str()});
  EXPECT_TRUE(std::filesystem::exists(root_ / "Patches/Temp/LAUNCHERa1B2c3"));
  UseBin("bin");
  EXPECT_EQ(Run(), 0);
  // The normal start removes both folders and Patches/Temp itself, and logs the count.
  EXPECT_FALSE(std::filesystem::exists(root_ / "Patches/Temp")) << diagnostics_;
  EXPECT_NE(diagnostics_.find("removed 2 folder(s) of self-updates that did not end"),
            std::string::npos)
      << diagnostics_;
}

TEST_F(LauncherAppTest, MissingResourcesAreReportedAndStartupGoesOn) {
  // Without the resource archive, start-up logs "can't open resources" and still opens the window
  // without a message.
  system_.haveArchive = false;
  EXPECT_EQ(Run(), 0);
  EXPECT_NE(diagnostics_.find("can't open resources"), std::string::npos) << diagnostics_;
  EXPECT_EQ(system_.windows, 1);
  EXPECT_TRUE(box_.shown.empty());
}

TEST_F(LauncherAppTest, ReinstallSkipsTheFolderTestAndTheFirewall) {
  // A launcher outside "bin" would be refused; with "/reinstall" it still gets a window, and the
  // firewall is never checked.
  UseBin("elsewhere");
  Run({"/reinstall", root_.Path().c_str()});
  EXPECT_EQ(system_.windows, 1);
  EXPECT_EQ(system_.firewallChecks, 0);
}

TEST_F(LauncherAppTest, FollowUpStartsThePatchProgramWithTheAuthKey) {
  system_.windowFollowUp = "a b";
  Run({"-authkey", "K"});
  ASSERT_EQ(processes_.started.size(), 1u);
  // The follow-up "a b" is split at the blank into two arguments, and the key given on the command
  // line is added last as "-authkey K".
  EXPECT_EQ(processes_.started[0],
            (std::vector<std::string>{"./SyncVersion.exe", "a", "b", "-authkey", "K"}));
  EXPECT_TRUE(box_.shown.empty());
}

TEST_F(LauncherAppTest, EmptyFollowUpStartsNothingEvenWithAKey) {
  Run({"-authkey", "K"});
  EXPECT_EQ(system_.windows, 1);
  EXPECT_TRUE(processes_.started.empty());
}

TEST_F(LauncherAppTest, NoHandshakeShowsMessage151AndTheFollowUpStillStarts) {
  system_.windowPageReady = false;
  system_.windowResult = 1;
  // The quotes keep the path with its blank as one argument, and without a key nothing is added
  // after it.
  system_.windowFollowUp = "\"/games/my patches/patching.cmd\"";
  EXPECT_EQ(Run(), 0);
  ASSERT_EQ(box_.shown.size(), 1u);
  // No language chosen yet: the page's own fallback, English.
  EXPECT_EQ(box_.shown[0].text, N(LoadResString(151 + kEnglishTextOffset)));
  EXPECT_EQ(box_.shown[0].flags, Platform::kMbIconError);
  ASSERT_EQ(processes_.started.size(), 1u);
  EXPECT_EQ(processes_.started[0],
            (std::vector<std::string>{"./SyncVersion.exe", "/games/my patches/patching.cmd"}));
}

TEST_F(LauncherAppTest, NoDisplayEndsWithoutMessage151) {
  system_.windowPageReady = false;
  // A result of -1 ends start-up with code 1 and no message 151.
  system_.windowResult = -1;
  EXPECT_EQ(Run(), 1);
  EXPECT_TRUE(box_.shown.empty());
}

// A second start of the same game tries the install's lock twice, then asks the running
// launcher through the install's pipe and says what came of it; it never shows a window.
TEST_F(LauncherAppTest, SecondStartHandsOverAndSaysSo) {
  struct Case {
    HandOver result;
    std::string cause;
    std::string told;
  };
  const std::string running = "Launcher.exe: the launcher of this game (" +
                              std::string(std::filesystem::canonical(root_.Path())) +
                              ") is running";
  const Case cases[] = {
      {HandOver::kAsked, "", running + "; its window was asked to come to the front\n"},
      {HandOver::kNoWindow, "", running + " and has no window yet; this start ends\n"},
      {HandOver::kFailed, "why", running + " but cannot be reached (why); this start ends\n"},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    // With the lock always busy, start-up tries twice, sleeping 500 ms after each failed try, then
    // asks the running launcher once.
    system_.lockFree = false;
    system_.handOver = c.result;
    system_.handOverCause = c.cause;
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(told_, c.told);
    EXPECT_EQ(system_.lockTries, 2);
    EXPECT_EQ(system_.sleeps, (std::vector<uint32_t>{500, 500}));
    // Both objects belong to this install.
    std::string digest = InstallObjects::Digest(std::filesystem::canonical(root_.Path()).string());
    EXPECT_NE(system_.lockPath.find("/Global_Launcher-" + digest + ".lock"), std::string::npos)
        << system_.lockPath;
    ASSERT_EQ(system_.handOverPaths.size(), 1u);
    EXPECT_NE(system_.handOverPaths[0].find("/LauncherMapFile-" + digest), std::string::npos);
    EXPECT_EQ(system_.windows, 0);
    EXPECT_TRUE(box_.shown.empty());
  }
}

TEST_F(LauncherAppTest, WaitsForTheLauncherThatStartedIt) {
  struct Case {
    const char* name;
    std::vector<const char*> words;
    std::string parent;
    bool waits;
  };
  std::filesystem::create_directories(root_ / "old/bin");
  std::string target = root_ / "old";
  // Start-up waits for its parent (pid 777) when "/update" names a target whose folder holds the
  // parent, or when the parent is named Launcher.exe; it does not wait under "/droptemp" or when
  // started from a shell.
  const Case cases[] = {
      {"old launcher inside the target", {"/update", target.c_str()}, target + "/bin/Other", true},
      {"target given without update", {"/droptemp", target.c_str()}, target + "/bin/Other", false},
      {"restart by a launcher of the same name", {}, "/somewhere/Launcher.exe", true},
      {"started from a shell", {}, "/usr/bin/bash", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    root_.Write("bin/Launcher.exe", "");
    system_.parentPid = 777;
    system_.parentPath = c.parent;
    Run(c.words);
    EXPECT_EQ(system_.waitedFor, c.waits ? std::vector<pid_t>{777} : std::vector<pid_t>{});
  }
}

TEST(SplitCommandLine, BlanksSeparateAndQuotesGroup) {
  // Quotes group blanks into an argument and join with the letters next to them, so d"e f"g gives
  // "de fg". A bare "" yields an empty argument, and a line of blanks and tabs yields none.
  EXPECT_EQ(SplitCommandLine("  a  \"b c\" d\"e f\"g \"\" "),
            (std::vector<std::string>{"a", "b c", "de fg", ""}));
  EXPECT_TRUE(SplitCommandLine(" \t ").empty());
}

TEST(InstanceLock, OneHolderAtATimeAndNeverInherited) {
  TempDir runtime;
  // Two locks on one path within the same process still exclude each other.
  FileInstanceLock first(runtime / "x.lock"), second(runtime / "x.lock");
  ASSERT_TRUE(first.TryLock());
  EXPECT_FALSE(second.TryLock());

  // Its descriptor closes when a program is started.
  bool found = false;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    // Entries whose link cannot be read give an empty path through `error` and are skipped; only
    // the descriptor that points at the lock file is checked.
    if (std::filesystem::read_symlink(entry.path(), error) != first.Path()) continue;
    found = true;
    int fd = std::stoi(entry.path().filename().string());
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  }
  EXPECT_TRUE(found);

  first.Unlock();
  EXPECT_TRUE(second.TryLock());
  second.Unlock();
}

TEST(InstanceLock, TwoTriesSleepAfterEachFailure) {
  bool free = false;
  int tries = 0;
  FakeLock lock(&free, &tries);
  std::vector<uint32_t> sleeps;
  auto sleep = [&](uint32_t ms) { sleeps.push_back(ms); };
  // With the lock busy, both tries fail, and there is a sleep after each failure, the last one
  // included.
  EXPECT_FALSE(AcquireInstanceLock(lock, 500, 2, sleep));
  EXPECT_EQ(tries, 2);
  EXPECT_EQ(sleeps.size(), 2u);

  free = true;
  tries = 0;
  sleeps.clear();
  // When the lock is free, the first try succeeds and there is no sleep.
  EXPECT_TRUE(AcquireInstanceLock(lock, 500, 2, sleep));
  EXPECT_EQ(tries, 1);
  EXPECT_TRUE(sleeps.empty());
}

}  // namespace
