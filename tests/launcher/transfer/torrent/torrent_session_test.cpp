#include "launcher/transfer/torrent/torrent_session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <libtorrent/bencode.hpp>
#include <libtorrent/entry.hpp>
#include <libtorrent/write_resume_data.hpp>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "basic/clock.h"
#include "basic/log_stream.h"
#include "launcher/transfer/torrent/torrent.h"
#include "launcher/transfer/torrent/torrent_fixture.h"
#include "launcher/transfer/torrent/torrent_lt.h"
#include "platform/timer_service.h"
#include "support/wait_until.h"
#include "support/warnings.h"

namespace {

using TorrentTest::ReadAll;
using TorrentTest::Recorder;
using TorrentTest::TorrentFixture;
using TorrentTest::Wide;

TEST(WebSeedHostTest, EndsOnlyAtASlashOrBackslash) {
  struct Case {
    const char* url;
    const char* host;
  } cases[] = {
      {"http://mirror.example/ombrel/", "mirror.example"},
      {"http://mirror.example:8080/ombrel/", "mirror.example:8080"},  // the port stays
      {"http://mirror.example\\a/b", "mirror.example"},
      {"c:\\\\share\\x", "share"},
      {"mirror.example/x", "mirror.example"},
      {"http://10.0.0.1", "10.0.0.1"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(WebSeedHost(c.url).c_str(), c.host) << c.url;
  }
}

TEST(TorrentSessionSettingsTest, SetWebSeedsKeepsNonEmptyPiecesInOrder) {
  TorrentSessionSettings settings;
  settings.SetWebSeeds(L";;http://a/;;http://b/\u00e9;");
  ASSERT_EQ(settings.webSeeds.size(), 2u);
  EXPECT_STREQ(settings.webSeeds[0].c_str(), "http://a/");
  EXPECT_STREQ(settings.webSeeds[1].c_str(), "http://b/\xc3\xa9");
  settings.SetWebSeeds(L"");
  EXPECT_EQ(settings.webSeeds.size(), 2u);
}

TEST(TorrentSettingsTest, LocalDiscoveryGoesWithUpnpAndNatPmp) {
  struct Case {
    bool discovery;
    bool localDiscovery;
    bool local;  // local service discovery, UPnP, NAT-PMP
    bool dht;
  } cases[] = {
      {true, true, true, true},
      {true, false, false, true},
      {false, true, false, false},
      {false, false, false, false},
  };
  for (const Case& c : cases) {
    TorrentSessionSettings settings;
    settings.discovery = c.discovery;
    settings.localDiscovery = c.localDiscovery;
    lt::settings_pack pack = MakeSettings(settings);
    SCOPED_TRACE(testing::Message() << c.discovery << c.localDiscovery);
    EXPECT_EQ(pack.get_bool(lt::settings_pack::enable_lsd), c.local);
    EXPECT_EQ(pack.get_bool(lt::settings_pack::enable_upnp), c.local);
    EXPECT_EQ(pack.get_bool(lt::settings_pack::enable_natpmp), c.local);
    EXPECT_EQ(pack.get_bool(lt::settings_pack::enable_dht), c.dht);
  }
}

TEST(TorrentIpFilterTest, BlocksOurOwnAddressesButNeverAWebSeed) {
  nstl::vector<nstl::string> seeds;
  seeds.push_back("http://10.0.0.7:8080/files/");
  seeds.push_back("http://[fd00::7]/files/");
  seeds.push_back("http://[fd00::9]:8080/files/");
  seeds.push_back("http://mirror.example/");  // a name: not looked up, no rule
  std::vector<lt::address> own = {lt::make_address("10.0.0.7"), lt::make_address("10.0.0.8"),
                                  lt::make_address("fd00::7"), lt::make_address("fd00::8"),
                                  lt::make_address("fd00::9")};
  lt::ip_filter filter = MakeIpFilter(seeds, own);
  struct Case {
    const char* address;
    bool blocked;
  } cases[] = {
      {"10.0.0.8", true},  {"fd00::8", true},   // our own
      {"10.0.0.7", false}, {"fd00::7", false},  // our own, but a web seed lives there
      {"fd00::9", false},  {"10.0.0.9", false}, {"127.0.0.1", false},  // anyone else
  };
  for (const Case& c : cases) {
    EXPECT_EQ((filter.access(lt::make_address(c.address)) & lt::ip_filter::blocked) != 0, c.blocked)
        << c.address;
  }
}

TEST_F(TorrentFixture, CreateNeedsAnExistingFolder) {
  TestSupport::WarningCapture capture;
  EXPECT_FALSE(TorrentSession::Create(LocalSettings(), Wide(root_ + "/missing"), 0));
  std::string file = root_ + "/plain";
  MakeFile("../plain", 1);
  EXPECT_FALSE(TorrentSession::Create(LocalSettings(), Wide(file), 0));
  std::string warnings = capture.Finish();
  for (const std::string& path : {root_ + "/missing", file}) {
    EXPECT_NE(warnings.find("cannot start a torrent session: " + path + " is not a folder\n"),
              std::string::npos)
        << warnings;
  }
}

TEST_F(TorrentFixture, DownloadsFromTheWebSeedAndReportsOnTheDrainingThread) {
  MakeFile("game/data.bin", 70000);
  MakeFile("game/sub/readme.txt", 1000);
  MakeFile("game/z.bin", 40000);
  std::string torrentFile = WriteTorrent("game.torrent", MakeTorrentBytes("game"));
  Strong<ITorrentSession> session = MakeSession();
  ASSERT_TRUE(session);
  Strong<ITorrent> torrent = session->AddTorrent(Wide("elsewhere/game.torrent"));
  ASSERT_TRUE(torrent);
  EXPECT_EQ(torrent->GetTorrentPath(), Wide(torrentFile));
  EXPECT_EQ(torrent->GetWantedSize(), 111000u);  // the pad files of the hybrid torrent excluded

  Strong<Recorder> recorder(new Recorder);
  recorder->Watch(torrent.Get());
  torrent->Pause(false);
  ASSERT_TRUE(DrainUntil(session.Get(), [&] { return recorder->finished > 0; }));

  TorrentProgress progress;
  ASSERT_TRUE(torrent->GetProgress(&progress));
  EXPECT_EQ(progress.percent, 100u);
  EXPECT_EQ(progress.downloaded, 111000u);
  EXPECT_TRUE(recorder->Saw(kTorrentDownloading));
  ASSERT_FALSE(recorder->threads.empty());
  for (std::thread::id id : recorder->threads) EXPECT_EQ(id, std::this_thread::get_id());
  // libtorrent's own "finished" only means every piece passed its hash; the session tells the
  // owner once the pieces are written, and the files stay whole through the orderly stop.
  for (const char* name : {"game/data.bin", "game/sub/readme.txt", "game/z.bin"}) {
    EXPECT_EQ(ReadAll(base_ + "/" + name), ReadAll(seed_ + "/" + name)) << name;
  }
  ASSERT_TRUE(Stop(session.Get()));
  for (const char* name : {"game/data.bin", "game/sub/readme.txt", "game/z.bin"}) {
    EXPECT_EQ(ReadAll(base_ + "/" + name), ReadAll(seed_ + "/" + name)) << name;
  }
}

// The owner never polls: libtorrent's wake-up reaches it through the timer service's posted
// tasks, which the test runs as the main loop would.
TEST_F(TorrentFixture, AlertsWakeTheOwnerOnItsOwnThread) {
  Platform::ManualTimerService service;
  Platform::ITimerService* previous = Platform::SetCurrentTimerService(&service);
  MakeFile("woken/data.bin", 50000);
  MakeFile("woken/more.bin", 3000);
  WriteTorrent("woken.torrent", MakeTorrentBytes("woken"));
  {
    Strong<ITorrentSession> session = MakeSession();
    ASSERT_TRUE(session);
    struct Drainer : RefCounter {
      ITorrentSession* session;
      std::vector<std::thread::id> threads;
      bool OnReady() {
        threads.push_back(std::this_thread::get_id());
        session->DispatchAlerts();
        return true;
      }
    };
    Strong<Drainer> drainer(new Drainer);
    drainer->session = session.Get();
    session->AlertsReadyEvent.Connect<&Drainer::OnReady>(drainer.Get());
    Strong<ITorrent> torrent = session->AddTorrent(L"woken.torrent");
    ASSERT_TRUE(torrent);
    Strong<Recorder> recorder(new Recorder);
    recorder->Watch(torrent.Get());
    torrent->Pause(false);
    auto wakeUntil = [&](const std::function<bool()>& done) {
      return TestSupport::WaitUntil(
          done, std::chrono::seconds(30),
          [&] {
            if (service.WaitForPosted(std::chrono::milliseconds(100))) service.RunPosted();
          },
          std::chrono::milliseconds(0));
    };
    ASSERT_TRUE(wakeUntil([&] { return recorder->finished > 0; }));
    session->StopAll();
    ASSERT_TRUE(wakeUntil([&] { return session->IsAllRemoved(); }));
    EXPECT_EQ(ReadAll(base_ + "/woken/data.bin"), ReadAll(seed_ + "/woken/data.bin"));
    ASSERT_FALSE(drainer->threads.empty());
    for (std::thread::id id : drainer->threads) EXPECT_EQ(id, std::this_thread::get_id());
    for (std::thread::id id : recorder->threads) EXPECT_EQ(id, std::this_thread::get_id());
  }
  // A wake-up posted after the session went finds nobody to wake.
  service.RunPosted();
  Platform::SetCurrentTimerService(previous);
}

TEST_F(TorrentFixture, AddingTheSameTorrentTwiceOrWithoutItsFilesFails) {
  MakeFile("one.bin", 5000);
  WriteTorrent("one.torrent", MakeTorrentBytes("one.bin"));
  Strong<ITorrentSession> session = MakeSession();
  ASSERT_TRUE(session);
  // The two-argument form needs every file already under the save path.
  EXPECT_FALSE(session->AddTorrent(L"one.torrent", Wide(base_)));
  EXPECT_FALSE(session->AddTorrent(L"missing.torrent"));
  EXPECT_FALSE(session->AddTorrent(L".."));
  ASSERT_TRUE(session->AddTorrent(L"one.torrent", Wide(seed_)));
  EXPECT_FALSE(session->AddTorrent(L"one.torrent"));
  EXPECT_TRUE(Stop(session.Get()));
}

std::atomic<int64_t> g_now{0};
int64_t TestNow() { return g_now.load(); }

class TorrentStatisticsTest : public TorrentFixture {
 protected:
  void SetUp() override {
    TorrentFixture::SetUp();
    g_now = 1000000;
    previous_ = Clock::SetTestSource(&TestNow);
  }
  void TearDown() override {
    Clock::SetTestSource(previous_);
    TorrentFixture::TearDown();
  }
  Clock::Source previous_ = nullptr;
};

TEST_F(TorrentStatisticsTest, RefreshesAtMostOncePerSecondAndTellsFreshness) {
  MakeFile("blob.bin", 50000);
  WriteTorrent("blob.torrent", MakeTorrentBytes("blob.bin"));
  Strong<ITorrentSession> session = MakeSession();
  ASSERT_TRUE(session);
  TorrentStatistics statistics;
  EXPECT_TRUE(session->GetStatistics(&statistics));  // fresh from construction
  g_now += 2001;
  EXPECT_FALSE(session->GetStatistics(&statistics));

  Strong<ITorrent> torrent = session->AddTorrent(L"blob.torrent");
  ASSERT_TRUE(torrent);
  session->DispatchAlerts();  // refreshes: nothing received yet
  EXPECT_TRUE(session->GetStatistics(&statistics));
  EXPECT_EQ(statistics.downloaded, 0u);

  Strong<Recorder> recorder(new Recorder);
  recorder->Watch(torrent.Get());
  torrent->Pause(false);
  g_now += 999;  // the clock stands still while the download runs: no refresh
  ASSERT_TRUE(DrainUntil(session.Get(), [&] { return recorder->finished > 0; }));
  ASSERT_TRUE(session->GetStatistics(&statistics));
  EXPECT_EQ(statistics.downloaded, 0u);

  g_now += 1;
  session->DispatchAlerts();
  ASSERT_TRUE(session->GetStatistics(&statistics));
  EXPECT_GE(statistics.downloaded, 50000u);  // received bytes, protocol included
  EXPECT_EQ(statistics.percent, 0u);
  EXPECT_TRUE(Stop(session.Get()));
}

TEST_F(TorrentFixture, ATorrentAddedWithItsWantedFilesFetchesNothingElse) {
  MakeFile("game/a.bin", 20000);
  MakeFile("game/big.bin", 1 << 20);
  MakeFile("game/c.bin", 5000);
  WriteTorrent("game.torrent", MakeTorrentBytes("game"));
  Strong<ITorrentSession> session = MakeSession();
  ASSERT_TRUE(session);
  nstl::vector<nstl::string> wanted;
  wanted.push_back("a.bin");       // without the top folder
  wanted.push_back("GAME/C.BIN");  // in other letter case
  uint64_t wantedSize = 0;
  Strong<ITorrent> torrent = session->AddTorrent(L"game.torrent", wanted, &wantedSize);
  ASSERT_TRUE(torrent);
  EXPECT_EQ(wantedSize, 25000u);
  EXPECT_EQ(torrent->GetWantedSize(), 25000u);
  nstl::wstring name;
  torrent->GetName(&name);
  EXPECT_EQ(name, L"game/");
  // In force from the add on, before the queue may start the torrent.
  std::vector<lt::download_priority_t> priorities =
      static_cast<Torrent*>(torrent.Get())->Handle().get_file_priorities();
  const lt::file_storage& files =
      static_cast<Torrent*>(torrent.Get())->Handle().torrent_file()->files();
  for (lt::file_index_t i : files.file_range()) {
    if (files.pad_file_at(i)) continue;
    std::string path = files.file_path(i);
    ASSERT_LT(static_cast<size_t>(static_cast<int>(i)), priorities.size());
    EXPECT_EQ(priorities[static_cast<size_t>(static_cast<int>(i))] > lt::dont_download,
              path != "game/big.bin")
        << path;
  }

  Strong<Recorder> recorder(new Recorder);
  recorder->Watch(torrent.Get());
  torrent->Pause(false);
  ASSERT_TRUE(DrainUntil(session.Get(), [&] { return recorder->finished > 0; }));
  ASSERT_TRUE(Stop(session.Get()));
  EXPECT_EQ(ReadAll(base_ + "/game/a.bin"), ReadAll(seed_ + "/game/a.bin"));
  EXPECT_EQ(ReadAll(base_ + "/game/c.bin"), ReadAll(seed_ + "/game/c.bin"));
  EXPECT_FALSE(std::filesystem::exists(base_ + "/game/big.bin"));
  for (const std::string& requests : server_.Received()) {
    EXPECT_EQ(requests.find("big.bin"), std::string::npos) << requests;
  }

  // A torrent without files cannot want any; an empty list wants them all.
  EXPECT_FALSE(session->AddTorrent(L"missing.torrent", wanted, &wantedSize));
  EXPECT_EQ(wantedSize, 0u);
}

TEST_F(TorrentFixture, AnEmptyWantedListWantsEveryFile) {
  MakeFile("pack/a.bin", 3000);
  MakeFile("pack/b.bin", 4000);
  WriteTorrent("pack.torrent", MakeTorrentBytes("pack"));
  Strong<ITorrentSession> session = MakeSession();
  ASSERT_TRUE(session);
  uint64_t wantedSize = 0;
  Strong<ITorrent> torrent = session->AddTorrent(L"pack.torrent", {}, &wantedSize);
  ASSERT_TRUE(torrent);
  EXPECT_EQ(wantedSize, 7000u);
  nstl::vector<nstl::string> list;
  ASSERT_TRUE(torrent->GetWantedFiles(&list));
  EXPECT_EQ(list.size(), 2u);
}

// The hidden files libtorrent keeps beside a download: its part files.
std::vector<std::string> PartFiles(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name.size() > 6 && name.compare(name.size() - 6, 6, ".parts") == 0) names.push_back(name);
  }
  return names;
}

// The torrent's peers and the session's count of sources, checked at every drain: our own
// listen endpoint is never among them.
TEST_F(TorrentStatisticsTest, OnlyWorkingSourcesCountAndAFailingWebSeedIsLogged) {
  MakeFile("gone/data.bin", 40000);
  WriteTorrent("gone.torrent", MakeTorrentBytes("gone"));
  std::filesystem::remove_all(seed_ + "/gone");  // the web seed answers 404
  Strong<ITorrentSession> session = MakeSession();
  ASSERT_TRUE(session);
  auto* real = static_cast<TorrentSession*>(session.Get());
  uint16_t port = real->ListenPort();
  ASSERT_NE(port, 0);
  std::wstring own = L"127.0.0.1 : " + std::to_wstring(port);
  Strong<ITorrent> torrent = session->AddTorrent(L"gone.torrent");
  ASSERT_TRUE(torrent);
  std::vector<std::wstring> events;
  struct Events : RefCounter {
    std::vector<std::wstring>* seen;
    bool On(TorrentPeerArg arg) {
      seen->push_back(FromArg(arg).address.c_str());
      return true;
    }
  };
  Strong<Events> watcher(new Events);
  watcher->seen = &events;
  torrent->PeerConnectedEvent.Connect<&Events::On>(watcher.Get());
  torrent->PeerDisconnectedEvent.Connect<&Events::On>(watcher.Get());
  torrent->Pause(false);
  // As local service discovery would hand it over: our own endpoint as a peer.
  const lt::torrent_handle& handle = static_cast<Torrent*>(torrent.Get())->Handle();
  handle.connect_peer(lt::tcp::endpoint(lt::make_address("127.0.0.1"), port));

  std::string logPath = root_ + "/Personal/Logs/torrents.log";
  bool sawOwn = false;
  bool called = false;
  ASSERT_TRUE(DrainUntil(session.Get(), [&] {
    g_now += 1000;  // every round refreshes the snapshot
    nstl::vector<TorrentPeerInfo> peers;
    session->GetPeersInfo(&peers);
    for (const TorrentPeerInfo& peer : peers) sawOwn |= std::wstring(peer.address.c_str()) == own;
    // Our endpoint is the only peer in the list: while libtorrent calls it, or once it has
    // given it up, it is no candidate. Which side of the call sees the self-connection first
    // decides whether it is given up at once or called again a second later, up to its
    // failure count; one call is what the test needs, so it does not wait for the give-up.
    lt::torrent_status status = handle.status({});
    std::vector<lt::peer_info> raw;
    handle.get_peer_info(raw);
    bool ownConnected = false;
    for (const lt::peer_info& peer : raw) ownConnected |= peer.ip.port() == port;
    called |= ownConnected || (status.list_peers >= 1 && status.connect_candidates == 0);
    return ReadAll(logPath).find("failing: HTTP 404") != std::string::npos && called &&
           !ownConnected;
  }));
  EXPECT_FALSE(sawOwn);
  for (const std::wstring& address : events) EXPECT_NE(address, own);
  // A refresh with the web seed failing and no one else: no source at all.
  g_now += 1000;
  session->DispatchAlerts();
  TorrentStatistics statistics;
  ASSERT_TRUE(session->GetStatistics(&statistics));
  EXPECT_EQ(statistics.peers, 0u);
  nstl::vector<TorrentPeerInfo> peers;
  EXPECT_FALSE(session->GetPeersInfo(&peers));
  std::string log = ReadAll(logPath);
  std::string line = ": Web seed http://127.0.0.1:" + std::to_string(server_.Port()) +
                     "/gone/data.bin failing: HTTP 404 Not Found\n";
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_TRUE(Stop(session.Get()));
}

// A web seed of a torrent with several files answers for one file at a time; the log gives
// the addresses of the files the failed request can have been for: those of which nothing has
// come. A file that came, but shares its last piece (and block) with the missing one, is not
// whole by piece, yet every byte of it is there: it is not named.
TEST_F(TorrentFixture, AFailingWebSeedIsLoggedWithTheWholeAddressOfItsFile) {
  MakeFile("pack/a.bin", 40000);
  MakeFile("pack/b c.bin", 30000);
  // Without pad files, as the publisher makes them: a.bin's last piece holds the start of the
  // other file.
  WriteTorrent("pack.torrent", MakeTorrentBytes("pack", lt::create_torrent::v1_only));
  std::filesystem::copy(seed_ + "/pack", root_ + "/pack");
  const std::string base = "http://127.0.0.1:" + std::to_string(server_.Port()) + "/";
  struct Case {
    const char* what;
    std::vector<std::string> wanted;
    std::vector<std::string> missing;  // from the mirror
    std::vector<std::string> have;     // the player's already
    std::string line;
  };
  const Case cases[] = {
      {"one file wanted",
       {"pack/b c.bin"},
       {"a.bin", "b c.bin"},
       {},
       "Web seed " + base + "pack/b%20c.bin failing: HTTP 404 Not Found"},
      {"every file wanted",
       {},
       {"a.bin", "b c.bin"},
       {},
       "Web seed " + base + " failing: HTTP 404 Not Found for one of " + base + "pack/a.bin, " +
           base + "pack/b%20c.bin"},
      {"the other file come",
       {},
       {"b c.bin"},
       {"a.bin"},
       "Web seed " + base + "pack/b%20c.bin failing: HTTP 404 Not Found"},
  };
  const std::string logPath = root_ + "/Personal/Logs/torrents.log";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = ReadAll(logPath).size();  // the log stays open: it only grows
    std::filesystem::remove(base_ + "/pack.torrent.fastresume");  // it keeps the selection
    std::filesystem::remove_all(base_ + "/pack");
    std::filesystem::remove_all(seed_ + "/pack");
    std::filesystem::copy(root_ + "/pack", seed_ + "/pack");
    for (const std::string& name : c.missing) std::filesystem::remove(seed_ + "/pack/" + name);
    std::filesystem::create_directories(base_ + "/pack");
    for (const std::string& name : c.have) {
      std::filesystem::copy_file(root_ + "/pack/" + name, base_ + "/pack/" + name);
    }
    Strong<ITorrentSession> session = MakeSession();
    ASSERT_TRUE(session);
    nstl::vector<nstl::string> wanted;
    for (const std::string& path : c.wanted) wanted.push_back(path.c_str());
    uint64_t wantedBytes = 0;
    Strong<ITorrent> torrent = session->AddTorrent(L"pack.torrent", wanted, &wantedBytes);
    ASSERT_TRUE(torrent);
    TestSupport::WarningCapture capture;
    torrent->Pause(false);
    bool logged = DrainUntil(session.Get(), [&] {
      return ReadAll(logPath).find("Web seed", before) != std::string::npos;
    });
    std::string warnings = capture.Finish();
    ASSERT_TRUE(logged);
    std::string log = ReadAll(logPath).substr(before);
    EXPECT_NE(log.find(": " + c.line + "\n"), std::string::npos) << log;
    EXPECT_NE(warnings.find("\t" + c.line + "\n"), std::string::npos) << warnings;
    EXPECT_TRUE(Stop(session.Get()));
  }
}

// libtorrent never asks a web seed again for a file it once answered 404: a mirror that has the
// file back is used only once the torrent asks its web seeds again.
TEST_F(TorrentFixture, AWebSeedAskedAgainServesAFileThatCameBack) {
  MakeFile("pack/a.bin", 40000);
  MakeFile("pack/b.bin", 30000);
  WriteTorrent("pack.torrent", MakeTorrentBytes("pack", lt::create_torrent::v1_only));
  std::filesystem::rename(seed_ + "/pack/b.bin", root_ + "/b.bin");
  Strong<ITorrentSession> session = MakeSession();
  ASSERT_TRUE(session);
  Strong<ITorrent> torrent = session->AddTorrent(L"pack.torrent");
  ASSERT_TRUE(torrent);
  Strong<Recorder> recorder(new Recorder);
  recorder->Watch(torrent.Get());
  torrent->Pause(false);
  const std::string logPath = root_ + "/Personal/Logs/torrents.log";
  ASSERT_TRUE(DrainUntil(session.Get(), [&] {
    return ReadAll(logPath).find("failing: HTTP 404") != std::string::npos;
  }));
  // The mirror has the file again.
  std::filesystem::rename(root_ + "/b.bin", seed_ + "/pack/b.bin");
  torrent->RetryWebSeeds();
  ASSERT_TRUE(DrainUntil(session.Get(), [&] { return recorder->finished > 0; }));
  EXPECT_EQ(ReadAll(base_ + "/pack/b.bin"), ReadAll(seed_ + "/pack/b.bin"));
  EXPECT_FALSE(torrent->IsDataMismatched());
  EXPECT_TRUE(Stop(session.Get()));
}

// A torrent made before its files were published again: the mirror's bytes fail the hash check,
// and the torrent says so, whether libtorrent keeps the web seed or bans it. A file that came
// back shorter fails no hash: the mirror's answer covers less than was asked for.
TEST_F(TorrentFixture, DataThatNoLongerMatchesTheTorrentIsTold) {
  struct Case {
    const char* what;
    std::vector<std::string> changed;
    size_t shorter = 0;  // bytes the changed files lost
  };
  const Case cases[] = {
      {"one file of several published again", {"pack/b.bin"}},
      {"every file published again", {"pack/a.bin", "pack/b.bin"}},
      {"the last file published again, one byte shorter", {"pack/b.bin"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(seed_ + "/pack");
    std::filesystem::remove_all(base_);
    std::filesystem::create_directories(base_);
    MakeFile("pack/a.bin", 40000);
    MakeFile("pack/b.bin", 40000);
    WriteTorrent("pack.torrent", MakeTorrentBytes("pack", lt::create_torrent::v1_only));
    for (const std::string& name : c.changed) {
      std::string bytes = ReadAll(seed_ + "/" + name);
      for (char& byte : bytes) byte = static_cast<char>(byte ^ 0x5a);
      bytes.resize(bytes.size() - c.shorter);
      std::ofstream(seed_ + "/" + name, std::ios::binary) << bytes;
    }
    Strong<ITorrentSession> session = MakeSession();
    ASSERT_TRUE(session);
    Strong<ITorrent> torrent = session->AddTorrent(L"pack.torrent");
    ASSERT_TRUE(torrent);
    EXPECT_FALSE(torrent->IsDataMismatched());
    torrent->Pause(false);
    EXPECT_TRUE(DrainUntil(session.Get(), [&] { return torrent->IsDataMismatched(); }));
    EXPECT_TRUE(Stop(session.Get()));
  }
}

// A download under way when its files are published again: every piece but the last has come,
// the web seed lacked the last file, and then has it back beside a changed file. Where the
// change falls decides what the mirror answers for the missing piece; in every case the
// download either ends with the bytes of its own torrent or says that the data no longer
// matches it, never standing for good without a word.
TEST_F(TorrentFixture, ADownloadWhoseFilesArePublishedAgainMidwayEndsOrIsTold) {
  constexpr size_t kPiece = 16 * 1024;  // the fixture's piece size
  // a.bin ends 100 bytes into piece 2; b.bin fills piece 3 and ends 50 bytes into piece 4,
  // which c.bin closes.
  constexpr size_t kA = 3 * kPiece - 100;
  constexpr size_t kB = 100 + kPiece + 50;
  constexpr size_t kBInLastPiece = kB - 50;  // b.bin's offset where piece 4 begins
  auto flip = [](std::string* bytes, size_t at) {
    (*bytes)[at] = static_cast<char>((*bytes)[at] ^ 0x5a);
  };
  struct Case {
    const char* what;
    std::function<void(std::string* b, std::string* c)> publish;
    bool told;  // else the download ends with its torrent's bytes
  };
  const Case cases[] = {
      {"b.bin's bytes in the missing piece changed",
       [&](std::string* b, std::string*) { flip(b, kBInLastPiece + 10); }, true},
      {"c.bin, the missing file, changed", [&](std::string*, std::string* c) { flip(c, 0); }, true},
      // The mirror answers a range that stops a byte short of the one asked for.
      {"b.bin one byte shorter", [](std::string* b, std::string*) { b->pop_back(); }, true},
      // The mirror answers 416: the missing piece's part of b.bin is past its end.
      {"b.bin shorter than where the missing piece begins",
       [&](std::string* b, std::string*) { b->resize(kBInLastPiece - 1000); }, true},
      {"b.bin's bytes changed only in pieces that came",
       [&](std::string* b, std::string*) { flip(b, 5000); }, false},
      {"b.bin longer, its bytes the same up to the torrent's size",
       [](std::string* b, std::string*) { b->append(300, 'x'); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(seed_ + "/pack");
    std::filesystem::remove_all(base_);
    std::filesystem::create_directories(base_);
    MakeFile("pack/a.bin", kA);
    MakeFile("pack/b.bin", kB);
    MakeFile("pack/c.bin", 1000);
    WriteTorrent("pack.torrent", MakeTorrentBytes("pack", lt::create_torrent::v1_only));
    const std::string a = ReadAll(seed_ + "/pack/a.bin");
    std::string b = ReadAll(seed_ + "/pack/b.bin");
    std::string cFile = ReadAll(seed_ + "/pack/c.bin");
    const std::string bBefore = b, cBefore = cFile;
    std::filesystem::rename(seed_ + "/pack/c.bin", root_ + "/c.bin");

    Strong<ITorrentSession> session = MakeSession();
    ASSERT_TRUE(session);
    Strong<ITorrent> torrent = session->AddTorrent(L"pack.torrent");
    ASSERT_TRUE(torrent);
    Strong<Recorder> recorder(new Recorder);
    recorder->Watch(torrent.Get());
    torrent->Pause(false);
    ASSERT_TRUE(DrainUntil(session.Get(), [&] {
      TorrentProgress progress;
      return torrent->GetProgress(&progress) && progress.downloaded >= 4 * kPiece;
    }));

    // Published again, through a temporary file and a rename as the publisher writes.
    c.publish(&b, &cFile);
    std::filesystem::remove(root_ + "/c.bin");
    for (const auto& [name, bytes] : {std::pair{"b.bin", &b}, std::pair{"c.bin", &cFile}}) {
      const std::string path = seed_ + "/pack/" + name;
      std::ofstream(path + ".new", std::ios::binary) << *bytes;
      std::filesystem::rename(path + ".new", path);
    }
    // As the stalled download does: the web seed is asked again for the file it lacked.
    ASSERT_TRUE(DrainUntil(session.Get(), [&] { return torrent->RetryWebSeeds(); }));
    if (c.told) {
      EXPECT_TRUE(DrainUntil(session.Get(), [&] { return torrent->IsDataMismatched(); }));
      EXPECT_EQ(recorder->finished, 0);
    } else {
      EXPECT_TRUE(DrainUntil(session.Get(), [&] { return recorder->finished > 0; }));
      EXPECT_FALSE(torrent->IsDataMismatched());
      EXPECT_TRUE(ReadAll(base_ + "/pack/a.bin") == a);
      EXPECT_TRUE(ReadAll(base_ + "/pack/b.bin") == bBefore);
      EXPECT_TRUE(ReadAll(base_ + "/pack/c.bin") == cBefore);
    }
    EXPECT_TRUE(Stop(session.Get()));
  }
}

// Records the file errors a torrent reports.
struct FileErrorRecorder : RefCounter {
  bool On(TorrentFileErrorArg arg) {
    errors.push_back(FromArg(arg));
    return true;
  }
  std::vector<TorrentFileError> errors;
};

TEST_F(TorrentFixture, AFolderInAPayloadFilesPlaceIsAFileErrorWithItsFileAndCause) {
  MakeFile("pack/a.bin", 40000);
  MakeFile("pack/b.bin", 30000);
  WriteTorrent("pack.torrent", MakeTorrentBytes("pack"));
  std::filesystem::create_directories(base_ + "/pack/b.bin/inside");
  Strong<ITorrentSession> session = MakeSession();
  ASSERT_TRUE(session);
  Strong<ITorrent> torrent = session->AddTorrent(L"pack.torrent");
  ASSERT_TRUE(torrent);
  Strong<FileErrorRecorder> recorder(new FileErrorRecorder);
  torrent->FileErrorEvent.Connect<&FileErrorRecorder::On>(recorder.Get());
  TestSupport::WarningCapture capture;
  torrent->Pause(false);
  bool reported = DrainUntil(session.Get(), [&] { return !recorder->errors.empty(); });
  std::string warnings = capture.Finish();
  ASSERT_TRUE(reported);
  const TorrentFileError& error = recorder->errors[0];
  EXPECT_EQ(error.kind, TorrentFileError::kOther);
  EXPECT_EQ(std::wstring(error.file.c_str()), Wide(base_ + "/pack/b.bin").c_str());
  EXPECT_TRUE(error.folderInPlace);
  // What the system says depends on how libtorrent reached the file (read or mapped).
  const std::string line =
      "File error in the torrent pack: cannot " + std::string(error.operation.c_str()) + " " +
      base_ + "/pack/b.bin: " + error.message.c_str() + " (a folder stands where the file goes)";
  std::string log = ReadAll(root_ + "/Personal/Logs/torrents.log");
  EXPECT_NE(log.find(": " + line + "\n"), std::string::npos) << log;
  EXPECT_EQ(log.find(line), log.rfind(line)) << "logged once";
  EXPECT_NE(warnings.find("\t" + line + "\n"), std::string::npos) << warnings;
  EXPECT_TRUE(Stop(session.Get()));
}

// A wanted file longer than its torrent says, reached through a link that leaves the download
// folder: it is not cut, and the download does not finish with the old bytes in it.
TEST_F(TorrentFixture, ALongerWantedFileBehindALinkIsAFileErrorNotAFinish) {
  SetLogBaseFolder(nstl::string(root_.c_str()));
  MakeFile("pack/a.bin", 40000);
  MakeFile("pack/b.bin", 1000);
  WriteTorrent("pack.torrent", MakeTorrentBytes("pack"));
  const std::string elsewhere = root_ + "/elsewhere";
  std::filesystem::create_directories(elsewhere);
  std::ofstream(elsewhere + "/a.bin", std::ios::binary) << std::string(70000, 'o');
  std::filesystem::create_directory_symlink(elsewhere, base_ + "/pack");
  Strong<ITorrentSession> session = MakeSession();
  ASSERT_TRUE(session);
  Strong<ITorrent> torrent = session->AddTorrent(L"pack.torrent");
  ASSERT_TRUE(torrent);
  Strong<Recorder> finishes(new Recorder);
  finishes->Watch(torrent.Get());
  Strong<FileErrorRecorder> recorder(new FileErrorRecorder);
  torrent->FileErrorEvent.Connect<&FileErrorRecorder::On>(recorder.Get());
  torrent->Pause(false);
  ASSERT_TRUE(DrainUntil(session.Get(), [&] { return !recorder->errors.empty(); }));
  EXPECT_EQ(finishes->finished, 0);
  EXPECT_EQ(std::filesystem::file_size(elsewhere + "/a.bin"), 70000u);
  const TorrentFileError& error = recorder->errors[0];
  EXPECT_EQ(std::wstring(error.file.c_str()), Wide(base_ + "/pack/a.bin").c_str());
  const std::string line = ": File error in the torrent pack: cannot set the size of " + base_ +
                           "/pack/a.bin: a symbolic link on its way may lead out of the "
                           "download folder\n";
  const std::string log = ReadAll(root_ + "/Personal/Logs/torrents.log");
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_TRUE(Stop(session.Get()));
  SetLogBaseFolder(nstl::string());
}

// A failure that the session catches is written to torrents.log with its cause, never
// dropped: here libtorrent refuses to save resume data that has not changed.
TEST_F(TorrentFixture, AResumeDataSaveThatFailsIsLoggedWithItsCause) {
  MakeFile("kept/a.bin", 40000);
  WriteTorrent("kept.torrent", MakeTorrentBytes("kept"));
  const std::string resume = base_ + "/kept.torrent.fastresume";
  const std::string logPath = root_ + "/Personal/Logs/torrents.log";
  {
    Strong<ITorrentSession> session = MakeSession();
    ASSERT_TRUE(session);
    Strong<ITorrent> torrent = session->AddTorrent(L"kept.torrent");
    ASSERT_TRUE(torrent);
    const lt::torrent_handle& handle = static_cast<Torrent*>(torrent.Get())->Handle();
    handle.save_resume_data({});
    ASSERT_TRUE(DrainUntil(session.Get(), [&] { return std::filesystem::exists(resume); }));
    // Nothing changed since: asked only if modified, libtorrent answers with a failure.
    handle.save_resume_data(lt::torrent_handle::only_if_modified);
    const std::regex line(
        ": cannot save the resume data of the torrent [^\n]*/kept\\.torrent: .+\n");
    EXPECT_TRUE(DrainUntil(session.Get(), [&] {
      return std::regex_search(ReadAll(logPath), line);
    })) << ReadAll(logPath);
    EXPECT_TRUE(Stop(session.Get()));
  }
}

TEST_F(TorrentFixture, StopKeepsResumeDataOnlyForAnUnfinishedDownload) {
  MakeFile("pack/a.bin", 60000);
  MakeFile("pack/b.bin", 30000);
  WriteTorrent("pack.torrent", MakeTorrentBytes("pack"));
  std::string resume = base_ + "/pack.torrent.fastresume";
  {
    Strong<ITorrentSession> session = MakeSession();
    ASSERT_TRUE(session);
    Strong<ITorrent> torrent = session->AddTorrent(L"pack.torrent");
    ASSERT_TRUE(torrent);
    // Stopped before it ran: the resume data says that nothing is there yet.
    ASSERT_TRUE(Stop(session.Get()));
    EXPECT_FALSE(session->AddTorrent(L"pack.torrent"));  // a stopping session takes no more
  }
  ASSERT_TRUE(std::filesystem::is_regular_file(resume));

  // Run once with the resume file and once without: only the second checks the files.
  for (bool withResume : {true, false}) {
    if (!withResume) std::filesystem::remove(resume);
    // Whether libtorrent shows "downloading" for a moment before it learns every piece is
    // there depends on timing, with resume data or without; only the check tells them apart.
    EXPECT_EQ(SeedsAfterACheck("pack.torrent"), !withResume) << withResume;
    // Finished now: nothing is left to resume.
    EXPECT_FALSE(std::filesystem::exists(resume)) << withResume;
  }
}

TEST_F(TorrentFixture, AStopBeforeTheFirstCheckKeepsTheResumeData) {
  MakeFile("pack/a.bin", 60000);
  MakeFile("pack/b.bin", 30000);
  std::string bytes = MakeTorrentBytes("pack");
  WriteTorrent("pack.torrent", bytes);
  std::filesystem::copy(seed_ + "/pack", base_ + "/pack");
  // Resume data of a download that is all there, as an earlier run left it.
  lt::torrent_info info(bytes, lt::from_span);
  lt::add_torrent_params saved;
  saved.info_hashes = info.info_hashes();
  saved.have_pieces.resize(info.num_pieces(), true);
  const std::string resume = base_ + "/pack.torrent.fastresume";
  std::vector<char> good = lt::write_resume_data_buf(saved);
  std::ofstream(resume, std::ios::binary).write(good.data(), std::streamsize(good.size()));
  {
    // Stopped between the add and the start: libtorrent's resume data names no piece yet.
    Strong<ITorrentSession> session = MakeSession();
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->AddTorrent(L"pack.torrent"));
    ASSERT_TRUE(Stop(session.Get()));
  }
  EXPECT_TRUE(ReadAll(resume) == std::string(good.begin(), good.end()));
  // The next run takes the download as it is, without a check.
  EXPECT_FALSE(SeedsAfterACheck("pack.torrent"));
}

// A file whose reader waits until the test lets it go: a disk that holds up one torrent.
class StuckFile {
 public:
  explicit StuckFile(const std::string& path) : path_(path) {
    EXPECT_EQ(mkfifo(path.c_str(), 0644), 0);
    // Lets the reader go by the limit at the latest, so that a fault ends in a failed
    // expectation instead of a hung test.
    guard_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait_for(lock, std::chrono::seconds(60), [this] { return released_; });
      lock.unlock();
      // An empty file takes the pipe's place, so that no later reader waits. Opening the pipe
      // for reading and writing never waits; a reader waiting in open goes on, and finds the
      // end of the file.
      const std::string pipe = path_ + ".stuck";
      link(path_.c_str(), pipe.c_str());
      std::ofstream(path_ + ".new").close();
      std::filesystem::rename(path_ + ".new", path_);
      int fd = open(pipe.c_str(), O_RDWR | O_CLOEXEC);
      if (fd >= 0) close(fd);
      unlink(pipe.c_str());
    });
  }
  ~StuckFile() { Release(); }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
    }
    wake_.notify_all();
    if (guard_.joinable()) guard_.join();
  }

 private:
  std::string path_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool released_ = false;
  std::thread guard_;
};

TEST_F(TorrentFixture, AFullCheckOfOneTorrentDoesNotHoldUpTheDownloadOfAnother) {
  MakeFile("old/a.bin", 200000);
  MakeFile("old/z.bin", 100000);
  MakeFile("new/c.bin", 200000);
  MakeFile("new/d.bin", 100000);
  WriteTorrent("old.torrent", MakeTorrentBytes("old"));
  WriteTorrent("new.torrent", MakeTorrentBytes("new"));
  // The first torrent is partly there without resume data, so it checks every piece; the
  // disk holds its second file up until the other torrent has finished.
  std::filesystem::create_directories(base_ + "/old");
  std::filesystem::copy_file(seed_ + "/old/a.bin", base_ + "/old/a.bin");
  StuckFile stuck(base_ + "/old/z.bin");
  Strong<ITorrentSession> session = MakeSession();
  ASSERT_TRUE(session);
  Strong<ITorrent> checked = session->AddTorrent(L"old.torrent");
  Strong<ITorrent> fetched = session->AddTorrent(L"new.torrent");
  ASSERT_TRUE(checked && fetched);
  Strong<Recorder> checking(new Recorder), fetching(new Recorder);
  checking->Watch(checked.Get());
  fetching->Watch(fetched.Get());
  checked->Pause(false);
  ASSERT_TRUE(DrainUntil(session.Get(), [&] { return checking->Saw(kTorrentCheckingFiles); }));
  fetched->Pause(false);
  EXPECT_TRUE(DrainUntil(session.Get(), [&] { return fetching->finished > 0; }));
  EXPECT_EQ(checking->states.back(), kTorrentCheckingFiles) << "the check was over first";
  stuck.Release();
  EXPECT_TRUE(ReadAll(base_ + "/new/c.bin") == ReadAll(seed_ + "/new/c.bin"));
  EXPECT_TRUE(Stop(session.Get()));
}

TEST_F(TorrentFixture, AFinishedDownloadLeavesNeitherPartFileNorResumeData) {
  // Without pad files the piece across the two files is shared, and libtorrent keeps the
  // unwanted file's share of it in a part file.
  MakeFile("image/a.bin", 20000);
  MakeFile("image/b.bin", 30000);
  WriteTorrent("image.torrent", MakeTorrentBytes("image", lt::create_torrent::v1_only));
  Strong<ITorrentSession> session = MakeSession();
  ASSERT_TRUE(session);
  Strong<ITorrent> torrent = session->AddTorrent(L"image.torrent");
  ASSERT_TRUE(torrent);
  nstl::vector<nstl::string> paths;
  paths.push_back("image/a.bin");
  uint64_t wanted = 0;
  ASSERT_TRUE(torrent->SelectFiles(paths, &wanted));
  Strong<Recorder> recorder(new Recorder);
  recorder->Watch(torrent.Get());
  torrent->Pause(false);
  ASSERT_TRUE(DrainUntil(session.Get(), [&] { return recorder->finished > 0; }));
  ASSERT_TRUE(Stop(session.Get()));

  EXPECT_EQ(ReadAll(base_ + "/image/a.bin"), ReadAll(seed_ + "/image/a.bin"));
  EXPECT_EQ(PartFiles(base_), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(base_ + "/image.torrent.fastresume"));
}

TEST_F(TorrentFixture, StopWithoutTorrentsIsImmediate) {
  Strong<ITorrentSession> session = MakeSession();
  ASSERT_TRUE(session);
  EXPECT_FALSE(session->IsAllRemoved());
  session->StopAll();
  EXPECT_TRUE(session->IsAllRemoved());
}

TEST_F(TorrentFixture, SessionPauseAndRateLimit) {
  Strong<ITorrentSession> session = MakeSession();
  ASSERT_TRUE(session);
  EXPECT_FALSE(session->IsPaused());
  session->Pause();
  EXPECT_TRUE(session->IsPaused());
  session->Resume();
  EXPECT_FALSE(session->IsPaused());
  session->SetRateLimit(100);
  session->SetRateLimit(-5);
  session->SetRateLimit(INT32_MAX);  // clamped, not wrapped
}

// A tracker on loopback that names one peer. The peer takes TCP connections and records what
// they send without ever answering the handshake; a UDP socket on its port notes any uTP try.
class TrackerPeerTest : public TorrentFixture {
 protected:
  void SetUp() override {
    TorrentFixture::SetUp();
    ASSERT_TRUE(peer_.Start(seed_));
    udp_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(udp_, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(peer_.Port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(udp_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    const uint16_t port = peer_.Port();
    ASSERT_TRUE(tracker_.Start(seed_));
    tracker_.SetScript(TrackerReply(
        std::string{127, 0, 0, 1, static_cast<char>(port >> 8), static_cast<char>(port & 0xff)}));

    MakeFile("patch.bin", 100000);
    std::string announce = "http://127.0.0.1:" + std::to_string(tracker_.Port()) + "/announce";
    WriteTorrent("patch.torrent",
                 MakeTorrentBytes("patch.bin", lt::create_torrent::v1_only,
                                  [&](lt::entry& document) { document["announce"] = announce; }));
    // Peers only: no web seed could finish the download before the peer is called.
    TorrentSessionSettings settings = LocalSettings();
    settings.webSeeds.clear();
    session_ = TorrentSession::Create(settings, Wide(base_), 0);
    ASSERT_TRUE(session_);
    session_->StartAlertDispatch();
    torrent_ = session_->AddTorrent(L"patch.torrent");
    ASSERT_TRUE(torrent_);
    recorder_ = new Recorder;
    recorder_->Watch(torrent_.Get());
  }
  void TearDown() override {
    if (session_) {
      EXPECT_TRUE(Stop(session_.Get()));
    }
    torrent_ = nullptr;
    session_ = nullptr;
    if (udp_ >= 0) close(udp_);
    tracker_.Stop();
    peer_.Stop();
    TorrentFixture::TearDown();
  }

  // The tracker's answer naming `peers` (compact form), to be asked again in half an hour.
  static std::vector<LoopbackHttpServer::Step> TrackerReply(const std::string& peers) {
    lt::entry reply;
    reply["interval"] = 1800;
    reply["peers"] = peers;
    std::string body;
    lt::bencode(std::back_inserter(body), reply);
    return {LoopbackHttpServer::Send(
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body)};
  }

  bool PeerCalled(size_t times) {
    return DrainUntil(session_.Get(), [&] { return peer_.Connections() >= times; });
  }
  bool UtpTried() {
    char byte;
    return recv(udp_, &byte, 1, 0) >= 0;
  }

  LoopbackHttpServer tracker_;
  LoopbackHttpServer peer_;
  int udp_ = -1;
  Strong<ITorrentSession> session_;
  Strong<ITorrent> torrent_;
  Strong<Recorder> recorder_;
};

TEST_F(TrackerPeerTest, AStartedTorrentAnnouncesAndCallsTheTrackersPeerOverTcpFirst) {
  torrent_->Pause(false);
  ASSERT_TRUE(PeerCalled(1));
  std::vector<std::string> announces = tracker_.Received();
  ASSERT_FALSE(announces.empty());
  EXPECT_EQ(announces[0].rfind("GET /announce?", 0), 0u) << announces[0];
  // A uTP try first would have kept a peer that speaks only TCP waiting for seconds.
  EXPECT_FALSE(UtpTried());
  // What the peer heard is a BitTorrent handshake for this torrent.
  ASSERT_TRUE(DrainUntil(session_.Get(), [&] {
    std::vector<std::string> received = peer_.Received();
    return !received.empty() && received[0].size() >= 20;
  }));
  EXPECT_EQ(peer_.Received()[0].substr(0, 20), std::string("\x13"
                                                           "BitTorrent protocol"));
}

// The seed announced itself a moment after the torrent's first announce: the tracker is asked
// again soon, not after the half hour it asked for.
TEST_F(TrackerPeerTest, ATrackerThatKnewNoPeerYetIsAskedAgainSoon) {
  const uint16_t port = peer_.Port();
  tracker_.SetScript(TrackerReply(""));
  torrent_->Pause(false);
  ASSERT_TRUE(DrainUntil(session_.Get(), [&] { return tracker_.Connections() >= 1; }));
  tracker_.SetScript(TrackerReply(
      std::string{127, 0, 0, 1, static_cast<char>(port >> 8), static_cast<char>(port & 0xff)}));
  EXPECT_TRUE(PeerCalled(1));
  EXPECT_GE(tracker_.Connections(), 2u);
}

// A pause drops the peer; the resume calls it again, whether the torrent was paused or the
// whole session (as a new speed limit does).
TEST_F(TrackerPeerTest, AResumedTorrentCallsTheTrackersPeerAgain) {
  torrent_->Pause(false);
  ASSERT_TRUE(PeerCalled(1));

  torrent_->Pause(true);
  ASSERT_TRUE(DrainUntil(session_.Get(), [&] { return recorder_->paused == 1; }));
  torrent_->Pause(false);
  ASSERT_TRUE(PeerCalled(2));

  session_->Pause();
  ASSERT_TRUE(DrainUntil(session_.Get(), [&] { return recorder_->paused == 2; }));
  session_->Resume();
  ASSERT_TRUE(PeerCalled(3));
}

// Two seeds on one address, one of them gone without telling the tracker (its port refuses):
// the live one is called whichever the tracker names last. Peers kept by address alone would
// keep only the port named last and wait on the dead one for good.
TEST_F(TrackerPeerTest, ADeadSeedOnTheSameAddressDoesNotHideTheLiveOne) {
  // Bound but not listening: connections to it are refused, and no one else takes the port.
  int dead = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(dead, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(dead, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(dead, reinterpret_cast<sockaddr*>(&address), &length), 0);
  auto compact = [](uint16_t port) {
    return std::string{127, 0, 0, 1, static_cast<char>(port >> 8), static_cast<char>(port & 0xff)};
  };
  tracker_.SetScript(TrackerReply(compact(peer_.Port()) + compact(ntohs(address.sin_port))));
  torrent_->Pause(false);
  EXPECT_TRUE(PeerCalled(1));
  close(dead);
}

}  // namespace
