// Commands 2700, 2701 and 2702 through the root as the page drives them: the fetch of
// "Launcher.torrent" from the update server, the download of its files, and the start of the
// downloaded launcher.

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <string>
#include <thread>
#include <vector>

#include "http_server/loopback_http_server.h"
#include "launcher/flow/launcherupdate/files/launcher_download_files_state.h"
#include "launcher/flow/launcherupdate/torrent/launcher_download_torrent_state.h"
#include "launcher/flow/main/containers.h"
#include "launcher/flow/torrentdownload/download_test_support.h"
#include "launcher/params/command_line.h"
#include "support/wait_until.h"

namespace {

using namespace DownloadTest;
using FlowTest::Utf8;
using FlowTest::Wide;
using Args = std::vector<std::string>;
namespace fs = std::filesystem;

// The bytes the server hands out for Launcher.torrent. The saved file must match them exactly.
const std::string kTorrentBytes = "d8:announce0:4:infod4:name8:Launchere";

// A session that refuses every torrent.
class RefusingSession : public FakeSession {
 public:
  // A null torrent makes command 2701 refuse and report OnTorrentError.
  Strong<ITorrent> AddTorrent(const nstl::wstring&) override { return nullptr; }
};

class LauncherDownloadTest : public DownloadFixture {
 protected:
  void SetUp() override {
    DownloadFixture::SetUp();
    // The placeholder makes the www folder exist, so the server can start on it before any file is
    // served.
    dir_.Write("www/.keep", "");
    ASSERT_TRUE(server_.Start(dir_ / "www"));
    ServerAddress address;
    address.host = "127.0.0.1";
    address.pathPrefix = "/patch/";
    address.port = server_.Port();
    // Virtual time runs far ahead of the server's real time.
    address.timeout = UINT32_MAX;
    params_->server = address;
    params_->exePath = Wide(dir_ / "game/bin/Launcher.exe");
    // The root is made only after the parameters are set, so its steps see the test server and the
    // executable path.
    root_ = window_.CreateRoot();
  }
  void TearDown() override {
    // The root is released first, so no step still uses the fake session or the server while the
    // factories are restored and the server stops.
    window_.ReleaseRoot();
    TorrentsBased::SetSessionFactory(previousFactory_);
    SetDiskSpaceCheckerFactory(previousDisk_);
    CurrentFake().Reset();
    AuthKey() = L"";
    server_.Stop();
    DownloadFixture::TearDown();
  }

  // CurrentFake takes `session` into a strong reference. The factories it replaces are kept, so
  // TearDown can restore them.
  void UseFakeSession(FakeSession* session) {
    CurrentFake() = Strong<FakeSession>(session);
    previousFactory_ = TorrentsBased::SetSessionFactory(&MakeFake);
    previousDisk_ = SetDiskSpaceCheckerFactory(&MakeFakeDisk);
  }
  // The current step is the child of the LauncherDownloadState in the top slot. The result is null
  // when that slot holds another state.
  IState* Child() {
    auto* site = dynamic_cast<LauncherDownloadState*>(root_->GetSlot(MainState::kTopSlot));
    return site ? site->GetChild() : nullptr;
  }
  std::string TorrentPath() {
    auto* fetch = dynamic_cast<LauncherDownloadTorrent::LauncherDownloadTorrentState*>(Child());
    // Empty when the child is not the torrent fetch or its functor was already released.
    return fetch && fetch->GetFunctor() ? Utf8(fetch->GetFunctor()->GetTorrentPath()) : "";
  }
  // Ticks on virtual time until `call` reaches the page (the server and libtorrent run on
  // real time beside the test); false at the deadline.
  bool TickUntil(const std::string& call, uint64_t stepMs, std::chrono::seconds timeout) {
    return TestSupport::WaitUntil([&] { return Page().CountOf(call) != 0; }, timeout,
                                  [&] { Advance(static_cast<int64_t>(stepMs)); });
  }
  std::string TempRoot() {
    // realpath resolves the temporary folder so it can be compared with the folder the step
    // produced. The result is empty when resolving fails, for example when the folder does not
    // exist.
    char resolved[PATH_MAX];
    return realpath((dir_ / "game/Patches/Temp").c_str(), resolved) ? resolved : "";
  }
  // 2700 with the torrent on the server, until it is saved; the saved path.
  std::string FetchTorrent(const std::string& bytes = kTorrentBytes) {
    dir_.Write("www/patch/Launcher.torrent", bytes);
    EXPECT_TRUE(root_->HandleCommand(2700, L" "));
    EXPECT_TRUE(
        TickUntil("LauncherDownload.OnFinishTorrentDownload", 10, std::chrono::seconds(10)));
    return TorrentPath();
  }

  LoopbackHttpServer server_;
  MainState* root_ = nullptr;
  TorrentsBased::SessionFactory previousFactory_ = nullptr;
  DiskSpaceCheckerFactory previousDisk_ = nullptr;
};

TEST_F(LauncherDownloadTest, TheTorrentIsSavedInAFreshFolderBelowPatchesTemp) {
  std::string path = FetchTorrent();
  EXPECT_EQ(Page().CountOf("LauncherDownload.OnStartTorrentDownload"), 1u);
  ASSERT_FALSE(path.empty());
  std::string folder = fs::path(path).parent_path().string();
  EXPECT_EQ(fs::path(folder).parent_path().string(), TempRoot());
  // rfind from position 0 checks that the folder name starts with LAUNCHER.
  EXPECT_EQ(fs::path(folder).filename().string().rfind("LAUNCHER", 0), 0u) << folder;
  EXPECT_EQ(fs::path(path).filename().string(), "Launcher.torrent");
  EXPECT_EQ(TestSupport::TempDir::Read(path), kTorrentBytes);
  ASSERT_GE(server_.Received().size(), 1u);
  // The first request the server saw must be an HTTP/1.0 GET of the path prefix followed by
  // Launcher.torrent.
  EXPECT_EQ(server_.Received()[0].rfind("GET /patch/Launcher.torrent HTTP/1.0\r\n", 0), 0u);
  EXPECT_EQ(Page().CountOf("LauncherDownload.OnServerError"), 0u);

  // Another fetch never reuses a folder.
  Page().Clear();
  // A second fetch must land in another folder, so an earlier download is never overwritten.
  EXPECT_NE(FetchTorrent(), path);
}

TEST_F(LauncherDownloadTest, ErrorsOfTheRequestReachThePageWithTheirCodes) {
  EXPECT_TRUE(root_->HandleCommand(2700, L" "));  // nothing on the server
  ASSERT_TRUE(TickUntil("LauncherDownload.OnLogicError", 10, std::chrono::seconds(10)));
  // A file missing on the server ends in OnLogicError with -4, and no temporary folder is made.
  EXPECT_EQ(Page().Last()->args, Args{"-4"});
  EXPECT_FALSE(fs::exists(dir_ / "game/Patches/Temp")) << "no folder without a torrent";

  uint16_t port = server_.Port();
  // Stopping the server but keeping its port in the parameters makes the next request fail to
  // connect, which the page hears as OnServerError with 8.
  server_.Stop();
  params_->server.port = port;
  EXPECT_TRUE(root_->HandleCommand(2700, L" "));
  ASSERT_TRUE(TickUntil("LauncherDownload.OnServerError", 10, std::chrono::seconds(10)));
  EXPECT_EQ(Page().Last()->args, Args{"8"});
  EXPECT_EQ(Page().CountOf("LauncherDownload.OnFinishTorrentDownload"), 0u);
}

TEST_F(LauncherDownloadTest, AnEmptyAnswerIsNotSaved) {
  dir_.Write("www/patch/Launcher.torrent", "");
  EXPECT_TRUE(root_->HandleCommand(2700, L" "));
  auto* fetch = dynamic_cast<LauncherDownloadTorrent::LauncherDownloadTorrentState*>(Child());
  ASSERT_NE(fetch, nullptr);
  // The test waits for the request to give up its timer instead of for a page call, because an
  // empty answer produces no page call.
  TestSupport::WaitUntil([&] { return !fetch->GetFunctor()->HoldsTimer(); },
                         std::chrono::seconds(10), [&] { Advance(10); });
  EXPECT_FALSE(fetch->GetFunctor()->HoldsTimer()) << "the request has ended";
  EXPECT_EQ(TorrentPath(), "");
  EXPECT_EQ(Page().CountOf("LauncherDownload.OnFinishTorrentDownload"), 0u);
  EXPECT_FALSE(root_->HandleCommand(2701, L" ")) << "no torrent, no files download";
}

TEST_F(LauncherDownloadTest, WithoutALauncherConfigurationThereIsNoFetch) {
  // With an empty launcher configuration, 2700 is refused and the page hears nothing.
  params_->launcherConfig = L"";
  EXPECT_FALSE(root_->HandleCommand(2700, L" "));
  EXPECT_TRUE(Page().Calls().empty());
}

TEST_F(LauncherDownloadTest, FilesDownloadBeforeTheTorrentWasSavedIsNotHandled) {
  dir_.Write("www/patch/Launcher.torrent", kTorrentBytes);
  EXPECT_TRUE(root_->HandleCommand(2700, L" "));
  // 2701 right after 2700, before any time passes, finds no saved torrent. It is refused and the
  // site is left without a child.
  EXPECT_FALSE(root_->HandleCommand(2701, L" "));
  EXPECT_EQ(Child(), nullptr);
}

TEST_F(LauncherDownloadTest, FilesDownloadReportsStartProgressFinishAndTheTimeOut) {
  std::string path = FetchTorrent();
  UseFakeSession(new FakeSession);
  // wantedEach 1000 with done 400 gives the 40 percent and the 400 of 1000 that OnProgress
  // reports.
  CurrentFake()->wantedEach = 1000;
  ASSERT_TRUE(root_->HandleCommand(2701, L" "));
  EXPECT_NE(dynamic_cast<LauncherDownloadFiles::LauncherDownloadFilesState*>(Child()), nullptr);
  EXPECT_EQ(Page().CountOf("LauncherDownload.OnStartFilesDownload"), 1u);
  ASSERT_EQ(CurrentFake()->torrents.size(), 1u);
  FakeTorrent& torrent = *CurrentFake()->torrents[0];
  EXPECT_EQ(Utf8(torrent.GetTorrentPath()), "Launcher.torrent");
  EXPECT_FALSE(torrent.paused);
  EXPECT_TRUE(CurrentFake()->dispatching);

  torrent.StateChangedEvent.Fire(kTorrentDownloading);
  torrent.done = 400;
  // After 2000 ms of virtual time, exactly one OnProgress call has reached the page.
  Advance(2000);
  ASSERT_EQ(Page().CountOf("Downloader.OnProgress"), 1u);
  EXPECT_EQ(Page().CallsNamed("Downloader.OnProgress")[0].args,
            (Args{"40", "400", "1000", "0", "0", "0"}));

  torrent.done = 1000;
  torrent.state = kTorrentSeeding;
  Advance(2000);
  // FinishedEvent makes the session stop, and the finish reaches the page on the next advance.
  torrent.FinishedEvent.Fire();
  EXPECT_TRUE(CurrentFake()->stopping);
  Advance(2000);
  EXPECT_EQ(Page().CountOf("LauncherDownload.OnFinishFilesDownload"), 1u);
  EXPECT_EQ(Page().CountOf("LauncherDownload.OnTorrentError"), 0u);

  // Up to 302 s of virtual time after 2701 started, no timeout is reported. After 16 s more it has
  // fired exactly once, and the finish has not been repeated.
  Advance(296000);
  EXPECT_EQ(Page().CountOf("LauncherDownload.OnDownloadCompleteTimeout"), 0u);
  Advance(6000);
  Advance(10000);
  EXPECT_EQ(Page().CountOf("LauncherDownload.OnDownloadCompleteTimeout"), 1u) << "once";
  EXPECT_EQ(Page().CountOf("LauncherDownload.OnFinishFilesDownload"), 1u) << "once";
}

TEST_F(LauncherDownloadTest, ATorrentThatCannotBeAddedIsATorrentError) {
  FetchTorrent();
  UseFakeSession(new RefusingSession);
  EXPECT_FALSE(root_->HandleCommand(2701, L" "));
  EXPECT_EQ(Page().CountOf("LauncherDownload.OnTorrentError"), 1u);
  EXPECT_EQ(Page().CountOf("LauncherDownload.OnStartFilesDownload"), 0u);
}

TEST_F(LauncherDownloadTest, StartingTheNewLauncher) {
  struct Case {
    const char* arg;
    bool elevated;
    const char* authKey;
    Args expected;  // empty: nothing starts
  };
  std::string root = dir_ / "game";
  // 0x1 gives the same arguments as 1. Elevation adds /UAC and the auth key. 3 and a blank start
  // nothing, yet the window still ends with 2.
  const Case cases[] = {
      {"1", false, "", {"/update", root}},
      {"2", false, "", {"/reinstall", root}},
      {"0x1", true, "KEY", {"/update", root, "/UAC", "/authkey", "KEY"}},
      {"3", false, "", {}},
      {" ", false, "", {}},
  };
  std::string path = FetchTorrent();
  std::string folder = fs::path(path).parent_path().string();
  // Even with a Zeta folder beside it, the start must still choose Launcher/Launcher.exe.
  fs::create_directories(folder + "/Zeta");
  std::string exe = folder + "/Launcher/Launcher.exe";
  fs::create_directories(folder + "/Launcher");
  {
    std::string bytes = "#!/bin/sh\n";
    FILE* file = fopen(exe.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
  }
  // The file is written without run bits, so the test can see the start add them (0755).
  chmod(exe.c_str(), 0644);
  UseFakeSession(new FakeSession);
  ASSERT_TRUE(root_->HandleCommand(2701, L" "));

  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    FlowTest::FakeProcessLauncher processes;
    params_->elevated = c.elevated;
    AuthKey() = Wide(c.authKey);
    // EndDialog(0) resets the end result, so each case checks that 2702 ends the window with 2
    // again.
    window_.EndDialog(0);
    EXPECT_TRUE(root_->HandleCommand(2702, Wide(c.arg).c_str()));
    EXPECT_EQ(window_.EndResult(), 2);
    if (c.expected.empty()) {
      EXPECT_TRUE(processes.Starts().empty());
      continue;
    }
    ASSERT_EQ(processes.Starts().size(), 1u);
    EXPECT_EQ(processes.Starts()[0].executable, exe);
    EXPECT_EQ(processes.Starts()[0].workingFolder, folder + "/Launcher");
    EXPECT_EQ(processes.Starts()[0].arguments, c.expected);
    struct stat info;
    ASSERT_EQ(stat(exe.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u) << "a downloaded program gets its run bits";
  }
}

TEST_F(LauncherDownloadTest, WithoutTheFilesStepNothingStartsButTheWindowStillEnds) {
  FlowTest::FakeProcessLauncher processes;
  EXPECT_TRUE(root_->HandleCommand(2700, L" "));
  // Without a files step, 2702 starts nothing but still ends the window with 2.
  EXPECT_TRUE(root_->HandleCommand(2702, L"1"));
  EXPECT_TRUE(processes.Starts().empty());
  EXPECT_EQ(window_.EndResult(), 2);
}

// The whole road on the real torrent session with the test's server as the web seed.
TEST_F(LauncherDownloadTest, TheLauncherDownloadsFromTheWebSeedAndStarts) {
  // 300000 bytes from a linear congruential generator. With 16 KiB pieces, this file and
  // game.version (300009 bytes together) span 19 pieces, so the download runs over many pieces.
  std::string program(300000, '\0');
  uint32_t x = 12345;
  for (char& c : program) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  dir_.Write("www/Launcher/Launcher.exe", program);
  dir_.Write("www/Launcher/game.version", "version 2");
  lt::file_storage files;
  lt::add_files(files, dir_ / "www/Launcher");
  lt::create_torrent creator(files, 16 * 1024);
  // The hashes are computed from www, the parent of Launcher, which is also the folder the server
  // serves.
  lt::set_piece_hashes(creator, dir_ / "www");
  std::string torrent;
  lt::bencode(std::back_inserter(torrent), creator.generate());
  LoopbackWebSeed() = "http://127.0.0.1:" + std::to_string(server_.Port()) + "/";
  // The replaced factory goes into previousFactory_, so TearDown restores it.
  previousFactory_ = TorrentsBased::SetSessionFactory(&MakeLoopbackSession);

  std::string path = FetchTorrent(torrent);
  ASSERT_FALSE(path.empty());
  ASSERT_TRUE(root_->HandleCommand(2701, L" "));
  // Steps of 2000 ms of virtual time, for up to 60 s of real time while the real session
  // downloads.
  ASSERT_TRUE(TickUntil("LauncherDownload.OnFinishFilesDownload", 2000, std::chrono::seconds(60)));
  EXPECT_EQ(Page().CountOf("LauncherDownload.OnTorrentError"), 0u);
  std::string folder = fs::path(path).parent_path().string();
  EXPECT_EQ(TestSupport::TempDir::Read(folder + "/Launcher/Launcher.exe"), program);
  EXPECT_EQ(TestSupport::TempDir::Read(folder + "/Launcher/game.version"), "version 2");

  FlowTest::FakeProcessLauncher processes;
  EXPECT_TRUE(root_->HandleCommand(2702, L"2"));
  ASSERT_EQ(processes.Starts().size(), 1u);
  EXPECT_EQ(processes.Starts()[0].executable, folder + "/Launcher/Launcher.exe");
  // Argument 2 gives /reinstall with the game root.
  EXPECT_EQ(processes.Starts()[0].arguments, (Args{"/reinstall", dir_ / "game"}));
  EXPECT_EQ(window_.EndResult(), 2);
}

}  // namespace
