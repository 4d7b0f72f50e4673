/*
 * Runs the patch-download step end to end against a loopback web seed. The fixture serves seed
 * files from `dir_/seed`, builds torrents over them and swaps in a session factory bound to that
 * server. `FoundPatches` produces a request state that already holds the found patches, and each
 * test hands it to a container before sending command 300. Tests then drive either virtual-time
 * ticks or only the posted work, and check the page calls, the sorted result and the files left on
 * disk.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <string>
#include <thread>
#include <vector>

#include "http_server/loopback_http_server.h"
#include "launcher/flow/harness/test_steps.h"
#include "launcher/flow/patchdownload/patches_download_state.h"
#include "launcher/flow/patchrequest/patches_request_state.h"
#include "launcher/flow/torrentdownload/download_test_support.h"
#include "support/wait_until.h"

namespace {

using namespace DownloadTest;
using FlowTest::Utf8;
using FlowTest::Wide;

// A patch server that answers with the patches the test gives.
class AnsweringServer : public IPatchServer {
 public:
  // Both calls only report success; nothing is sent, and the answer arrives solely through the
  // `PatchesEvent` fired in `FoundPatches`.
  bool Request() override { return true; }
  bool Poll(int64_t) override { return true; }
};

// A patch request state whose request found `patches`.
IState* FoundPatches(IMainWindow* window, Strong<PatchInfos> patches) {
  // The functor is built before the event is fired, so it is already listening when the answer
  // with `patches` is raised; the state then wraps a functor that holds the patches.
  Strong<AnsweringServer> server(new AnsweringServer);
  Strong<PatchesRequestFunctor> functor(new PatchesRequestFunctor(
      Strong<PatchesRequestView>(new PatchesRequestView(window)), server, L"1.0"));
  PatchesAnswer answer;
  answer.patches = patches.Get();
  server->PatchesEvent.Fire(ToArg(answer));
  return new PatchesRequestState(functor);
}

class PatchesDownloadTest : public DownloadFixture {
 protected:
  // The server must be running before the web-seed URL is set, because the URL carries its port.
  // The previous session factory is kept so that `TearDown` can put it back.
  void SetUp() override {
    DownloadFixture::SetUp();
    ASSERT_TRUE(server_.Start(dir_ / "seed"));
    LoopbackWebSeed() = "http://127.0.0.1:" + std::to_string(server_.Port()) + "/";
    previousFactory_ = TorrentsBased::SetSessionFactory(&MakeLoopbackSession);
    site_ = Strong<VersionUpdateState>(new VersionUpdateState(&window_));
  }
  void TearDown() override {
    // The container and its download step are released first, while the loopback factory and
    // server they were built on still exist. Only then are the factory restored and the server
    // stopped.
    site_.Reset();
    TorrentsBased::SetSessionFactory(previousFactory_);
    server_.Stop();
    DownloadFixture::TearDown();
  }

  // Fills the file with `size` pseudo-random bytes from a linear congruential step seeded by the
  // hash of its path. Each file's contents therefore differ and repeat within a run. The top byte
  // of each step is kept.
  void Payload(const std::string& relative, size_t size) {
    std::string bytes(size, '\0');
    uint32_t x = static_cast<uint32_t>(std::hash<std::string>()(relative));
    for (char& c : bytes) {
      x = x * 1664525u + 1013904223u;
      c = static_cast<char>(x >> 24);
    }
    dir_.Write("seed/" + relative, bytes);
  }
  // Adds every file under `seed/<top>` and uses 16 KiB pieces. Hashes are read relative to `seed`,
  // so paths inside the torrent begin with `top`.
  std::string TorrentOf(const std::string& top) {
    lt::file_storage files;
    lt::add_files(files, dir_ / ("seed/" + top));
    lt::create_torrent creator(files, 16 * 1024);
    lt::set_piece_hashes(creator, dir_ / "seed");
    std::string bytes;
    lt::bencode(std::back_inserter(bytes), creator.generate());
    return bytes;
  }
  PatchesDownloadFunctor* Functor() {
    // Returns null when the container holds no download state, or when the state found is not a
    // `PatchesDownloadState`.
    auto* state = dynamic_cast<PatchesDownloadState*>(site_->FindState(StateId::kPatchesDownload));
    return state ? state->GetFunctor() : nullptr;
  }
  // Ticks on virtual time while libtorrent works on real time.
  bool TickUntil(const std::string& call, std::chrono::seconds timeout) {
    // A tick every few milliseconds of real time, so that the step's own virtual time-outs do
    // not run out while libtorrent is still at work.
    return TestSupport::WaitUntil([&] { return Page().CountOf(call) != 0; }, timeout,
                                  [&] { Advance(PatchesDownloadFunctor::kDownloadPeriodMs); },
                                  std::chrono::milliseconds(5));
  }

  LoopbackHttpServer server_;
  TorrentsBased::SessionFactory previousFactory_ = nullptr;
  Strong<VersionUpdateState> site_;
};

TEST_F(PatchesDownloadTest, TwoPatchesDownloadFromTheWebSeedAndAreSortedIntoPlace) {
  // The second patch's names use mixed case, and the expected result shows that the version file
  // and the sync tool are recognised regardless of case.
  Payload("p1/data_1.patch", 3 << 20);
  Payload("p1/game.version", 700);
  Payload("p1/SyncVersion.exe", 5000);
  Payload("p2/DATA_2.patch", 2 << 20);
  Payload("p2/GAME.VERSION", 900);
  Payload("p2/syncVERSION.EXE", 6000);
  Payload("p2/readme.txt", 100);
  // Sum of all seven payloads: 3145728 + 700 + 5000 + 2097152 + 900 + 6000 + 100 = 5255580 bytes.
  // Every progress report must name this figure.
  const uint64_t total = (3 << 20) + 700 + 5000 + (2 << 20) + 900 + 6000 + 100;
  // A leftover in `Patches/Full`, which starting the download is expected to remove.
  dir_.Write("game/Patches/Full/old.bin", "x");

  // The first patch's file name carries a `Torrents/` prefix and the second has none, yet both
  // patches' files land under `Patches/Torrents/`.
  Strong<PatchInfos> patches = MakePatches({{"1.1", "Torrents/p1.torrent"}, {"1.2", "p2.torrent"}},
                                           {TorrentOf("p1"), TorrentOf("p2")});
  site_->SetLastRequest(FoundPatches(&window_, patches));
  // Command 300 turns the kept request into a download: the kept request is released, the session
  // is asked for the listen ports checked below, and the page hears one start.
  ASSERT_TRUE(site_->HandleCommand(300, L" "));
  EXPECT_EQ(site_->GetLastRequest(), nullptr) << "the kept request is let go";
  EXPECT_FALSE(std::filesystem::exists(dir_ / "game/Patches/Full"));
  EXPECT_EQ(LoopbackAskedSettings().portFirst, 6968);
  EXPECT_EQ(LoopbackAskedSettings().portLast, 6978);
  EXPECT_EQ(Page().CountOf("Patching.OnDownloadStart"), 1u);
  ASSERT_NE(Functor(), nullptr);

  ASSERT_TRUE(TickUntil("Patching.OnDownloadComplete", std::chrono::seconds(60)));
  EXPECT_EQ(Page().CountOf("Patching.OnTorrentError"), 0u);
  EXPECT_GE(Page().CountOf("Downloader.OnProgress"), 1u);
  // Each progress call has six arguments: [1] is the bytes done, never above the total; [2] is the
  // total; [0] is the integer percent. For example, 2627790 done gives 2627790 * 100 / 5255580 =
  // 50.
  for (const FlowTest::PageCall& call : Page().CallsNamed("Downloader.OnProgress")) {
    ASSERT_EQ(call.args.size(), 6u);
    EXPECT_EQ(call.args[2], std::to_string(total));
    EXPECT_LE(std::stoull(call.args[1]), total);
    EXPECT_EQ(std::stoull(call.args[0]), std::stoull(call.args[1]) * 100 / total);
  }

  std::string folder = dir_ / "game/Patches/Torrents/";
  CumulativePatch* result = Functor()->GetPatchInfos();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(Utf8(result->syncVersionPath), folder + "p2/syncVERSION.EXE") << "the last one wins";
  ASSERT_EQ(result->patches.size(), 2u);
  EXPECT_EQ(Utf8(result->patches[0].version), "1.1");
  EXPECT_EQ(Utf8(result->patches[0].gameVersionFile), folder + "p1/game.version");
  ASSERT_EQ(result->patches[0].files.size(), 1u);
  EXPECT_EQ(Utf8(result->patches[0].files[0]), folder + "p1/data_1.patch");
  EXPECT_EQ(Utf8(result->patches[1].version), "1.2");
  EXPECT_EQ(Utf8(result->patches[1].gameVersionFile), folder + "p2/GAME.VERSION");
  std::vector<std::string> files;
  // The order of the other files is not fixed, so each one is looked up rather than compared by
  // position. `readme.txt` counts as a patch file.
  for (const nstl::wstring& file : result->patches[1].files) files.push_back(Utf8(file));
  EXPECT_EQ(files.size(), 2u);
  EXPECT_NE(std::find(files.begin(), files.end(), folder + "p2/DATA_2.patch"), files.end());
  EXPECT_NE(std::find(files.begin(), files.end(), folder + "p2/readme.txt"), files.end());

  EXPECT_EQ(TestSupport::TempDir::Read(folder + "p1/data_1.patch"),
            TestSupport::TempDir::Read(dir_ / "seed/p1/data_1.patch"));
  EXPECT_FALSE(std::filesystem::exists(folder + "p1.torrent")) << "torrent files go at the end";
  EXPECT_FALSE(std::filesystem::exists(folder + "p2.torrent"));
  std::string log = TestSupport::TempDir::Read(dir_ / "game/Personal/Logs/torrents.log");
  EXPECT_NE(log.find("Starting downloading torrent: p1.torrent"), std::string::npos) << log;
  EXPECT_NE(log.find("Torrent p2.torrent finished"), std::string::npos) << log;

  // A long virtual advance after completion must neither repeat the completion report nor produce
  // a completion time-out.
  Advance(400000);
  EXPECT_EQ(Page().CountOf("Patching.OnDownloadComplete"), 1u) << "reported once";
  EXPECT_EQ(Page().CountOf("Patching.OnDownloadCompleteTimeout"), 0u);
}

// No tick after the start: libtorrent's wake-ups alone carry the download to its end.
TEST_F(PatchesDownloadTest, CompletionReachesThePageWithoutWaitingForATick) {
  Payload("p1/data_1.patch", 200000);
  Payload("p1/game.version", 700);
  Strong<PatchInfos> patches = MakePatches({{"1.1", "p1.torrent"}}, {TorrentOf("p1")});
  site_->SetLastRequest(FoundPatches(&window_, patches));
  ASSERT_TRUE(site_->HandleCommand(300, L" "));
  // The waiting loop never advances virtual time. It only waits up to 100 ms for posted work and
  // runs it, so completion must come from work posted by libtorrent's own wake-ups.
  ASSERT_TRUE(TestSupport::WaitUntil(
      [&] { return Page().CountOf("Patching.OnDownloadComplete") != 0; }, std::chrono::seconds(60),
      [&] {
        if (timers_.Service().WaitForPosted(std::chrono::milliseconds(100))) {
          timers_.Service().RunPosted();
        }
      },
      std::chrono::milliseconds(0)));
  EXPECT_EQ(timers_.Service().Now(), 0u) << "not a single tick";
  EXPECT_EQ(Page().CountOf("Downloader.OnProgress"), 0u) << "progress stays on the tick";
  EXPECT_EQ(Page().CountOf("Patching.OnTorrentError"), 0u);
  ASSERT_NE(Functor(), nullptr);
  ASSERT_NE(Functor()->GetPatchInfos(), nullptr);
  std::string folder = dir_ / "game/Patches/Torrents/";
  EXPECT_EQ(TestSupport::TempDir::Read(folder + "p1/data_1.patch"),
            TestSupport::TempDir::Read(dir_ / "seed/p1/data_1.patch"));
  // No fast-resume file is left beside the torrent once the download has completed.
  EXPECT_FALSE(std::filesystem::exists(folder + "p1.torrent.fastresume"));
  // The first real tick after completion must not report it a second time.
  Advance(PatchesDownloadFunctor::kDownloadPeriodMs);
  EXPECT_EQ(Page().CountOf("Patching.OnDownloadComplete"), 1u) << "reported once";
}

TEST_F(PatchesDownloadTest, WithoutFoundPatchesThereIsNoDownload) {
  // With no kept request, command 300 is refused, no child is set and the page hears nothing.
  EXPECT_FALSE(site_->HandleCommand(300, L" "));
  EXPECT_EQ(site_->GetChild(), nullptr);
  EXPECT_TRUE(Page().Calls().empty());
}

TEST_F(PatchesDownloadTest, FutureDownloadSavesThePrepatchVersion) {
  Payload("p3/data_3.patch", 40000);
  Payload("p3/game.version", 10);
  *GetFutureUpdateFlag() = 1;
  *GetPrepatchVersionString() = "2.0";
  // Clears any earlier value, so the check below proves that this download wrote it.
  SetVar("prepatch_ready", GlobalValue(""));
  // The full image the game step downloads (4001, 600) and installs (4002) beside it.
  const std::string image = dir_.Write("game/Patches/Full/Game/data/a.pak", "image");
  Strong<GameState> game(
      new GameState(&window_, Strong<IGameFunctor>(new FlowTest::StubGameFunctor)));
  // The request runs as the game step's secondary child, beside the game step's own work.
  game->SetSecondaryChild(
      FoundPatches(&window_, MakePatches({{"2.0", "p3.torrent"}}, {TorrentOf("p3")})));
  // The command replaces the secondary child with the download, and leaves the full image in
  // place.
  ASSERT_TRUE(game->HandleCommand(300, L" "));
  ASSERT_NE(game->GetSecondaryChild(), nullptr);
  EXPECT_EQ(game->GetSecondaryChild()->GetStateId(), StateId::kPatchesDownload);
  EXPECT_EQ(TestSupport::TempDir::Read(image), "image") << "the full image is not the patches'";

  // The result is checked by the assertion that follows rather than by this call's return.
  TickUntil("Patching.OnDownloadComplete", std::chrono::seconds(60));
  ASSERT_EQ(Page().CountOf("Patching.OnDownloadComplete"), 1u);
  // A future download stores the prepatch version string as `prepatch_ready`, and also writes it
  // to `Global.cfg`.
  EXPECT_TRUE(GlobalRegistrator::Instance().GetValueByName("prepatch_ready").EqualsString("2.0"));
  EXPECT_NE(TestSupport::TempDir::Read(dir_ / "game/Personal/Global.cfg").find("prepatch_ready"),
            std::string::npos);
  EXPECT_EQ(TestSupport::TempDir::Read(image), "image");
  // Releases the game step and restores the globals, so that later tests do not see a ready
  // prepatch.
  game.Reset();
  *GetPrepatchVersionString() = "";
  SetVar("prepatch_ready", GlobalValue(""));
}

}  // namespace
