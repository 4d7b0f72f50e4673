#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <utility>

#include "basic/path_util.h"
#include "launcher/flow/launcherupdate/files/launcher_download_files_functor.h"
#include "launcher/flow/ripdownload/rip_download_functor.h"
#include "launcher/flow/torrentdownload/download_test_support.h"
#include "launcher/params/string_table.h"
#include "launcher/transfer/torrent/torrent_session.h"

namespace {

using namespace DownloadTest;
using FlowTest::PageCall;

pid_t g_foreground = 0;
pid_t ForegroundPid() { return g_foreground; }

class TorrentDownloadTest : public DownloadFixture {
 protected:
  void SetUp() override {
    DownloadFixture::SetUp();
    CurrentFake() = Strong<FakeSession>(new FakeSession);
    previousFactory_ = TorrentsBased::SetSessionFactory(&MakeFake);
    previousDisk_ = SetDiskSpaceCheckerFactory(&MakeFakeDisk);
    DiskHasRoom() = true;
    g_foreground = 0;
    previousForeground_ = SetForegroundProcessQuery(&ForegroundPid);
  }
  void TearDown() override {
    functor_.Reset();
    SetForegroundProcessQuery(previousForeground_);
    SetDiskSpaceCheckerFactory(previousDisk_);
    TorrentsBased::SetSessionFactory(previousFactory_);
    CurrentFake().Reset();
    DownloadFixture::TearDown();
  }

  bool Start(Strong<PatchInfos> patches = MakePatches({{"1.1", "t/1.1.torrent"},
                                                       {"1.2", "1.2.torrent"}})) {
    Strong<PatchesDownloadView> view(new PatchesDownloadView(&window_));
    functor_ = PatchesDownloadFunctor::Create(view, params_, patches);
    if (!functor_) return false;
    return functor_->Start(true);
  }
  FakeSession& Session() { return *CurrentFake(); }
  // Every torrent reports `state`, as the session's alerts would inside a tick.
  void AllTorrents(int32_t state) {
    for (const Strong<FakeTorrent>& torrent : Session().torrents) {
      torrent->state = state;
      torrent->StateChangedEvent.Fire(state);
    }
  }
  void SetDone(uint64_t each) {
    for (const Strong<FakeTorrent>& torrent : Session().torrents) torrent->done = each;
  }
  std::vector<PageCall> Calls(const std::string& name) { return Page().CallsNamed(name); }
  int32_t LastLimit() { return Session().limits.empty() ? -2 : Session().limits.back(); }

  Strong<PatchesDownloadFunctor> functor_;
  TorrentsBased::SessionFactory previousFactory_ = nullptr;
  DiskSpaceCheckerFactory previousDisk_ = nullptr;
  ForegroundProcessQuery previousForeground_ = nullptr;
};

TEST_F(TorrentDownloadTest, SessionGetsTheMirrorsAndThePatchPortsAndTheTorrentFiles) {
  SetVar("uploadLimit", GlobalValue(0x100000));
  ASSERT_TRUE(Start());
  const TorrentSessionSettings& settings = SeenSettings();
  EXPECT_EQ(settings.portFirst, 6968);
  EXPECT_EQ(settings.portLast, 6978);
  // Every mirror of the deployment's list, whatever it holds, in its order.
  TorrentSessionSettings mirrors;
  mirrors.SetWebSeeds(LoadResString(147));
  ASSERT_EQ(settings.webSeeds.size(), mirrors.webSeeds.size());
  for (size_t i = 0; i < mirrors.webSeeds.size(); ++i) {
    EXPECT_STREQ(settings.webSeeds[i].c_str(), mirrors.webSeeds[i].c_str());
  }
  EXPECT_EQ(SeenUploadLimit(), 0x100000);
  // Only the last component of the server's name is used, in the game's "Patches/Torrents/".
  EXPECT_EQ(TestSupport::TempDir::Read(dir_ / "game/Patches/Torrents/1.1.torrent"),
            "d8:announce0:e");
  ASSERT_EQ(Session().torrents.size(), 2u);
  EXPECT_FALSE(Session().torrents[0]->paused);
  EXPECT_TRUE(Session().dispatching);
  EXPECT_EQ(Page().CountOf("Patching.OnDownloadStart"), 1u);
  EXPECT_FALSE(functor_->Start(true)) << "a second start";
}

// A patch torrent replaces the old file through a temporary one: a link in its place is
// replaced, never written through, a read-only old copy is no obstacle, and nothing of the
// write is left beside it.
TEST_F(TorrentDownloadTest, TorrentFilesReplaceTheOldOnesWhole) {
  std::string folder = dir_ / "game/Patches/Torrents";
  std::string outside = dir_.Write("outside.torrent", "outside");
  dir_.Write("game/Patches/Torrents/1.2.torrent", "old");
  ASSERT_EQ(chmod((folder + "/1.2.torrent").c_str(), 0444), 0);
  ASSERT_EQ(symlink(outside.c_str(), (folder + "/1.1.torrent").c_str()), 0);
  ASSERT_TRUE(Start());
  EXPECT_EQ(TestSupport::TempDir::Read(outside), "outside");
  for (const char* name : {"/1.1.torrent", "/1.2.torrent"}) {
    struct stat info;
    ASSERT_EQ(lstat((folder + name).c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode)) << name;
    EXPECT_EQ(TestSupport::TempDir::Read(folder + name), "d8:announce0:e") << name;
  }
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    EXPECT_FALSE(PathUtil::IsOwnTempFileName(entry.path().filename().c_str()))
        << entry.path().filename();
  }
}

// The patches, the repair image and the launcher's own files each get their session from the
// same maker: the ports the firewall opens, every mirror, and the upload limit held to what a
// session takes.
TEST_F(TorrentDownloadTest, EveryDownloadStepGetsTheSameSession) {
  TorrentSessionSettings mirrors;
  mirrors.SetWebSeeds(LoadResString(147));
  Strong<Rip> failures(new Rip);
  failures->records.push_back(PathRecord{L"data/a.bin", 10, 5});
  const std::pair<const char*, std::function<bool()>> steps[] = {
      {"patches",
       [&] {
         return bool(PatchesDownloadFunctor::Create(new PatchesDownloadView(&window_), params_,
                                                    MakePatches({{"1.1", "1.1.torrent"}})));
       }},
      {"repair image",
       [&] {
         return bool(RipDownloadFunctor::Create(new RipDownloadView(&window_), params_.Get(),
                                                failures, new RipPatchInfo));
       }},
      {"launcher files",
       [&] {
         return bool(LauncherDownloadFiles::LauncherDownloadFilesFunctor::Create(
             new LauncherDownloadFiles::LauncherDownloadFilesView(&window_),
             FlowTest::Wide(dir_ / "game/Patches/Temp/L/Launcher.torrent")));
       }},
  };
  const std::pair<double, int32_t> limits[] = {{4096.0, 4096}, {-5.0, 0}, {1e12, INT32_MAX}};
  for (const auto& [name, make] : steps) {
    for (const auto& [variable, given] : limits) {
      SCOPED_TRACE(std::string(name) + ", uploadLimit " + std::to_string(variable));
      SetVar("uploadLimit", GlobalValue(variable));
      SeenSettings() = TorrentSessionSettings();
      SeenSettings().portFirst = SeenSettings().portLast = -1;
      SeenUploadLimit() = -1;
      ASSERT_TRUE(make());
      EXPECT_EQ(SeenSettings().portFirst, 6968);
      EXPECT_EQ(SeenSettings().portLast, 6978);
      ASSERT_EQ(SeenSettings().webSeeds.size(), mirrors.webSeeds.size());
      for (size_t i = 0; i < mirrors.webSeeds.size(); ++i) {
        EXPECT_STREQ(SeenSettings().webSeeds[i].c_str(), mirrors.webSeeds[i].c_str());
      }
      EXPECT_EQ(SeenUploadLimit(), given);
    }
  }
}

TEST_F(TorrentDownloadTest, TheLocalDiscoveryVariableReachesTheSession) {
  for (bool on : {false, true}) {
    SetVar("torrentLocalDiscovery", GlobalValue(on));
    EXPECT_EQ(TorrentsBased::MakeDownloadSessionSettings().localDiscovery, on);
  }
  EXPECT_TRUE(GlobalRegistrator::Instance().GetValueByName("torrentLocalDiscovery").AsBool())
      << "on unless the configuration turns it off";
}

TEST_F(TorrentDownloadTest, FailedStartsReportAtTheFirstTick) {
  struct Case {
    const char* name;
    std::string serverName;
    bool room;
    const char* call;
  };
  const Case cases[] = {
      {"unsafe name", "..", true, "Patching.OnTorrentError"},
      {"name ends in a separator", "Torrents/", true, "Patching.OnTorrentError"},
      {"no room", "1.1.torrent", false, "Launcher.OnDiskSpaceError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Page().Clear();
    DiskHasRoom() = c.room;
    EXPECT_FALSE(Start(MakePatches({{"1.1", c.serverName}})));
    EXPECT_EQ(Page().CountOf("Patching.OnDownloadStart"), 1u);
    Advance(10);
    EXPECT_EQ(Page().CountOf(c.call), 1u);
    Advance(10000);
    EXPECT_EQ(Page().CountOf(c.call), 1u) << "reported once";
    functor_.Reset();
  }
}

TEST_F(TorrentDownloadTest, ProgressCarriesWhole64BitCounts) {
  Session().wantedEach = 3ull << 30;
  Session().statistics.downloadRate = 1234;
  Session().statistics.uploadRate = 5000000000ll;
  Session().statistics.uploaded = 7;
  ASSERT_TRUE(Start());
  AllTorrents(kTorrentDownloading);
  SetDone(5ull << 29);  // 2.5 GiB each
  Advance(2000);
  std::vector<PageCall> progress = Calls("Downloader.OnProgress");
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].args, (std::vector<std::string>{"83", "5368709120", "6442450944", "1234",
                                                        "5000000000", "7"}));
}

TEST_F(TorrentDownloadTest, PeersAreCappedAtTwentyFastestFirst) {
  for (int i = 0; i < 25; ++i) {
    TorrentPeerInfo peer;
    peer.address = FlowTest::Wide("10.0.0." + std::to_string(i) + " : 6881");
    peer.downloadRate = i * 10;
    peer.uploadRate = -1;
    peer.downloaded = 4000000000u;
    peer.uploaded = static_cast<uint32_t>(i);
    Session().peers.push_back(peer);
  }
  ASSERT_TRUE(Start());
  AllTorrents(kTorrentDownloading);
  SetDone(10);
  Advance(2000);
  std::vector<PageCall> peers = Calls("Downloader.OnPeersInfo");
  ASSERT_EQ(peers.size(), 1u);
  ASSERT_EQ(peers[0].args.size(), 100u);
  EXPECT_EQ(peers[0].args[0], "10.0.0.24 : 6881");
  EXPECT_EQ(peers[0].args[1], "4000000000");
  EXPECT_EQ(peers[0].args[2], "240");
  EXPECT_EQ(peers[0].args[3], "24");
  EXPECT_EQ(peers[0].args[4], "-1");
  EXPECT_EQ(peers[0].args[95], "10.0.0.5 : 6881");
  // The speed counts every peer, also the ones not shown: 3000 B/s.
  EXPECT_FLOAT_EQ(functor_->CurrentSpeed(), 3000.0f / 1024.0f);

  Session().peers.clear();
  SetDone(20);
  Advance(2000);
  peers = Calls("Downloader.OnPeersInfo");
  ASSERT_EQ(peers.size(), 2u);
  EXPECT_TRUE(peers[1].args.empty());
}

TEST_F(TorrentDownloadTest, TwentySecondsWithoutProgressLoseThePeers) {
  ASSERT_TRUE(Start());
  AllTorrents(kTorrentDownloading);
  SetDone(100);
  Advance(2000);
  ASSERT_EQ(Page().CountOf("Downloader.OnProgress"), 1u);
  Advance(20000);  // exactly 20000 ms still waits
  EXPECT_EQ(Page().CountOf("Downloader.OnPeersLost"), 0u);
  Advance(2000);
  EXPECT_EQ(Page().CountOf("Downloader.OnPeersLost"), 1u);
  std::vector<PageCall> progress = Calls("Downloader.OnProgress");
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[1].args[3], "0") << "no rate while stalled";
  EXPECT_EQ(Page().CountOf("Downloader.OnPeersInfo"), 1u);
}

// While nothing comes, the web seeds are asked again, 5 s into the stall and then with a
// pause that doubles: a mirror that has its file back is used without the player's Cancel.
TEST_F(TorrentDownloadTest, AStalledDownloadAsksItsWebSeedsAgainWithAGrowingPause) {
  ASSERT_TRUE(Start());
  AllTorrents(kTorrentDownloading);
  SetDone(100);
  Advance(2000);
  std::vector<int64_t> retriedAt;
  for (int64_t stalled = 2000; stalled <= 40000; stalled += 2000) {
    Advance(2000);
    if (Session().torrents[0]->webSeedRetries > static_cast<int>(retriedAt.size()))
      retriedAt.push_back(stalled);
  }
  EXPECT_EQ(retriedAt, (std::vector<int64_t>{6000, 16000, 36000}));
  EXPECT_EQ(Session().torrents[1]->webSeedRetries, 3) << "every torrent of the download";
  // Bytes come again: the next stall starts from the first pause.
  SetDone(200);
  Advance(2000);
  for (int i = 0; i < 3; ++i) Advance(2000);
  EXPECT_EQ(Session().torrents[0]->webSeedRetries, 4);
  EXPECT_EQ(Page().CountOf("Patching.OnSourceChanged"), 0u);
}

// A torrent whose sources' data no longer matches cannot finish: the player hears, at the
// first tick without bytes and well within the 20 s after which the sources would count as
// lost, that the update on the server changed; nothing follows it.
TEST_F(TorrentDownloadTest, DataThatNoLongerMatchesIsToldWithinTheStallWindow) {
  ASSERT_TRUE(Start());
  AllTorrents(kTorrentDownloading);
  SetDone(100);
  Advance(2000);
  // Pieces fail while others still come: nothing to tell yet.
  Session().torrents[1]->mismatched = true;
  SetDone(200);
  Advance(2000);
  EXPECT_EQ(Page().CountOf("Patching.OnSourceChanged"), 0u);
  Page().Clear();
  Advance(2000);
  EXPECT_EQ(Page().CountOf("Patching.OnSourceChanged"), 1u);
  EXPECT_EQ(Page().CountOf("Downloader.OnPeersLost"), 0u);
  Page().Clear();
  Advance(60000);
  EXPECT_TRUE(Page().Calls().empty()) << "no progress, no lost peers, no second report";
}

TEST_F(TorrentDownloadTest, TorrentStatesReachThePage) {
  struct Case {
    int32_t state;
    const char* call;  // null: nothing
  };
  const Case cases[] = {{kTorrentCheckingFiles, "Downloader.OnChecking"},
                        {kTorrentCheckingResumeData, "Downloader.OnChecking"},
                        {kTorrentDownloadingMetadata, "Downloader.OnConnecting"},
                        {kTorrentAllocating, "Downloader.OnConnecting"},
                        {kTorrentQueuedForChecking, nullptr},
                        {kTorrentSeeding, nullptr},
                        {42, "Patching.OnTorrentError"}};
  ASSERT_TRUE(Start(MakePatches({{"1.1", "1.1.torrent"}})));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    Page().Clear();
    AllTorrents(c.state);
    if (c.call) {
      ASSERT_EQ(Page().Calls().size(), 1u);
      EXPECT_EQ(Page().Calls()[0].name, c.call);
    } else {
      EXPECT_TRUE(Page().Calls().empty());
    }
  }
  // Downloading: connecting is no longer reported.
  AllTorrents(kTorrentDownloading);
  Page().Clear();
  AllTorrents(kTorrentDownloadingMetadata);
  EXPECT_TRUE(Page().Calls().empty());
}

// The reserve's limit comes from the bytes the torrents received over each tick (the rule
// itself has its own table), and a new limit never pauses the session: a pause drops every
// connection, and a web seed would come back only after a wait.
TEST_F(TorrentDownloadTest, TheReserveLimitFollowsTheBytesReceivedWithoutPausing) {
  *GetRequestedChannel() = 400.0f;
  ASSERT_TRUE(Start());
  EXPECT_EQ(LastLimit(), 100) << "nothing measured yet";
  AllTorrents(kTorrentDownloading);
  struct Step {
    int kib;  // KiB/s received over the tick
    float channel;
    int32_t limit;
  };
  const Step steps[] = {
      {100, 400.0f, 1600},   // the download gets going: raised
      {1000, 400.0f, 1600},  // short of it once
      {1000, 400.0f, 600},   // twice: the line is 1000
      {600, 400.0f, 600},
      {600, 150.0f, 850},   // a smaller reserve gives the download more at once
      {850, 0.0f, -1},      // no reserve: no limit
      {1000, 400.0f, 600},  // the line measured free serves the reserve set again
  };
  uint64_t done = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.kib);
    Session().received += static_cast<uint64_t>(step.kib) * 1024 * 2;
    *GetRequestedChannel() = step.channel;
    SetDone(++done);
    Advance(2000);
    EXPECT_EQ(LastLimit(), step.limit);
    EXPECT_FLOAT_EQ(functor_->MeasuredSpeed(), static_cast<float>(step.kib));
  }
  EXPECT_EQ(Session().pauses, 0);
}

TEST_F(TorrentDownloadTest, FutureUpdateHoldsBackWhileTheGameRuns) {
  FlowTest::FakeProcessLauncher processes;
  *GetFutureUpdateFlag() = 1;
  *GetRequestedChannel() = 200.0f;  // not read in this mode
  SetVar("prepatch_limit_run", GlobalValue(64.0f));
  SetVar("prepatch_limit_active", GlobalValue(20.0f));
  ASSERT_TRUE(Start());
  EXPECT_EQ(LastLimit(), -1) << "no game was started yet";
  AllTorrents(kTorrentDownloading);
  pid_t game = 0;
  ASSERT_TRUE(Platform::CurrentProcessLauncher().Start({"OBgame.exe", {}, "", {}}, &game, nullptr));
  *GetGameProcess() = GameProcessRecord{game, true};
  Advance(2000);
  EXPECT_EQ(LastLimit(), 64);
  g_foreground = game;
  Advance(2000);
  EXPECT_EQ(LastLimit(), 20) << "the game has the focus";
  g_foreground = 0;
  processes.Exit(game, 0);
  Advance(2000);
  EXPECT_EQ(LastLimit(), -1) << "the game ended";
}

TEST_F(TorrentDownloadTest, DownloaderLogIsWrittenOnlyWhileEnabled) {
  std::string log = dir_ / "launcher-downloader.log";
  ASSERT_TRUE(Start());
  AllTorrents(kTorrentDownloading);
  Advance(2000);
  EXPECT_EQ(TestSupport::TempDir::Read(log), "");
  SetVar("logEnabled", GlobalValue(true));
  *GetRequestedChannel() = 50.0f;
  Advance(2000);
  std::string text = TestSupport::TempDir::Read(log);
  EXPECT_TRUE(std::regex_match(
      text, std::regex(R"(\[[ \d]\d:[ \d]\d:[ \d]\d\] curDownSpeed = 0\.000000 curDownLimit = )"
                       R"(100\.000000 requestedChannel = 50\.000000\n)")))
      << text;
}

TEST_F(TorrentDownloadTest, PausesCountAndDiskSpaceIsAskedFor) {
  ASSERT_TRUE(Start(MakePatches({{"1.1", "1.1.torrent"}})));
  AllTorrents(kTorrentDownloading);
  FakeTorrent& torrent = *Session().torrents[0];
  torrent.PausedEvent.Fire();
  EXPECT_EQ(functor_->GetStateWord(), TorrentsBased::kPausedWithSpace);
  torrent.ResumedEvent.Fire();
  EXPECT_EQ(functor_->GetStateWord(), TorrentsBased::kDownloading) << "back to downloading";
  torrent.ResumedEvent.Fire();  // the count may go below 0
  torrent.PausedEvent.Fire();
  EXPECT_EQ(functor_->GetStateWord(), TorrentsBased::kPausedWithSpace);

  DiskHasRoom() = false;
  TorrentFileError error;
  torrent.FileErrorEvent.Fire(ToArg(error));
  Advance(2000);
  EXPECT_EQ(Page().CountOf("Launcher.OnDiskSpaceError"), 1u);
  Advance(20000);
  EXPECT_EQ(Page().CountOf("Launcher.OnDiskSpaceError"), 1u) << "no further ticks";
}

// libtorrent stops a torrent whose file cannot be read or written: the page hears at the next
// tick, as the error it has for that cause, and nothing after.
TEST_F(TorrentDownloadTest, AFileErrorEndsTheDownloadWithThePagesErrorForItsCause) {
  struct Case {
    const char* what;
    TorrentFileError::Kind kind;
    bool room;
    const char* call;
  };
  const Case cases[] = {
      {"no permission", TorrentFileError::kAccessDenied, true, "Launcher.OnAccessRightsError"},
      {"disk full", TorrentFileError::kNoDiskSpace, true, "Launcher.OnDiskSpaceError"},
      {"a folder in the file's place", TorrentFileError::kOther, true,
       "Downloader.OnUncorrectableError"},
      {"an I/O error on a full disk", TorrentFileError::kOther, false, "Launcher.OnDiskSpaceError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CurrentFake() = Strong<FakeSession>(new FakeSession);
    ASSERT_TRUE(Start());
    AllTorrents(kTorrentDownloading);
    SetDone(100);
    Advance(2000);
    Page().Clear();
    DiskHasRoom() = c.room;
    TorrentFileError error;
    error.kind = c.kind;
    // libtorrent stops the torrent: the error, then a pause (or a state) in the same drain.
    Session().torrents[1]->FileErrorEvent.Fire(ToArg(error));
    Session().torrents[1]->PausedEvent.Fire();
    AllTorrents(kTorrentDownloading);
    Advance(2000);
    EXPECT_EQ(Page().Calls().size(), 1u);
    EXPECT_EQ(Page().CountOf(c.call), 1u);
    Advance(30000);
    EXPECT_EQ(Page().Calls().size(), 1u) << "no progress, no lost peers, no second report";
    functor_.Reset();
    DiskHasRoom() = true;
  }
}

// A file error no retry mends (a folder where the file goes, an I/O error) tells the page its
// cause and its file, so that the player can put it right first.
TEST_F(TorrentDownloadTest, AnUncorrectableFileErrorTellsThePageItsCauseAndFile) {
  struct Case {
    const char* what;
    bool folderInPlace;
    int32_t systemCode;
    const char* message;
    std::vector<std::string> args;
  } cases[] = {
      {"a folder in the file's place",
       true,
       ENODEV,
       "No such device",
       {"21", "/game/Patches/p/game.version"}},
      {"an I/O error", false, EIO, "Input/output error", {"5", "/game/Patches/p/game.version"}},
      {"an error of libtorrent's own",
       false,
       0,
       "unexpected end of file",
       {"unexpected end of file", "/game/Patches/p/game.version"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CurrentFake() = Strong<FakeSession>(new FakeSession);
    ASSERT_TRUE(Start());
    AllTorrents(kTorrentDownloading);
    Advance(2000);
    Page().Clear();
    TorrentFileError error;
    error.kind = TorrentFileError::kOther;
    error.folderInPlace = c.folderInPlace;
    error.systemCode = c.systemCode;
    error.message = c.message;
    error.file = L"/game/Patches/p/game.version";
    Session().torrents[0]->FileErrorEvent.Fire(ToArg(error));
    Advance(2000);
    std::vector<FlowTest::PageCall> calls = Page().CallsNamed("Downloader.OnUncorrectableError");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, c.args);
    functor_.Reset();
  }
}

TEST_F(TorrentDownloadTest, CompletionTimeoutIsReportedOnceOutsideFutureMode) {
  for (uint8_t future : {0, 1}) {
    SCOPED_TRACE(future);
    Page().Clear();
    *GetFutureUpdateFlag() = future;
    ASSERT_TRUE(Start(MakePatches({{"1.1", "1.1.torrent"}})));
    AllTorrents(kTorrentDownloading);
    SetDone(1000);  // every byte in, but the torrent has not finished
    Advance(2000);
    Advance(298000);  // exactly 300000 ms since every byte was in
    EXPECT_EQ(Page().CountOf("Patching.OnDownloadCompleteTimeout"), 0u);
    Advance(2000);
    Advance(20000);
    EXPECT_EQ(Page().CountOf("Patching.OnDownloadCompleteTimeout"), future ? 0u : 1u);
    functor_.Reset();
  }
}

TEST_F(TorrentDownloadTest, AFinishedSetWithAnUnfinishedTorrentIsATorrentError) {
  ASSERT_TRUE(Start());
  AllTorrents(kTorrentDownloading);
  Session().torrents[0]->state = kTorrentSeeding;
  Session().torrents[0]->FinishedEvent.Fire();
  Session().torrents[1]->FinishedEvent.Fire();  // still reports downloading
  EXPECT_EQ(Page().CountOf("Patching.OnTorrentError"), 1u);
  EXPECT_EQ(functor_->GetPatchInfos(), nullptr);
  EXPECT_FALSE(Session().stopping);
}

}  // namespace
