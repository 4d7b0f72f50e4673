// The portal client's three steps driven through the root as the page drives them: run the
// client (3700), download its installer (3701), run the installer (3702).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "basic/clock.h"
#include "basic/global_var.h"
#include "http_server/loopback_http_server.h"
#include "launcher/flow/harness/flow_harness.h"
#include "launcher/flow/main/containers.h"
#include "launcher/flow/syslv/download/sys_lv_download_functor.h"
#include "launcher/flow/syslv/download/sys_lv_download_state.h"
#include "launcher/flow/syslv/portal_test_support.h"
#include "launcher/flow/syslv/run/sys_lv_run_state.h"
#include "launcher/transfer/files/disk_space.h"
#include "support/wait_until.h"

namespace {

using namespace FlowTest;
using namespace PortalTest;
using Args = std::vector<std::string>;

// While a test runs, g_service points at the fixture's manual timers. Clock then reads 1000000
// plus the virtual milliseconds, or exactly 1000000 when no service is set.
Platform::ManualTimerService* g_service = nullptr;
int64_t VirtualNow() { return 1000000 + int64_t(g_service ? g_service->Now() : 0); }

// The run and install steps set this global flag when they report the client ready.
bool UseLudovaneStart() {
  return GlobalRegistrator::Instance().GetValueByName("use_ludovane_start").AsBool();
}

// The script writes each argument on its own line to ran.tmp and then renames it to ran.txt, so
// ran.txt only appears once it is complete.
const std::string kInstaller =
    "#!/bin/sh\n"
    "for a in \"$@\"; do echo \"$a\"; done > ran.tmp\n"
    "mv ran.tmp ran.txt\n";

class SysLVStepsTest : public testing::Test, public PortalFixture {
 protected:
  void SetUp() override {
    // The clock source is set before the server and the steps exist, so every time they read is
    // virtual.
    g_service = &timers_.Service();
    Clock::SetTestSource(&VirtualNow);
    ASSERT_TRUE(server_.Start(dir_ / "www"));
    dir_.Write("www/.keep", "");
    ServerAddress address;
    address.host = "127.0.0.1";
    // The prefix is the whole request path; the download test expects "GET /OmbrelLoader.exe".
    address.pathPrefix = "/OmbrelLoader.exe";
    address.port = server_.Port();
    // Virtual time runs far ahead of the server's real time: only a test of the time-out
    // lets the request time out.
    address.timeout = UINT32_MAX;
    SysLVDownload::SetDownloadAddressOverride(&address);
    // The flag starts false in every test; TearDown resets it again.
    GlobalRegistrator::Instance().SetValueByName("use_ludovane_start", GlobalValue(false));
    root_ = window_.CreateRoot();
    // The page opens the portal client's steps with 3700, which makes this container.
    root_->SetSlot(MainState::kTopSlot, new SysLVState(&window_));
  }
  void TearDown() override {
    // The root and its steps are released before the download override, the disk space factory and
    // the clock they use are cleared.
    window_.ReleaseRoot();
    SysLVDownload::SetDownloadAddressOverride(nullptr);
    SetDiskSpaceCheckerFactory(nullptr);
    GlobalRegistrator::Instance().SetValueByName("use_ludovane_start", GlobalValue(false));
    Clock::SetTestSource(nullptr);
    g_service = nullptr;
  }

  RecordingPage& Page() { return window_.Page(); }
  IState* Child() {
    // Null when the slot is empty or holds a container of another type.
    auto* site = dynamic_cast<SysLVState*>(root_->GetSlot(MainState::kTopSlot));
    return site ? site->GetChild() : nullptr;
  }
  std::vector<Args> ArgsOf(const std::string& name) {
    std::vector<Args> all;
    for (const PageCall& call : Page().CallsNamed(name)) all.push_back(call.args);
    return all;
  }
  // Ticks in steps of `stepMs` until `name` has been called, or five seconds of real time
  // have passed (the server and an installer run beside the test). The virtual time of the
  // call, or -1.
  int64_t TickUntil(const std::string& name, uint64_t stepMs = 10) {
    // On a real-time time-out the function returns -1, which the callers' ASSERT_GE(..., 0) turns
    // into a failure.
    if (!TestSupport::WaitUntil([&] { return Page().CountOf(name) != 0; }, std::chrono::seconds(5),
                                [&] { timers_.Advance(stepMs); })) {
      return -1;
    }
    return int64_t(timers_.Service().Now());
  }
  // The downloaded installer is saved under the game root's -gup- folder.
  std::string InstallerPath() const { return dir_ / "game/-gup-/OmbrelLoader.exe"; }

  ManualTimers timers_;
  LoopbackHttpServer server_;
  FakeMainWindow window_;
  MainState* root_ = nullptr;
};

// --- the run (3700) -------------------------------------------------------------------------

class SysLVRunTest : public SysLVStepsTest {
 protected:
  // The test at the end of the install tests relies on process starts being recorded by the fake
  // for as long as it exists.
  FakeProcessLauncher processes_;
};

TEST_F(SysLVRunTest, AnInstalledClientIsStartedAndReadyAfterOneSecond) {
  std::string client = InstallClient();
  WriteManifest("<Manifest><Misc GAMEID=\"1.42\"/></Manifest>");
  EXPECT_TRUE(root_->HandleCommand(3700, L" "));
  EXPECT_NE(dynamic_cast<SysLVRun::SysLVRunState*>(Child()), nullptr);
  EXPECT_EQ(Page().CountOf("SysLVRun.OnStart"), 1u);
  ASSERT_EQ(processes_.Starts().size(), 1u);
  EXPECT_EQ(processes_.Starts()[0].executable, client);
  // This is the same argument that the start-up hand-over builds, here with the game id 1.42.
  EXPECT_EQ(processes_.Starts()[0].arguments,
            Args{"corvanegames://show/1.42/clientpath=" + EscapedRoot()});
  EXPECT_EQ(processes_.Starts()[0].workingFolder, dir_ / "Ludovane/");

  // At 900 ms of virtual time the client is not yet reported ready; the report comes exactly at
  // 1000 ms.
  timers_.Advance(900);
  EXPECT_EQ(Page().CountOf("SysLVRun.OnReady"), 0u);
  EXPECT_FALSE(UseLudovaneStart());
  timers_.Advance(100);
  EXPECT_EQ(Page().CountOf("SysLVRun.OnReady"), 1u);
  EXPECT_TRUE(UseLudovaneStart());
  // Saved, so the next start hands over at once.
  std::string saved = TestSupport::TempDir::Read(dir_ / "game/Personal/Global.cfg");
  // The flag is written to the Global.cfg that the fixture loaded from game/Personal.
  EXPECT_NE(saved.find("use_ludovane_start = 1"), std::string::npos) << saved;
  EXPECT_EQ(timers_.Service().Count(), 0u);
  timers_.Advance(5000);
  // Five more seconds add nothing, so the only calls are OnStart and OnReady.
  EXPECT_EQ(Page().Calls().size(), 2u);
}

TEST_F(SysLVRunTest, FailuresAreReportedWithTheirCodes) {
  struct Case {
    const char* what;
    bool installed;
    int startError;
    bool exits;
    uint64_t reportedAt;
    std::string code;
  };
  // Error code and virtual time of its report for each case: no client gives code 2 at 100 ms, a
  // failed start gives code 4 at 100 ms, and a client that ends without coming up gives code 3 at
  // 20000 ms.
  const Case cases[] = {
      {"not installed", false, 0, false, 100, "2"},
      {"cannot start", true, ENOEXEC, false, 100, "4"},
      {"ends and never comes up", true, 0, true, 20000, "3"},
  };
  for (const Case& c : cases) {
    Page().Clear();
    // An empty DisplayIcon value stands for no installed client; otherwise an empty program file
    // is registered.
    Platform::WriteRegistryString(kUninstallKey, "DisplayIcon",
                                  c.installed ? dir_.Write("Ludovane/Ludovane.exe", "") : "");
    // The cases with 0 expect the start to succeed.
    processes_.FailWith(c.startError);
    size_t starts = processes_.Starts().size();
    EXPECT_TRUE(root_->HandleCommand(3700, L" ")) << c.what;
    EXPECT_EQ(processes_.Starts().size(), starts + (c.installed ? 1 : 0)) << c.what;
    // Every child the fake has started ends.
    if (c.exits)
      for (pid_t pid = 1000; pid < 1010; ++pid) processes_.Exit(pid, 1);
    // Up to 100 ms before the report nothing is reported; the last 100 ms bring exactly one error.
    timers_.Advance(c.reportedAt - 100);
    EXPECT_EQ(Page().CountOf("SysLVRun.OnStartStateError"), 0u) << c.what;
    timers_.Advance(100);
    EXPECT_EQ(ArgsOf("SysLVRun.OnStartStateError"), std::vector<Args>{{c.code}}) << c.what;
    EXPECT_EQ(timers_.Service().Count(), 0u) << c.what;
    EXPECT_FALSE(UseLudovaneStart()) << c.what;
  }
}

TEST_F(SysLVRunTest, AClientThatHoldsADebugLockIsUpAfterItsStarterEnded) {
  InstallClient();
  EXPECT_TRUE(root_->HandleCommand(3700, L" "));
  // The starter ends, but the client holds a debug lock, so it is reported ready at the usual one
  // second.
  processes_.Exit(1000, 0);
  HeldLock lock("LudovaneDbg3");
  ASSERT_TRUE(lock.Held());
  timers_.Advance(1000);
  EXPECT_EQ(Page().CountOf("SysLVRun.OnReady"), 1u);
}

TEST_F(SysLVRunTest, TheOtherCommandsAreNotTheRunStepsAndBreakEndsIt) {
  InstallClient();
  EXPECT_TRUE(root_->HandleCommand(3700, L" "));
  // A second run replaces the first: one start each.
  EXPECT_TRUE(root_->HandleCommand(3700, L" "));
  // Each run starts the client once, yet only one timer is left, so the second run replaced the
  // first.
  EXPECT_EQ(processes_.Starts().size(), 2u);
  EXPECT_EQ(timers_.Service().Count(), 1u);
  // Without a download step there is nothing to install; the run stays.
  IState* run = Child();
  // Install refuses to start without a download step, and the run step stays in place.
  EXPECT_FALSE(root_->HandleCommand(3702, L" "));
  EXPECT_EQ(Child(), run);
  // Command 0 empties the top slot and cancels the run's timer, so no ready report comes later.
  EXPECT_TRUE(root_->HandleCommand(0, L" "));
  EXPECT_EQ(root_->GetSlot(MainState::kTopSlot), nullptr);
  EXPECT_EQ(timers_.Service().Count(), 0u);
  timers_.Advance(30000);
  EXPECT_EQ(Page().CountOf("SysLVRun.OnReady"), 0u);
}

// --- the download (3701) --------------------------------------------------------------------

TEST_F(SysLVStepsTest, TheInstallerIsDownloadedWholeAndMadeRunnable) {
  dir_.Write("www/OmbrelLoader.exe", kInstaller);
  EXPECT_TRUE(root_->HandleCommand(3700, L" "));  // not installed: the page goes on to 3701
  EXPECT_TRUE(root_->HandleCommand(3701, L" "));
  EXPECT_NE(dynamic_cast<SysLVDownload::SysLVDownloadState*>(Child()), nullptr);
  EXPECT_EQ(Page().CountOf("SysLVDownload.OnStart"), 1u);
  // The test ticks in 10 ms steps until the download completes.
  ASSERT_GE(TickUntil("SysLVDownload.OnComplete"), 0);

  EXPECT_EQ(TestSupport::TempDir::Read(InstallerPath()), kInstaller);
  struct stat info {};
  ASSERT_EQ(stat(InstallerPath().c_str(), &info), 0);
  // The saved installer has the owner's execute bit set.
  EXPECT_NE(info.st_mode & S_IXUSR, 0u);
  ASSERT_EQ(server_.Received().size(), 1u);
  EXPECT_EQ(server_.Received()[0].rfind("GET /OmbrelLoader.exe HTTP/1.0\r\n", 0), 0u);
  EXPECT_EQ(timers_.Service().Count(), 0u);
  // Every page call was made on the UI thread, even though the transfer runs beside the test.
  EXPECT_TRUE(Page().AllOnUiThread());
}

// A body of a mebibyte takes many reads, each offered as it comes.
TEST_F(SysLVStepsTest, ProgressIsShownAgainstTheLengthOrFourMebibytes) {
  // The body is one mebibyte (1 << 20 bytes). With a Content-Length header the shown total is that
  // length; without one it is 4194304.
  const std::string body(1 << 20, 'x');
  struct Case {
    std::string head;
    std::string total;
  };
  const Case cases[] = {
      {"HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n",
       std::to_string(body.size())},
      {"HTTP/1.0 200 OK\r\n\r\n", "4194304"},
  };
  for (const Case& c : cases) {
    // The script makes the server send the head and body as one raw answer instead of serving the
    // file.
    server_.SetScript({LoopbackHttpServer::Send(c.head + body)});
    Page().Clear();
    EXPECT_TRUE(root_->HandleCommand(3701, L" ")) << c.total;
    ASSERT_GE(TickUntil("SysLVDownload.OnComplete"), 0) << c.total;
    std::vector<Args> progress = ArgsOf("Downloader.OnProgress");
    ASSERT_FALSE(progress.empty()) << c.total;
    uint64_t previous = 0;
    for (const Args& args : progress) {
      // Received bytes (index 1) grow strictly and never exceed the body. Index 2 is the total,
      // indices 0, 4 and 5 are always "0", and index 3 is not checked.
      ASSERT_EQ(args.size(), 6u);
      EXPECT_EQ(args[0], "0");
      uint64_t received = std::stoull(args[1]);
      EXPECT_GT(received, previous);
      EXPECT_LE(received, body.size());
      previous = received;
      EXPECT_EQ(args[2], c.total);
      EXPECT_EQ(args[4], "0");
      EXPECT_EQ(args[5], "0");
    }
    EXPECT_EQ(TestSupport::TempDir::Read(InstallerPath()), body) << c.total;
  }
}

TEST_F(SysLVStepsTest, ServerAndNetworkFailuresReachThePageWithTheirCodes) {
  struct Case {
    const char* what;
    std::vector<LoopbackHttpServer::Step> script;
    const char* callback;
    std::string code;
    // Cases keep an endless time-out unless they set one; the silent server gets 5000 ms.
    uint32_t timeout = UINT32_MAX;
  };
  const Case cases[] = {
      {"not found", {}, "SysLVDownload.OnLogicError", "-4"},
      {"server error",
       {LoopbackHttpServer::Send("HTTP/1.0 500 Oops\r\n\r\n")},
       "SysLVDownload.OnLogicError",
       "-5"},
      {"not http",
       {LoopbackHttpServer::Send("SSH-2.0\r\n\r\n")},
       "SysLVDownload.OnLogicError",
       "-1"},
      {"cut short",
       {LoopbackHttpServer::Send("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n0123456789")},
       "SysLVDownload.OnServerError",
       "3"},
      {"longer than announced",
       {LoopbackHttpServer::Send("HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\n0123456789")},
       "SysLVDownload.OnServerError",
       "3"},
      {"silent server", {LoopbackHttpServer::Hold()}, "SysLVDownload.OnServerError", "9", 5000},
  };
  for (const Case& c : cases) {
    if (c.script.empty()) {
      server_.ClearScript();
    } else {
      server_.SetScript(c.script);
    }
    // The current address is copied, changed in its time-out only, and installed again.
    ServerAddress address = SysLVDownload::DownloadAddress();
    address.timeout = c.timeout;
    SysLVDownload::SetDownloadAddressOverride(&address);
    Page().Clear();
    EXPECT_TRUE(root_->HandleCommand(3701, L" ")) << c.what;
    // Ticking in 100 ms steps lets the virtual 5000 ms time-out pass in fifty ticks.
    ASSERT_GE(TickUntil(c.callback, 100), 0) << c.what;
    EXPECT_EQ(ArgsOf(c.callback), std::vector<Args>{{c.code}}) << c.what;
    EXPECT_EQ(Page().CountOf("SysLVDownload.OnComplete"), 0u) << c.what;
    EXPECT_EQ(timers_.Service().Count(), 0u) << c.what;
    // Nothing half-downloaded is handed to the installer.
    EXPECT_TRUE(root_->HandleCommand(3702, L" ")) << c.what;
    ASSERT_GE(TickUntil("SysLVInstall.OnStartStateError", 100), 0) << c.what;
    EXPECT_EQ(ArgsOf("SysLVInstall.OnStartStateError"), std::vector<Args>{{"2"}}) << c.what;
  }
}

TEST_F(SysLVStepsTest, AnUnreachableServerIsANetworkError) {
  // A second server is started and stopped to get a port where nothing listens; connecting there
  // gives network error 8.
  LoopbackHttpServer closed;
  ASSERT_TRUE(closed.Start(dir_ / "www"));
  ServerAddress address = SysLVDownload::DownloadAddress();
  address.port = closed.Port();
  closed.Stop();
  SysLVDownload::SetDownloadAddressOverride(&address);
  EXPECT_TRUE(root_->HandleCommand(3701, L" "));
  ASSERT_GE(TickUntil("SysLVDownload.OnServerError"), 0);
  EXPECT_EQ(ArgsOf("SysLVDownload.OnServerError"), std::vector<Args>{{"8"}});
}

TEST_F(SysLVStepsTest, AnErrorWaitsHalfASecondAfterTheLastDelivery) {
  // Half of the announced body, then the connection ends: an answer cut short.
  server_.SetScript({LoopbackHttpServer::Send("HTTP/1.0 200 OK\r\nContent-Length: 2097152\r\n\r\n" +
                                              std::string(1 << 20, 'x'))});
  EXPECT_TRUE(root_->HandleCommand(3701, L" "));
  std::vector<int64_t> times;  // the virtual time of each page call
  // After each 10 ms tick, every newly recorded page call gets the current virtual time.
  TestSupport::WaitUntil([&] { return Page().CountOf("SysLVDownload.OnServerError") != 0; },
                         std::chrono::seconds(5),
                         [&] {
                           timers_.Advance(10);
                           while (times.size() < Page().Calls().size()) {
                             times.push_back(timers_.Service().Now());
                           }
                         });
  const std::vector<PageCall>& calls = Page().Calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls.back().name, "SysLVDownload.OnServerError");
  EXPECT_EQ(calls.back().args, Args{"3"});
  EXPECT_EQ(calls[calls.size() - 2].name, "Downloader.OnProgress");
  EXPECT_EQ(calls[calls.size() - 2].args[1], "1048576");
  // The error comes at least 500 virtual ms after the last progress call.
  EXPECT_GE(times.back() - times[times.size() - 2], 500);
  // Progress is never held back: two in a row may be one tick apart.
  for (size_t i = 2; i + 1 < calls.size(); ++i) EXPECT_EQ(calls[i].name, "Downloader.OnProgress");
}

int64_t g_freeBytes = 0;
class FixedSpace : public IDiskSpaceChecker {
 public:
  // The check passes only when the fixed free bytes are strictly more than the bytes asked for.
  bool HasFreeSpace(double bytes) override { return double(g_freeBytes) > bytes; }
};
Strong<IDiskSpaceChecker> FixedSpaceFactory(const nstl::wstring&) {
  return Strong<IDiskSpaceChecker>(new FixedSpace);
}

TEST_F(SysLVStepsTest, AFailedWriteIsADiskSpaceOrAnAccessError) {
  dir_.Write("www/OmbrelLoader.exe", kInstaller);
  dir_.Write("game/-gup-/.keep", "");
  // Every write to the installer's file fails, as on a full disk.
  ASSERT_EQ(symlink("/dev/full", InstallerPath().c_str()), 0);
  SetDiskSpaceCheckerFactory(&FixedSpaceFactory);
  struct Case {
    int64_t free;
    const char* callback;
  };
  for (const Case& c : {Case{1000, "Launcher.OnDiskSpaceError"},
                        Case{int64_t(1) << 32, "Launcher.OnAccessRightsError"}}) {
    g_freeBytes = c.free;
    Page().Clear();
    EXPECT_TRUE(root_->HandleCommand(3701, L" ")) << c.callback;
    ASSERT_GE(TickUntil(c.callback), 0) << c.callback;
    EXPECT_EQ(Page().CountOf("Downloader.OnProgress"), 0u) << c.callback;
    EXPECT_EQ(Page().CountOf("SysLVDownload.OnComplete"), 0u) << c.callback;
    EXPECT_EQ(timers_.Service().Count(), 0u) << c.callback;
  }
}

TEST_F(SysLVStepsTest, AFolderThatCannotBeMadeIsReportedAtOnce) {
  // A file occupies the folder's path. The command is refused, the error is reported synchronously
  // and no connection is made.
  dir_.Write("game/-gup-", "a file where the folder belongs");
  EXPECT_FALSE(root_->HandleCommand(3701, L" "));
  EXPECT_EQ(Page().CountOf("Launcher.OnAccessRightsError"), 1u);
  EXPECT_EQ(timers_.Service().Count(), 0u);
  EXPECT_EQ(server_.Connections(), 0u);
}

// --- the install (3702) ---------------------------------------------------------------------

TEST_F(SysLVStepsTest, TheDownloadedInstallerRunsAndTheClientIsThenReady) {
  dir_.Write("www/OmbrelLoader.exe", kInstaller);
  EXPECT_TRUE(root_->HandleCommand(3700, L" "));
  // No client is installed yet, so the run first reports its start error.
  ASSERT_GE(TickUntil("SysLVRun.OnStartStateError"), 0);
  EXPECT_TRUE(root_->HandleCommand(3701, L" "));
  ASSERT_GE(TickUntil("SysLVDownload.OnComplete"), 0);

  // The real installer stand-in runs; the test plays its registration of the client.
  EXPECT_TRUE(root_->HandleCommand(3702, L" "));
  EXPECT_EQ(Page().CountOf("SysLVInstall.OnStart"), 1u);
  std::string ran = dir_ / "game/-gup-/ran.txt";
  TestSupport::WaitUntil([&] { return access(ran.c_str(), F_OK) == 0; }, std::chrono::seconds(5));
  // The script's output lists -skipinstalldialogs and clientpath= with the escaped root, one per
  // line.
  EXPECT_EQ(TestSupport::TempDir::Read(ran),
            "-skipinstalldialogs\nclientpath=" + EscapedRoot() + "\n");
  // The client is registered only after the installer has run.
  InstallClient();
  // The installer is a real process that must end before the step looks for the client, and
  // the step gives up after 45 s of its clock: here that clock follows the real one, so a
  // slow machine cannot run it out before the installer has ended.
  const uint64_t started = timers_.Service().Now();
  auto last = std::chrono::steady_clock::now();
  TestSupport::WaitUntil(
      [&] {
        return Page().CountOf("SysLVInstall.OnReady") != 0 ||
               Page().CountOf("SysLVInstall.OnStartStateError") != 0;
      },
      std::chrono::seconds(20),
      [&] {
        const auto now = std::chrono::steady_clock::now();
        // Virtual time is advanced by the real milliseconds that have passed, in chunks of at
        // least 10 ms. Moving last forward by exactly that amount carries the remainder over to
        // the next turn.
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
        if (ms >= 10) {
          timers_.Advance(uint64_t(ms));
          last += std::chrono::milliseconds(ms);
        }
      });
  ASSERT_EQ(Page().CountOf("SysLVInstall.OnReady"), 1u);
  // The step first looks for the client only after one virtual second.
  EXPECT_GE(timers_.Service().Now() - started, 1000u) << "the first look comes after a second";
  EXPECT_TRUE(UseLudovaneStart());
  // Not saved by the install: the run that follows saves it.
  EXPECT_EQ(TestSupport::TempDir::Read(dir_ / "game/Personal/Global.cfg"), "");
  EXPECT_EQ(timers_.Service().Count(), 0u);

  // This local fake records the start of the next run, so the client is not actually launched.
  FakeProcessLauncher processes;
  EXPECT_TRUE(root_->HandleCommand(3700, L" "));
  ASSERT_GE(TickUntil("SysLVRun.OnReady", 100), 0);
  EXPECT_EQ(processes.Starts().size(), 1u);
}

class SysLVInstallTest : public SysLVStepsTest {
 protected:
  // A finished download step, as the install takes it over.
  void Download() {
    dir_.Write("www/OmbrelLoader.exe", kInstaller);
    EXPECT_TRUE(root_->HandleCommand(3701, L" "));
    ASSERT_GE(TickUntil("SysLVDownload.OnComplete"), 0);
    Page().Clear();
  }
  FakeProcessLauncher processes_;
};

TEST_F(SysLVInstallTest, OutcomesOfTheInstallerRun) {
  struct Case {
    const char* what;
    bool removeInstaller;
    int startError;
    bool exits;
    bool registers;
    uint64_t reportedAt;
    const char* callback;
    Args args;
  };
  // Each case gives its callback, its arguments and the virtual time of the report. An installer
  // that ended after registering the client gives ready at 1000 ms. A removed installer gives code
  // 2 and a failed start gives code 4, both at 1000 ms. A still running installer, or one that
  // ended without registering, gives code 3 at 45000 ms.
  const Case cases[] = {
      {"installed", false, 0, true, true, 1000, "SysLVInstall.OnReady", {}},
      {"installer gone", true, 0, false, false, 1000, "SysLVInstall.OnStartStateError", {"2"}},
      {"cannot start", false, ENOEXEC, false, false, 1000, "SysLVInstall.OnStartStateError", {"4"}},
      {"still running", false, 0, false, false, 45000, "SysLVInstall.OnStartStateError", {"3"}},
      {"ended, nothing installed",
       false,
       0,
       true,
       false,
       45000,
       "SysLVInstall.OnStartStateError",
       {"3"}},
  };
  for (const Case& c : cases) {
    // Each case starts with no registered client and the flag false.
    Platform::WriteRegistryString(kUninstallKey, "DisplayIcon", "");
    GlobalRegistrator::Instance().SetValueByName("use_ludovane_start", GlobalValue(false));
    Download();
    if (c.removeInstaller) unlink(InstallerPath().c_str());
    processes_.FailWith(c.startError);
    size_t starts = processes_.Starts().size();
    EXPECT_TRUE(root_->HandleCommand(3702, L" ")) << c.what;
    EXPECT_EQ(Page().CountOf("SysLVInstall.OnStart"), 1u) << c.what;
    // No start is attempted when the installer file is gone.
    ASSERT_EQ(processes_.Starts().size(), starts + (c.removeInstaller ? 0 : 1)) << c.what;
    if (!c.removeInstaller) {
      const Platform::ProcessStart& start = processes_.Starts().back();
      EXPECT_EQ(start.executable, InstallerPath()) << c.what;
      EXPECT_EQ(start.arguments, (Args{"-skipinstalldialogs", "clientpath=" + EscapedRoot()}))
          << c.what;
      EXPECT_EQ(start.workingFolder, dir_ / "game/-gup-/") << c.what;
    }
    if (c.exits)
      for (pid_t pid = 1000; pid < 1010; ++pid) processes_.Exit(pid, 0);
    if (c.registers) InstallClient();
    // Up to 200 ms before the report only OnStart has been recorded.
    timers_.Advance(c.reportedAt - 200);
    EXPECT_EQ(Page().Calls().size(), 1u) << c.what;
    timers_.Advance(200);
    EXPECT_EQ(ArgsOf(c.callback), std::vector<Args>{c.args}) << c.what;
    // The flag is set only when the installer registered the client.
    EXPECT_EQ(UseLudovaneStart(), c.registers) << c.what;
    EXPECT_EQ(timers_.Service().Count(), 0u) << c.what;
  }
}

}  // namespace
