#include "launcher/shell/launcher_app.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "basic/str_proc.h"
#include "launcher/params/command_line.h"
#include "launcher/params/string_table.h"
#include "launcher/shell/instance_lock.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "support/temp_dir.h"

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
  int Show(void*, const char* text, const char* caption, uint32_t flags) override {
    shown.push_back({text, caption, flags});
    return Platform::kIdOk;
  }
  std::vector<Shown> shown;
};

class StartupProcesses : public Platform::IProcessLauncher {
 public:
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
  std::unique_ptr<IInstanceLock> CreateInstanceLock(const std::string& name) override {
    lockName = name;
    return std::make_unique<FakeLock>(&lockFree, &lockTries);
  }
  void Sleep(uint32_t ms) override { sleeps.push_back(ms); }
  void HandOverToRunningInstance() override { ++handOvers; }
  bool LoadUiArchive(nstl::vector<uint8_t>* bytes) override {
    if (!haveArchive) return false;
    return LauncherSystem::LoadUiArchive(bytes);
  }
  bool IsOnNetworkDrive(const std::string&) override { return networkDrive; }
  bool IsUserAnAdmin() override { return admin; }
  bool CanWriteFolder(const std::string&) override { return writable; }
  bool RunElevated(const std::string& executable, const std::vector<std::string>& args) override {
    elevatedRuns.push_back(args);
    return canElevate;
  }
  bool WebEngineIsRecentEnough() override { return recentEngine; }
  bool EnsureFirewall(AppParams*) override {
    ++firewallChecks;
    return firewallOk;
  }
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
  std::string lockName;
  bool lockFree = true;
  int lockTries = 0;
  std::vector<uint32_t> sleeps;
  int handOvers = 0;
  bool haveArchive = true;
  bool networkDrive = false;
  bool admin = false;
  bool writable = true;
  bool canElevate = true;
  std::vector<std::vector<std::string>> elevatedRuns;
  bool recentEngine = true;
  bool firewallOk = true;
  int firewallChecks = 0;
  int windows = 0;
  std::string seenPatchesDir;
  std::string windowFollowUp;
  bool windowPageReady = true;
  int windowResult = 2;
};

class LauncherAppTest : public testing::Test {
 public:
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
    Platform::SetCurrentMessageBox(previousBox_);
    Platform::SetCurrentProcessLauncher(previousProcesses_);
    EXPECT_EQ(chdir(savedCwd_.c_str()), 0);
    AuthKey().clear();
  }

  // The launcher's own folder, below the game root.
  void UseBin(const std::string& folder) {
    std::filesystem::create_directories(root_ / folder);
    system_.exePath = root_ / (folder + "/Launcher.exe");
  }

  int Run(std::vector<const char*> words = {}) {
    words.insert(words.begin(), "Launcher.exe");
    LauncherApp app(&system_);
    testing::internal::CaptureStdout();
    int result = app.Run(static_cast<int>(words.size()), words.data());
    diagnostics_ = testing::internal::GetCapturedStdout();
    return result;
  }

  TempDir root_;
  FakeSystem system_;
  StartupMessageBox box_;
  StartupProcesses processes_;
  std::string diagnostics_;

 private:
  std::string savedCwd_;
  Platform::IMessageBox* previousBox_ = nullptr;
  Platform::IProcessLauncher* previousProcesses_ = nullptr;
};

// Start-up refusals and what each leaves behind: a message (or none), and never a window.
TEST_F(LauncherAppTest, StartupFailureTable) {
  struct Case {
    const char* name;
    std::function<void(LauncherAppTest&)> arrange;
    uint32_t message;  // 0: none
    std::string detail;
    bool window;
    bool lockTried;
  };
  const Case cases[] = {
      {"wrong folder", [](LauncherAppTest& t) { t.UseBin("game"); }, 0, "", false, false},
      {"BIN in capitals", [](LauncherAppTest& t) { t.UseBin("BIN"); }, 0, "", true, true},
      {"network drive", [](LauncherAppTest& t) { t.system_.networkDrive = true; }, 149, "", false,
       true},
      {"hash in the path", [](LauncherAppTest& t) { t.UseBin("x#y/bin"); }, 159, "", false, true},
      {"old web engine", [](LauncherAppTest& t) { t.system_.recentEngine = false; }, 148, "", false,
       true},
      {"firewall refused", [](LauncherAppTest& t) { t.system_.firewallOk = false; }, 0, "", false,
       true},
      {"undeletable patching.cmd",
       [](LauncherAppTest& t) { t.root_.Write("Patches/patching.cmd/inside", "x"); }, 132,
       "../Patches/patching.cmd", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.arrange(*this);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(system_.windows, c.window ? 1 : 0);
    EXPECT_EQ(system_.lockTries > 0, c.lockTried);
    if (c.message == 0) {
      EXPECT_TRUE(box_.shown.empty());
      continue;
    }
    ASSERT_EQ(box_.shown.size(), 1u);
    std::string text = N(LoadResString(c.message));
    size_t mark = text.find("%s");
    if (mark != std::string::npos) text.replace(mark, 2, c.detail);
    EXPECT_EQ(box_.shown[0].text, text);
    EXPECT_EQ(box_.shown[0].caption, "Launcher.exe");
    EXPECT_EQ(box_.shown[0].flags, Platform::kMbIconError);
    EXPECT_TRUE(processes_.started.empty());
  }
}

TEST_F(LauncherAppTest, LeftoverPatchScriptIsRemovedBeforeTheWindow) {
  std::string script = root_.Write("Patches/patching.cmd", "<old/>");
  EXPECT_EQ(Run(), 0);
  EXPECT_FALSE(std::filesystem::exists(script));
  EXPECT_EQ(system_.windows, 1);
  EXPECT_TRUE(box_.shown.empty());
}

TEST_F(LauncherAppTest, MissingResourcesAreReportedAndStartupGoesOn) {
  system_.haveArchive = false;
  EXPECT_EQ(Run(), 0);
  EXPECT_NE(diagnostics_.find("can't open resources"), std::string::npos) << diagnostics_;
  EXPECT_EQ(system_.windows, 1);
  EXPECT_TRUE(box_.shown.empty());
}

TEST_F(LauncherAppTest, ReadOnlyFolderAsksForRootOnce) {
  system_.writable = false;
  Run({"/update", "/games/x", "-rip"});
  ASSERT_EQ(system_.elevatedRuns.size(), 1u);
  EXPECT_EQ(system_.elevatedRuns[0],
            (std::vector<std::string>{"/update", "/games/x", "-UAC", "-rip"}));
  EXPECT_TRUE(box_.shown.empty());
  EXPECT_EQ(system_.windows, 0);

  // The elevated copy that still is not root, and a system without any way to elevate, say so.
  for (bool elevatedCopy : {true, false}) {
    TearDown();
    SetUp();
    system_.writable = false;
    system_.canElevate = elevatedCopy;
    Run(elevatedCopy ? std::vector<const char*>{"-UAC"} : std::vector<const char*>{});
    EXPECT_EQ(system_.elevatedRuns.size(), elevatedCopy ? 0u : 1u);
    ASSERT_EQ(box_.shown.size(), 1u);
    EXPECT_EQ(box_.shown[0].text, N(LoadResString(143)));
    EXPECT_EQ(system_.windows, 0);
  }

  // Root may write anywhere.
  TearDown();
  SetUp();
  system_.writable = false;
  system_.admin = true;
  Run();
  EXPECT_TRUE(system_.elevatedRuns.empty());
  EXPECT_EQ(system_.windows, 1);
}

TEST_F(LauncherAppTest, ReinstallSkipsTheFolderTestAndTheFirewall) {
  UseBin("elsewhere");
  Run({"/reinstall", root_.Path().c_str()});
  EXPECT_EQ(system_.windows, 1);
  EXPECT_EQ(system_.firewallChecks, 0);
}

TEST_F(LauncherAppTest, FollowUpStartsThePatchProgramWithTheAuthKey) {
  system_.windowFollowUp = "a b";
  Run({"-authkey", "K"});
  ASSERT_EQ(processes_.started.size(), 1u);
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
  system_.windowFollowUp = "\"/games/my patches/patching.cmd\"";
  EXPECT_EQ(Run(), 0);
  ASSERT_EQ(box_.shown.size(), 1u);
  EXPECT_EQ(box_.shown[0].text, N(LoadResString(151)));
  EXPECT_EQ(box_.shown[0].flags, Platform::kMbIconError);
  ASSERT_EQ(processes_.started.size(), 1u);
  EXPECT_EQ(processes_.started[0],
            (std::vector<std::string>{"./SyncVersion.exe", "/games/my patches/patching.cmd"}));
}

TEST_F(LauncherAppTest, NoDisplayEndsWithoutMessage151) {
  system_.windowPageReady = false;
  system_.windowResult = -1;
  EXPECT_EQ(Run(), 1);
  EXPECT_TRUE(box_.shown.empty());
}

TEST_F(LauncherAppTest, SecondInstanceTriesTwiceThenHandsOver) {
  system_.lockFree = false;
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(system_.lockName, "Global\\Launcher");
  EXPECT_EQ(system_.lockTries, 2);
  EXPECT_EQ(system_.sleeps, (std::vector<uint32_t>{500, 500}));
  EXPECT_EQ(system_.handOvers, 1);
  EXPECT_EQ(system_.windows, 0);
  EXPECT_TRUE(box_.shown.empty());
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
  EXPECT_EQ(SplitCommandLine("  a  \"b c\" d\"e f\"g \"\" "),
            (std::vector<std::string>{"a", "b c", "de fg", ""}));
  EXPECT_TRUE(SplitCommandLine(" \t ").empty());
}

TEST(InstanceLock, OneHolderAtATimeAndNeverInherited) {
  TempDir runtime;
  const char* saved = getenv("XDG_RUNTIME_DIR");
  std::string previous = saved ? saved : "";
  setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
  EXPECT_EQ(InstanceLockPath("Global\\Launcher"), runtime / "Global_Launcher.lock");

  FileInstanceLock first("Global\\Launcher"), second("Global\\Launcher");
  ASSERT_TRUE(first.TryLock());
  EXPECT_FALSE(second.TryLock());

  // Its descriptor closes when a program is started.
  bool found = false;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) != first.Path()) continue;
    found = true;
    int fd = std::stoi(entry.path().filename().string());
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  }
  EXPECT_TRUE(found);

  first.Unlock();
  EXPECT_TRUE(second.TryLock());
  second.Unlock();

  if (saved)
    setenv("XDG_RUNTIME_DIR", previous.c_str(), 1);
  else
    unsetenv("XDG_RUNTIME_DIR");
}

TEST(InstanceLock, TwoTriesSleepAfterEachFailure) {
  bool free = false;
  int tries = 0;
  FakeLock lock(&free, &tries);
  std::vector<uint32_t> sleeps;
  auto sleep = [&](uint32_t ms) { sleeps.push_back(ms); };
  EXPECT_FALSE(AcquireInstanceLock(lock, 500, 2, sleep));
  EXPECT_EQ(tries, 2);
  EXPECT_EQ(sleeps.size(), 2u);

  free = true;
  tries = 0;
  sleeps.clear();
  EXPECT_TRUE(AcquireInstanceLock(lock, 500, 2, sleep));
  EXPECT_EQ(tries, 1);
  EXPECT_TRUE(sleeps.empty());
}

// The real program in a game folder's "bin" under the test's display: its page in a 748x589
// window, saved as a test artifact, and a clean end when the page sends 1002.
TEST(LauncherExeGui, ShowsItsPageAndEndsOn1002) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no display";
  TempDir root;
  std::filesystem::create_directories(root / "bin");
  std::filesystem::copy_file(LAUNCHER_EXE, root / "bin/Launcher.exe");
  const std::string shot = std::string(SHELL_TEST_ARTIFACTS) + "/launcher_window.png";
  std::filesystem::remove(shot);

  Platform::PosixProcessLauncher launcher;
  Platform::ProcessStart start;
  start.executable = root / "bin/Launcher.exe";
  start.workingFolder = root / "bin";
  start.environment = {
      "LAUNCHER_SCREENSHOT=" + shot,
      "XDG_RUNTIME_DIR=" + root.Path(),  // its own instance lock
      "XDG_CONFIG_HOME=" + root.Path(),
      "LSAN_OPTIONS=suppressions=" LAUNCHER_SOURCE_DIR
      "/tests/launcher/shell/gui_leaks.supp:print_suppressions=0",
      "ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0:malloc_context_size=6",
  };
  pid_t pid = 0;
  ASSERT_TRUE(launcher.Start(start, &pid, nullptr));
  int exitCode = -1;
  bool ended = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (!(ended = launcher.HasExited(pid, &exitCode)) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!ended) kill(pid, SIGKILL);
  ASSERT_TRUE(ended) << "the launcher did not end";
  EXPECT_EQ(exitCode, 0);

  std::string png = TempDir::Read(shot);
  ASSERT_GE(png.size(), 24u) << shot;
  ASSERT_EQ(png.substr(1, 3), "PNG");
  auto be32 = [&](size_t at) {
    return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
           uint32_t(uint8_t(png[at + 2])) << 8 | uint32_t(uint8_t(png[at + 3]));
  };
  EXPECT_EQ(be32(16), 748u);
  EXPECT_EQ(be32(20), 589u);
}

}  // namespace
