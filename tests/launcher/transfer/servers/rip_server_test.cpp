/*
 * Tests the HTTP rip client and the saving of what it fetches. A loopback HTTP server serves files
 * from a temporary folder under "patch/". Run points a fresh client at it, records every outcome
 * it fires, and polls on after the first one so that any extra outcome would show in the returned
 * list. Requested rebuilds the order of fetches from the request lines the server saw. RipSaveTest
 * replaces the disk-space checker factory for each test and restores the real one afterwards.
 */
#include "launcher/transfer/servers/rip_server.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "basic/str_proc.h"
#include "gamebase/game_version.h"
#include "http_server/loopback_http_server.h"
#include "launcher/transfer/files/disk_space.h"
#include "launcher/transfer/http/http_recorder.h"
#include "launcher/transfer/servers/server_event_recorder.h"
#include "support/game_version_writer.h"
#include "support/patch_history_builder.h"
#include "support/temp_dir.h"
#include "support/wide_text.h"

namespace {

using PatchTest::Bytes;
using PatchTest::MakeHistory;
using TestSupport::TempDir;
using TestSupport::Utf8;
using TestSupport::Wide;
using Events = std::vector<std::string>;
using Paths = std::vector<std::string>;

// Built from data and size, so embedded zero bytes such as the one in the served rip torrent
// survive the copy.
std::string Text(const nstl::vector<uint8_t>& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}
nstl::vector<uint8_t> Body(const std::string& text) {
  nstl::vector<uint8_t> bytes;
  for (char c : text) bytes.push_back(static_cast<uint8_t>(c));
  return bytes;
}

// The names in a folder, sorted.
Paths List(const std::string& folder) {
  Paths names;
  // A folder that cannot be opened lists as empty, the same as an existing empty folder.
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  // readdir returns names in no fixed order, so sorting lets tests compare against fixed lists.
  std::sort(names.begin(), names.end());
  return names;
}

// Adds the client's own "ready" outcome to the shared recorder and keeps the patch info it
// carries, for checks after Run returns.
struct RipRecorder : TransferTest::ServerEventRecorder {
  Strong<RipPatchInfo> info;
  void Subscribe(IRipServer* server) {
    server->FilesReadyEvent.Connect<&RipRecorder::OnReady>(this);
    server->NetworkErrorEvent.Connect<&RipRecorder::OnNetworkError>(this);
    server->HttpErrorEvent.Connect<&RipRecorder::OnHttpError>(this);
  }
  bool OnReady(RipPatchInfoArg arg) {
    info = FromArg(arg);
    return Note("ready");
  }
};

class RipServerTest : public testing::Test {
 protected:
  // An ASSERT in SetUp stops the test before any request is made if the server cannot start.
  void SetUp() override { ASSERT_TRUE(server_.Start(root_.Path())); }

  // Files go under "patch/" because Run's client asks for paths below the "/patch/" prefix.
  void Serve(const std::string& name, const std::string& bytes) {
    root_.Write("patch/" + name, bytes);
  }
  // The history with the given names, and every file it names.
  void ServeAll(const wchar_t* ripTorrent = L"rip.torrent",
                const wchar_t* versionFile = L"game.version") {
    // A single version with no patches; only the two names under test change between calls.
    Strong<PatchesTree> history = MakeHistory({{L"1.0", {}}});
    history->ripTorrentFile = ripTorrent;
    history->versionFile = versionFile;
    Serve("PatchesHistory.xdb", Bytes(history.Get()));
    // The length 9 is needed because the C-string constructor would stop at the embedded zero
    // byte.
    Serve("rip.torrent", std::string("d4:info\0e", 9));
    Serve("Launcher.torrent", "launcher torrent");
    TestSupport::VersionEntry entry{.name = "a.bin", .size = 3, .crc = 7};
    Serve("game.version",
          TestSupport::MakeVersion4("1.2.3", {{.name = "bin/", .entries = {entry}}}));
  }

  // A port of 0 means the running loopback server; a nonzero port lets a test aim at a port
  // nothing listens on.
  Events Run(uint16_t port = 0) {
    ServerAddress address;
    address.host = "127.0.0.1";
    address.pathPrefix = "/patch/";
    address.port = port ? port : server_.Port();
    address.timeout = 30000;
    Strong<IRipServer> client = HttpRipClient::Create(address);
    EXPECT_TRUE(client);
    if (!client) return {};
    // A new recorder for each Run keeps the outcomes of earlier loop cases from mixing in, and
    // recorder_ holds it for later checks of info.
    recorder_ = new RipRecorder();
    recorder_->Subscribe(client.Get());
    EXPECT_TRUE(client->Request());
    EXPECT_TRUE(TransferTest::PollUntil(client.Get(), [&] { return !recorder_->events.empty(); }));
    // Twenty extra polls give any second outcome a chance to fire, so comparing with a one-element
    // list checks for exactly one.
    for (int i = 0; i < 20; ++i) client->Poll(0);  // nothing may follow the one outcome
    return recorder_->events;
  }

  // The paths requested, in order.
  Paths Requested() const {
    Paths paths;
    for (const std::string& request : server_.Received()) {
      // A request line reads like "GET /patch/rip.torrent HTTP/1.0"; the path lies between the
      // first and second space, here from index 4.
      size_t begin = request.find(' ') + 1;
      paths.push_back(request.substr(begin, request.find(' ', begin) - begin));
    }
    return paths;
  }

  TempDir root_;
  LoopbackHttpServer server_;
  Strong<RipRecorder> recorder_;
};

TEST_F(RipServerTest, FetchesTheFourFilesInOrder) {
  ServeAll();
  ASSERT_EQ(Run(), (Events{"ready"}));
  EXPECT_EQ(Requested(), (Paths{"/patch/PatchesHistory.xdb", "/patch/rip.torrent",
                                "/patch/Launcher.torrent", "/patch/game.version"}));
  RipPatchInfo* info = recorder_->info.Get();
  EXPECT_EQ(Utf8(info->ripTorrentName), "rip.torrent");
  EXPECT_EQ(Text(info->ripTorrentBody), std::string("d4:info\0e", 9));
  EXPECT_EQ(Utf8(info->launcherTorrentName), "Launcher.torrent");
  EXPECT_EQ(Text(info->launcherTorrentBody), "launcher torrent");

  // Saved where the repair steps put them, the version file reads as the game's.
  TempDir game;
  // The version file is saved under a sub-folder of the game root, as its relative name asks.
  ASSERT_TRUE(info->SaveVersionFile(Wide(game.Path()), L"Profiles/game.version"));
  Strong<Game::IGameVersion> version =
      Game::LoadGameVersion4((game.Path() + "/").c_str(), "Profiles/game.version", 0);
  EXPECT_EQ(TempDir::Read(game / "Profiles/game.version"),
            TempDir::Read(root_ / "patch/game.version"));
  ASSERT_TRUE(version);
  EXPECT_EQ(Utf8(version->GetVersion()), "1.2.3");
  std::string downloads = game / "patches/new";
  ASSERT_TRUE(info->SaveRipTorrent(Wide(downloads)));
  ASSERT_TRUE(info->SaveLauncherTorrent(Wide(downloads)));
  EXPECT_EQ(List(downloads), (Paths{"Launcher.torrent", "rip.torrent"}));
  EXPECT_EQ(TempDir::Read(downloads + "/rip.torrent"), std::string("d4:info\0e", 9));
  EXPECT_EQ(List(game / "Profiles"), (Paths{"game.version"}));  // no temporary file left
}

// Each case puts one unsafe name in the history; the client must refuse it with http:-3 after
// fetching only the history.
TEST_F(RipServerTest, UnsafeNamesInTheHistoryAreRefused) {
  struct Case {
    const wchar_t* ripTorrent;
    const wchar_t* versionFile;
  } cases[] = {
      {L"sub/rip.torrent", L"game.version"},  // the image folder must be one name
      {L"sub\\rip.torrent", L"game.version"}, {L"..", L"game.version"},
      {L"../rip.torrent", L"game.version"},   {L"/etc/rip.torrent", L"game.version"},
      {L"rip.torrent", L"../game.version"},   {L"rip.torrent", L"/game.version"},
      {L"rip.torrent", L"c:game.version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    ServeAll(c.ripTorrent, c.versionFile);
    // Counting connections before each run lets the loop check only the connections its own case
    // opened.
    size_t before = server_.Connections();
    EXPECT_EQ(Run(), (Events{"http:-3"}));
    EXPECT_EQ(server_.Connections(), before + 1);  // nothing fetched after the history
  }
  // A version file below the prefix is fine.
  ServeAll(L"rip.torrent", L"v/game.version");
  Serve("v/game.version", "v");
  EXPECT_EQ(Run(), (Events{"ready"}));
  EXPECT_EQ(Text(recorder_->info->versionFileBody), "v");
}

TEST_F(RipServerTest, FailuresEndTheSequence) {
  // Which file is missing, and how many requests were made.
  struct Case {
    const char* missing;
    size_t requests;
  } cases[] = {
      {"PatchesHistory.xdb", 1},
      {"rip.torrent", 2},
      {"Launcher.torrent", 3},
      {"game.version", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.missing);
    ServeAll();
    ASSERT_EQ(remove((root_ / "patch/" + c.missing).c_str()), 0);
    size_t before = server_.Connections();
    // A file the server does not have ends the run with http:-4, whichever file it is.
    EXPECT_EQ(Run(), (Events{"http:-4"}));
    EXPECT_EQ(server_.Connections() - before, c.requests);
  }

  ServeAll();
  // A history that cannot be read fails with the same http:-3 as one with unsafe names.
  Serve("PatchesHistory.xdb", "not a history");
  EXPECT_EQ(Run(), (Events{"http:-3"}));

  // Starting and then stopping a server yields a port with no listener; connecting to it fails
  // with network:8.
  LoopbackHttpServer gone;
  ASSERT_TRUE(gone.Start(root_.Path()));
  uint16_t port = gone.Port();
  gone.Stop();
  EXPECT_EQ(Run(port), (Events{"network:8"}));
}

// Every file of the rip request is a body saved to disk later: one cut off mid-download, or
// one longer than announced, ends the request with network error 3, so nothing replaces the
// installed files.
TEST_F(RipServerTest, ABodyOtherThanItsAnnouncedLengthEndsTheRequest) {
  Strong<PatchesTree> history = MakeHistory({{L"1.0", {}}});
  history->ripTorrentFile = L"rip.torrent";
  history->versionFile = L"game.version";
  std::string body = Bytes(history.Get());
  struct Case {
    long announced;  // relative to the bytes sent
    Events events;
  };
  // +2000 announces more than is sent, so the body is cut off; -1 sends one byte beyond the
  // announced length; 0 matches exactly and succeeds.
  const Case cases[] = {{+2000, {"network:3"}}, {-1, {"network:3"}}, {0, {"ready"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.announced);
    // Every file of the request gets the same answer; the history reads as every file.
    std::string length = std::to_string(long(body.size()) + c.announced);
    // The scripted answer is used for all four fetches, so every file body is the history's bytes
    // with the same announced length.
    server_.SetScript({LoopbackHttpServer::Send("HTTP/1.0 200 OK\r\nContent-Length: " + length +
                                                "\r\n\r\n" + body)});
    EXPECT_EQ(Run(), c.events);
  }
}

// A disk with a fixed number of free bytes; records what was asked.
struct FakeDisk {
  // Static so that the plain factory function and every Checker it makes share one setting and one
  // record.
  static inline double freeBytes = 0;
  static inline std::vector<double> asked;
  struct Checker : IDiskSpaceChecker {
    bool HasFreeSpace(double bytes) override {
      asked.push_back(bytes);
      // Strictly greater: free space equal to the asked amount counts as not enough.
      return freeBytes > bytes;
    }
  };
  static Strong<IDiskSpaceChecker> Make(const nstl::wstring&) {
    return Strong<IDiskSpaceChecker>(new Checker());
  }
};

class RipSaveTest : public testing::Test {
 protected:
  void SetUp() override {
    FakeDisk::asked.clear();
    // Plenty of room by default, so only tests that lower it see a refusal.
    FakeDisk::freeBytes = 1e12;
    SetDiskSpaceCheckerFactory(&FakeDisk::Make);
  }
  // Cleared so that later tests use the real checker again.
  void TearDown() override { SetDiskSpaceCheckerFactory(nullptr); }

  TempDir dir_;
};

TEST_F(RipSaveTest, AsksForRoomBeyondTheBytes) {
  nstl::vector<uint8_t> torrent = Body(std::string(100, 't'));
  // The 100-byte body makes SaveBuffer ask for 130 bytes: 129 free is refused, 131 free is
  // accepted.
  FakeDisk::freeBytes = 129;
  EXPECT_FALSE(RipPatchInfo::SaveBuffer(torrent, Wide(dir_ / "d"), L"a.torrent"));
  ASSERT_EQ(FakeDisk::asked.size(), 1u);
  EXPECT_DOUBLE_EQ(FakeDisk::asked[0], 130.0);
  EXPECT_EQ(List(dir_ / "d"), Paths{});  // the folder is made, nothing written into it

  FakeDisk::freeBytes = 131;
  EXPECT_TRUE(RipPatchInfo::SaveBuffer(torrent, Wide(dir_ / "d"), L"a.torrent"));
  EXPECT_EQ(TempDir::Read(dir_ / "d/a.torrent"), std::string(100, 't'));
}

TEST_F(RipSaveTest, ReplacesAWholeFile) {
  std::string target = dir_.Write("g/Profiles/game.version", std::string(5000, 'o'));
  // A mode other than the usual default shows that replacing the file keeps its permissions.
  chmod(target.c_str(), 0640);
  // A backslash works as a folder separator in the relative name.
  EXPECT_TRUE(RipPatchInfo::SaveBuffer(Body("new"), Wide(dir_ / "g"), L"Profiles\\game.version"));
  EXPECT_EQ(TempDir::Read(target), "new");
  struct stat info;
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  // Only the target remains, so the temporary file used for the replacement is gone.
  EXPECT_EQ(List(dir_ / "g/Profiles"), Paths{"game.version"});

  // An empty body makes an empty file.
  EXPECT_TRUE(RipPatchInfo::SaveBuffer({}, Wide(dir_ / "g"), L"empty"));
  EXPECT_EQ(TempDir::Read(dir_ / "g/empty"), "");

  // A folder in the way: nothing written, no temporary file left.
  dir_.Write("g/taken/inside", "x");
  EXPECT_FALSE(RipPatchInfo::SaveBuffer(Body("new"), Wide(dir_ / "g"), L"taken"));
  // The sorted list puts "Profiles" first, since capital letters come before small ones.
  EXPECT_EQ(List(dir_ / "g"), (Paths{"Profiles", "empty", "taken"}));
}

// The launcher runs in "bin" with "../" as its game root: every byte of the save, the temporary
// file included, stays inside that root, however the root is written.
TEST_F(RipSaveTest, ARelativeRootKeepsTheSaveInsideIt) {
  // chdir changes the whole process, so the starting folder is saved to return to after each case.
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  for (const std::string& root :
       std::vector<std::string>{"../", "..", "./../", "../../game/", dir_ / "game"}) {
    SCOPED_TRACE(root);
    dir_.Write("game/Profiles/game.version", "old");
    dir_.Write("game/bin/Launcher.exe", "launcher");
    ASSERT_EQ(chdir((dir_ / "game/bin").c_str()), 0);
    bool saved = RipPatchInfo::SaveBuffer(Body("new"), Wide(root), L"Profiles/game.version");
    // The folder is restored before the checks so that a failed check does not leave later cases
    // in game/bin.
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_TRUE(saved);
    EXPECT_EQ(TempDir::Read(dir_ / "game/Profiles/game.version"), "new");
    EXPECT_EQ(List(dir_ / "game/Profiles"), Paths{"game.version"});
    // Nothing was written beside the game folder, as a temporary file placed outside the root
    // would be.
    EXPECT_EQ(List(dir_.Path()), Paths{"game"});
  }
}

TEST_F(RipSaveTest, NamesMustStayInsideTheFolder) {
  // Each name is refused: empty, climbing out, absolute, a drive prefix, a trailing slash or a
  // control character.
  const wchar_t* names[] = {L"",      L"../out", L"a/../../out", L"/tmp/out",
                            L"c:out", L"sub/",   L"a\nb"};
  for (const wchar_t* name : names) {
    SCOPED_TRACE(Utf8(name));
    EXPECT_FALSE(RipPatchInfo::SaveBuffer(Body("x"), Wide(dir_ / "in"), name));
  }
  // An empty folder is refused as well.
  EXPECT_FALSE(RipPatchInfo::SaveBuffer(Body("x"), L"", L"name"));
  // Every refusal happens before any folder is made, so dir_ stays empty.
  EXPECT_EQ(List(dir_.Path()), Paths{});

  // The image's torrent is one file name, the version file may sit in a sub-folder.
  Strong<RipPatchInfo> info(new RipPatchInfo());
  info->ripTorrentName = L"sub/rip.torrent";
  EXPECT_FALSE(info->SaveRipTorrent(Wide(dir_ / "in")));
  info->ripTorrentName = L"";
  EXPECT_FALSE(info->SaveRipTorrent(Wide(dir_ / "in")));
  // A new RipPatchInfo has no launcher torrent name, so saving it fails.
  EXPECT_FALSE(info->SaveLauncherTorrent(Wide(dir_ / "in")));  // no name yet
  EXPECT_TRUE(info->SaveVersionFile(Wide(dir_ / "in"), L"Profiles/game.version"));
  // Only the version file save succeeded, and it made the "in" folder and its sub-folder.
  EXPECT_EQ(List(dir_ / "in"), Paths{"Profiles"});
}

TEST(RipNames, SingleFileNames) {
  const std::pair<const wchar_t*, bool> cases[] = {
      {L"rip.torrent", true}, {L"..rip", true}, {L"", false},     {L".", false},
      {L"..", false},         {L"a/b", false},  {L"a\\b", false}, {L"/a", false},
      {L"c:a", false},        {L"a\tb", false}, {L"a/", false},
  };
  for (const auto& [name, single] : cases) {
    EXPECT_EQ(IsSingleFileName(name), single) << Utf8(name);
  }
}

}  // namespace
