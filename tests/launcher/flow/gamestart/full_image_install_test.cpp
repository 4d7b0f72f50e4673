// The full-image install under the game step, as the page drives it: 70 builds the step, 4001
// requests the image's documents from the update server, 600 downloads the image's files from
// the web seed, 4002 moves them into the game. The real torrent session runs on loopback, with
// the test's server as both update server and web seed.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <string>
#include <thread>
#include <vector>

#include "http_server/loopback_http_server.h"
#include "launcher/flow/main/page_commands.h"
#include "launcher/flow/ripdownload/rip_download_functor.h"
#include "launcher/flow/riprequest/rip_request_functor.h"
#include "launcher/flow/torrentdownload/download_test_support.h"
#include "launcher/transfer/files/local_copies.h"
#include "support/game_version_writer.h"
#include "support/patch_history_builder.h"
#include "support/thread_denial.h"
#include "support/wait_until.h"

namespace {

using namespace DownloadTest;
using TestSupport::TempDir;
namespace fs = std::filesystem;

class FullImageInstallTest : public DownloadFixture {
 protected:
  void SetUp() override {
    DownloadFixture::SetUp();
    ASSERT_TRUE(server_.Start(dir_ / "www"));
    // As the launcher has it: the root ends with its separator.
    params_->gameRoot = FlowTest::Wide(dir_ / "game/");
    params_->gameVersionFile = L"Profiles/game.version";
    params_->server.host = "127.0.0.1";
    params_->server.pathPrefix = "/patch/";
    params_->server.port = server_.Port();
    // Virtual time runs far ahead of the server's real time.
    params_->server.timeout = UINT32_MAX;
    GameContentFormat() = 4;
    LoopbackWebSeed() = "http://127.0.0.1:" + std::to_string(server_.Port()) + "/";
    previousFactory_ = TorrentsBased::SetSessionFactory(&MakeLoopbackSession);
    root_ = window_.CreateRoot();
  }
  void TearDown() override {
    window_.ReleaseRoot();
    SetLocalCopyWatch(nullptr);
    TorrentsBased::SetSessionFactory(previousFactory_);
    GameContentFormat() = 5;
    server_.Stop();
    DownloadFixture::TearDown();
  }

  // A file of the image, below the torrent's top folder "Game".
  void ImageFile(const std::string& path, size_t size) {
    std::string bytes(size, '\0');
    uint32_t x = static_cast<uint32_t>(std::hash<std::string>()(path));
    for (char& c : bytes) {
      x = x * 1664525u + 1013904223u;
      c = static_cast<char>(x >> 24);
    }
    dir_.Write("www/Game/" + path, bytes);
  }
  std::string TorrentOf(const std::string& folder) {
    lt::file_storage files;
    lt::add_files(files, dir_ / folder);
    lt::create_torrent creator(files, 16 * 1024);
    lt::set_piece_hashes(creator, fs::path(dir_ / folder).parent_path().string());
    std::string bytes;
    lt::bencode(std::back_inserter(bytes), creator.generate());
    return bytes;
  }
  // Ticks the window timers on virtual time until the page has heard `call`; libtorrent and the
  // server work on real time meanwhile.
  bool TickUntil(const std::string& call, uint64_t periodMs) {
    return TestSupport::WaitUntil([&] { return Page().CountOf(call) != 0; },
                                  std::chrono::seconds(60),
                                  [&] { Advance(static_cast<int64_t>(periodMs)); });
  }
  bool Send(int id) { return root_->HandleCommand(id, L" "); }
  // The update server's documents for the image of "www/Game", as "Full.torrent".
  void ServeImage() {
    Strong<PatchesTree> history = PatchTest::MakeHistory({{L"1.0", {}}});
    history->ripTorrentFile = L"Full.torrent";
    dir_.Write("www/patch/PatchesHistory.xdb", PatchTest::Bytes(history.Get()));
    dir_.Write("www/patch/Full.torrent", TorrentOf("www/Game"));
    dir_.Write("www/Launcher/Launcher.exe", "launcher");
    dir_.Write("www/patch/Launcher.torrent", TorrentOf("www/Launcher"));
    dir_.Write("www/patch/game.version", "served version file");
  }

  // A game whose version file lists `files` of the image, each whole in the game; the image
  // is served and its documents requested (70, 4001), so that 600 comes next.
  void CompleteGameRequested(const std::vector<std::string>& files) {
    std::vector<TestSupport::VersionFolder> folders;
    for (const std::string& file : files) {
      const size_t slash = file.find('/');
      folders.push_back({.name = file.substr(0, slash + 1),
                         .entries = {TestSupport::Entry4(file.substr(slash + 1),
                                                         dir_ / ("www/Game/" + file), 1)}});
      dir_.Write("game/" + file, TempDir::Read(dir_ / ("www/Game/" + file)));
    }
    dir_.Write("game/Profiles/game.version", TestSupport::MakeVersion4("1.0", folders));
    ServeImage();
    ASSERT_TRUE(Send(PageCommand::kGameSetReady));
    ASSERT_TRUE(Send(PageCommand::kFullDownload));
    ASSERT_TRUE(TickUntil("Repair.OnAnswer", RipRequestFunctor::kPollMs));
  }
  std::string TorrentsLog() const {
    const fs::path log = dir_ / "game/Personal/Logs/torrents.log";
    return fs::exists(log) ? TempDir::Read(log) : std::string();
  }

  LoopbackHttpServer server_;
  TorrentsBased::SessionFactory previousFactory_ = nullptr;
  MainState* root_ = nullptr;
};

// A source that holds the copies at their first piece, as a slow disk would, until the test
// lets them go or the copies are stopped.
struct CopyHold {
  std::atomic<int> pieces{0};
  std::atomic<bool> holding{false};
  std::atomic<bool> released{false};
  std::atomic<bool> sawStop{false};
  std::atomic<bool> returned{false};
  std::thread::id thread;  // written before `holding`
};
CopyHold& Hold() {
  static CopyHold hold;
  return hold;
}
void ResetHold() {
  CopyHold& hold = Hold();
  hold.pieces = 0;
  hold.holding = false;
  hold.released = false;
  hold.sawStop = false;
  hold.returned = false;
  hold.thread = std::thread::id();
}
void HoldFirstPiece(const LocalCopyControl& control) {
  CopyHold& hold = Hold();
  if (hold.pieces.fetch_add(1) > 0) return;
  hold.thread = std::this_thread::get_id();
  hold.holding = true;
  TestSupport::WaitUntil([&] { return hold.released.load() || control.Stopped(); },
                         std::chrono::seconds(60));
  hold.sawStop = control.Stopped();
  hold.returned = true;
}

// Every file under `folder`, as paths relative to it.
std::vector<std::string> FilesBelow(const fs::path& folder) {
  std::vector<std::string> files;
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), folder).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST_F(FullImageInstallTest, TheImageIsRequestedDownloadedAndMovedIntoTheGame) {
  ImageFile("data/a.pak", 200000);
  ImageFile("bin/b.dll", 30000);
  ImageFile("data/extra.txt", 500);  // in the image, not in the version file: not downloaded
  // The installed version file lists the image's files; the game holds a damaged copy of one
  // and lacks the other.
  std::vector<TestSupport::VersionFolder> folders = {
      {.name = "data/", .entries = {TestSupport::Entry4("a.pak", dir_ / "www/Game/data/a.pak", 1)}},
      {.name = "bin/", .entries = {TestSupport::Entry4("b.dll", dir_ / "www/Game/bin/b.dll", 1)}},
  };
  dir_.Write("game/Profiles/game.version", TestSupport::MakeVersion4("1.0", folders));
  dir_.Write("game/data/a.pak", "damaged");

  // The torrent file's name need not be its top folder's.
  ServeImage();

  ASSERT_TRUE(Send(PageCommand::kGameSetReady));
  ASSERT_TRUE(Send(PageCommand::kFullDownload));
  EXPECT_EQ(*GetFullDownloadFlag(), 1);
  ASSERT_TRUE(TickUntil("Repair.OnAnswer", RipRequestFunctor::kPollMs));
  EXPECT_EQ(Page().CountOf("Repair.OnServerError") + Page().CountOf("Repair.OnLogicError"), 0u);

  ASSERT_TRUE(Send(PageCommand::kRipDownload));
  EXPECT_EQ(Page().CountOf("Repair.OnDownloadStart"), 1u);
  ASSERT_TRUE(TickUntil("Repair.OnDownloadComplete", RipDownloadFunctor::kDownloadPeriodMs));
  EXPECT_EQ(Page().CountOf("Repair.OnError"), 0u);
  EXPECT_FALSE(fs::exists(dir_ / "game/Patches/Full/Game/data/extra.txt"));

  ASSERT_TRUE(Send(PageCommand::kFullDownloaded));
  EXPECT_EQ(Page().CountOf("Game.ExitGame"), 1u);
  EXPECT_EQ(Page().CountOf("Game.FullInstallationFailed"), 0u);
  EXPECT_EQ(TempDir::Read(dir_ / "game/data/a.pak"), TempDir::Read(dir_ / "www/Game/data/a.pak"));
  EXPECT_EQ(TempDir::Read(dir_ / "game/bin/b.dll"), TempDir::Read(dir_ / "www/Game/bin/b.dll"));
  EXPECT_FALSE(fs::exists(dir_ / "game/data/extra.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "game/Patches/Full")) << "the image goes once it is in place";
}

// "Install the full game" on a game that has its files: they are taken from the game, and
// only what is missing or damaged comes from the web seed. A file that the image lacks ends
// the install as missing from the download, never as a file in use.
TEST_F(FullImageInstallTest, FilesInTheGameAreNotFetchedAndAFileTheImageLacksIsTold) {
  ImageFile("data/a.pak", 200000);
  ImageFile("data/c.pak", 100000);
  ImageFile("bin/b.dll", 30000);
  struct Case {
    const char* what;
    std::vector<std::string> inGame;   // copied whole into the game
    std::vector<std::string> fetched;  // asked of the web seed
    bool lacking;                      // the version file lists a file the image lacks
  } cases[] = {
      {"a complete game", {"data/a.pak", "data/c.pak", "bin/b.dll"}, {}, false},
      {"a game without one file", {"data/a.pak", "bin/b.dll"}, {"data/c.pak"}, false},
      {"a file the image lacks", {"data/a.pak", "data/c.pak", "bin/b.dll"}, {}, true},
  };
  ServeImage();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_ / "game");
    std::vector<TestSupport::VersionEntry> data = {
        TestSupport::Entry4("a.pak", dir_ / "www/Game/data/a.pak", 1),
        TestSupport::Entry4("c.pak", dir_ / "www/Game/data/c.pak", 1)};
    if (c.lacking) {
      dir_.Write("elsewhere/gone.pak", "a file the image lacks");
      data.push_back(TestSupport::Entry4("gone.pak", dir_ / "elsewhere/gone.pak", 1));
    }
    dir_.Write(
        "game/Profiles/game.version",
        TestSupport::MakeVersion4(
            "1.0", {{.name = "data/", .entries = data},
                    {.name = "bin/",
                     .entries = {TestSupport::Entry4("b.dll", dir_ / "www/Game/bin/b.dll", 1)}}}));
    for (const std::string& file : c.inGame) {
      dir_.Write("game/" + file, TempDir::Read(dir_ / ("www/Game/" + file)));
    }
    Page().Clear();
    const size_t before = server_.Received().size();
    ASSERT_TRUE(Send(PageCommand::kGameSetReady));
    ASSERT_TRUE(Send(PageCommand::kFullDownload));
    ASSERT_TRUE(TickUntil("Repair.OnAnswer", RipRequestFunctor::kPollMs));
    ASSERT_TRUE(Send(PageCommand::kRipDownload));
    ASSERT_TRUE(TickUntil("Repair.OnDownloadComplete", RipDownloadFunctor::kDownloadPeriodMs));
    std::string asked;
    std::vector<std::string> received = server_.Received();
    for (size_t i = before; i < received.size(); ++i) asked += received[i];
    for (const char* file : {"data/a.pak", "data/c.pak", "bin/b.dll"}) {
      bool expected = std::find(c.fetched.begin(), c.fetched.end(), file) != c.fetched.end();
      EXPECT_EQ(asked.find(std::string("GET /Game/") + file) != std::string::npos, expected)
          << file << "\n"
          << asked;
    }
    ASSERT_TRUE(Send(PageCommand::kFullDownloaded));
    if (c.lacking) {
      ASSERT_EQ(Page().CountOf("Game.FullInstallationFailed"), 1u);
      EXPECT_EQ(Page().CallsNamed("Game.FullInstallationFailed")[0].args,
                (std::vector<std::string>{"missing", "data/gone.pak"}));
      continue;
    }
    EXPECT_EQ(Page().CountOf("Game.ExitGame"), 1u);
    for (const char* file : {"data/a.pak", "data/c.pak", "bin/b.dll"}) {
      EXPECT_EQ(TempDir::Read(dir_ / ("game/" + std::string(file))),
                TempDir::Read(dir_ / ("www/Game/" + std::string(file))))
          << file;
    }
  }
}

// Command 600 when there is nothing to download: every file belongs to the minimal install, or
// the version file cannot be read. Either way the page hears at once, and the log says why.
TEST_F(FullImageInstallTest, NothingToDownloadIsAnsweredAtOnce) {
  struct Case {
    const char* what;
    std::string versionFile;
    const char* call;
    const char* logged;
    bool answer;
  };
  ImageFile("data/a.pak", 2000);
  const std::vector<TestSupport::VersionFolder> allMinimal = {
      {.name = "data/",
       .entries = {TestSupport::Entry4("a.pak", dir_ / "www/Game/data/a.pak", 3)}}};
  const Case cases[] = {
      {"every file minimal", TestSupport::MakeVersion4("1.0", allMinimal), "Game.ExitGame",
       "the full game is installed already", true},
      {"no readable version file", "damaged", "FullCheck.OnFailGameVersion",
       "the installed version file cannot be read", false},
  };
  Strong<PatchesTree> history = PatchTest::MakeHistory({{L"1.0", {}}});
  dir_.Write("www/patch/PatchesHistory.xdb", PatchTest::Bytes(history.Get()));
  dir_.Write("www/patch/rip.torrent", TorrentOf("www/Game"));
  dir_.Write("www/Launcher/Launcher.exe", "launcher");
  dir_.Write("www/patch/Launcher.torrent", TorrentOf("www/Launcher"));
  dir_.Write("www/patch/game.version", "served version file");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Page().Clear();
    dir_.Write("game/Profiles/game.version", c.versionFile);
    ASSERT_TRUE(Send(PageCommand::kGameSetReady));
    ASSERT_TRUE(Send(PageCommand::kFullDownload));
    ASSERT_TRUE(TickUntil("Repair.OnAnswer", RipRequestFunctor::kPollMs));

    testing::internal::CaptureStdout();
    EXPECT_EQ(Send(PageCommand::kRipDownload), c.answer);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Page().CountOf(c.call), 1u);
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_EQ(Page().CountOf("Repair.OnDownloadStart"), 0u);
    EXPECT_FALSE(fs::exists(dir_ / "game/Patches/Full")) << "nothing was downloaded";
  }
}

// "Install the full game" on a game of some gigabytes: the game's files are copied into the
// download on a thread of their own, so the window goes on (its timer ticks, the page sees
// the bytes copied), and the torrent is added only once the copies are done.
TEST_F(FullImageInstallTest, TheGamesFilesAreCopiedBesideTheWindowWhichGoesOn) {
  // Larger than a piece of a copy, so that the first piece leaves each copy half made.
  ImageFile("data/a.pak", (5 << 20) / 2);
  ImageFile("bin/b.dll", (3 << 20) / 2 + 7);
  const uint64_t total = (5 << 20) / 2 + (3 << 20) / 2 + 7;
  ResetHold();
  SetLocalCopyWatch(&HoldFirstPiece);
  CompleteGameRequested({"data/a.pak", "bin/b.dll"});
  Page().Clear();
  const size_t before = server_.Received().size();

  ASSERT_TRUE(Send(PageCommand::kRipDownload)) << "600 answers while the copies run";
  EXPECT_EQ(Page().CountOf("Repair.OnDownloadStart"), 1u);
  EXPECT_EQ(Page().CountOf("Downloader.OnChecking"), 1u);
  ASSERT_TRUE(
      TestSupport::WaitUntil([] { return Hold().holding.load(); }, std::chrono::seconds(60)));
  EXPECT_NE(Hold().thread, std::this_thread::get_id());
  for (int tick = 0; tick < 4; ++tick) Advance(RipDownloadFunctor::kCopyPeriodMs);
  std::vector<FlowTest::PageCall> progress = Page().CallsNamed("Downloader.OnProgress");
  ASSERT_EQ(progress.size(), 1u) << "told once while nothing moves";
  const uint64_t copied = std::stoull(progress[0].args[1]);
  EXPECT_GT(copied, 0u);
  EXPECT_LT(copied, total);
  EXPECT_EQ(progress[0].args[2], std::to_string(total)) << "of the whole download";
  EXPECT_EQ(progress[0].args[0], std::to_string(copied * 100 / total));
  EXPECT_EQ(TorrentsLog().find("Starting downloading torrent"), std::string::npos)
      << "no torrent before the copies are done";
  EXPECT_EQ(Page().CountOf("Repair.OnDownloadComplete"), 0u);
  EXPECT_TRUE(Page().AllOnUiThread());

  Hold().released = true;
  ASSERT_TRUE(TickUntil("Repair.OnDownloadComplete", RipDownloadFunctor::kCopyPeriodMs));
  EXPECT_EQ(Page().CountOf("Repair.OnError"), 0u);
  EXPECT_NE(TorrentsLog().find("Starting downloading torrent"), std::string::npos);
  progress = Page().CallsNamed("Downloader.OnProgress");
  EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [&](const FlowTest::PageCall& call) {
    return call.args[1] == std::to_string(total) && call.args[0] == "100";
  })) << "every byte copied";
  std::string asked;
  std::vector<std::string> received = server_.Received();
  for (size_t i = before; i < received.size(); ++i) asked += received[i];
  EXPECT_EQ(asked.find("GET /Game/"), std::string::npos) << asked;

  ASSERT_TRUE(Send(PageCommand::kFullDownloaded));
  EXPECT_EQ(Page().CountOf("Game.ExitGame"), 1u);
  for (const char* file : {"data/a.pak", "bin/b.dll"}) {
    EXPECT_EQ(TempDir::Read(dir_ / ("game/" + std::string(file))),
              TempDir::Read(dir_ / ("www/Game/" + std::string(file))))
        << file;
  }
}

// The player cancels, or the window closes, while a copy is half made: the copies stop at
// once, their thread has ended when the step is gone, and nothing half made is left where
// libtorrent would take it for a file of the download.
TEST_F(FullImageInstallTest, ReleasingTheStepStopsTheCopiesAndLeavesNoHalfCopy) {
  ImageFile("data/a.pak", (5 << 20) / 2);
  ImageFile("bin/b.dll", (3 << 20) / 2 + 7);
  struct Case {
    const char* what;
    std::function<void()> release;
  } cases[] = {
      {"the player cancels", [this] { Send(PageCommand::kAppBreak); }},
      {"the window closes", [this] { window_.Command(PageCommand::kPageExit); }},
  };
  SetLocalCopyWatch(&HoldFirstPiece);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetHold();
    Page().Clear();
    if (!window_.Root()) root_ = window_.CreateRoot();
    fs::remove_all(dir_ / "game");
    dir_.Write("game/Personal/.keep", "");
    dir_.Write("game/Patches/.keep", "");
    CompleteGameRequested({"data/a.pak", "bin/b.dll"});
    ASSERT_TRUE(Send(PageCommand::kRipDownload));
    ASSERT_TRUE(
        TestSupport::WaitUntil([] { return Hold().holding.load(); }, std::chrono::seconds(60)));
    const std::vector<std::string> halfMade = FilesBelow(dir_ / "game/Patches/Full");
    ASSERT_TRUE(std::any_of(halfMade.begin(), halfMade.end(), [](const std::string& file) {
      return fs::path(file).filename().string().rfind(".repair", 0) == 0;
    })) << "a copy is under way";

    c.release();
    EXPECT_TRUE(Hold().returned) << "the copying thread has ended with the step";
    EXPECT_TRUE(Hold().sawStop);
    EXPECT_EQ(Hold().pieces.load(), 1) << "no piece after the stop";
    for (const std::string& file : FilesBelow(dir_ / "game/Patches/Full")) {
      EXPECT_NE(fs::path(file).filename().string().rfind(".repair", 0), 0u) << file;
      // What is there is whole: a copy that was done before the stop, or nothing.
      if (file.rfind("Game/", 0) == 0) {
        EXPECT_EQ(TempDir::Read(dir_ / ("game/Patches/Full/" + file)),
                  TempDir::Read(dir_ / ("www/" + file)))
            << file;
      }
    }
    EXPECT_FALSE(fs::exists(dir_ / "game/Patches/Full/Game/data/a.pak") &&
                 fs::exists(dir_ / "game/Patches/Full/Game/bin/b.dll"))
        << "the copy under way was not finished";
    const size_t calls = Page().Calls().size();
    Advance(10 * RipDownloadFunctor::kCopyPeriodMs);
    EXPECT_EQ(Page().Calls().size(), calls) << "nothing of the step ticks on";
  }
}

// A process at its thread limit: the copies cannot start, and the page hears at once that the
// download failed, as from every step whose thread cannot start; nothing is copied in the
// window's thread instead.
TEST_F(FullImageInstallTest, WithoutAThreadForTheCopiesThePageHearsAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ImageFile("data/a.pak", 20000);
  CompleteGameRequested({"data/a.pak"});
  Page().Clear();
  EXPECT_EXIT(
      {
        // The copies' thread is the only one refused: the step's session is a fake one.
        CurrentFake() = new FakeSession;
        TorrentsBased::SetSessionFactory(&MakeFake);
        if (!TestSupport::DenyNewThreads()) std::_Exit(2);
        const bool started = Send(PageCommand::kRipDownload);
        const bool told = !started && Page().CountOf("Repair.OnError") == 1 &&
                          Page().CountOf("Downloader.OnChecking") == 0;
        const bool copied = fs::exists(dir_ / "game/Patches/Full/Game/data/a.pak");
        std::_Exit(told && !copied ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
