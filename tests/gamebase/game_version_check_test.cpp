#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "gamebase/game_version.h"
#include "support/game_version_writer.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"

namespace {

using namespace TestSupport;

// An installed game: files on disk and the version file that describes them.
class GameCheckTest : public ::testing::Test {
 protected:
  std::string Root() const { return dir_.Path() + "/"; }
  // Writes a game file and returns its format-4 entry.
  VersionEntry File(const std::string& relative, const std::string& content, uint8_t flags = 3) {
    dir_.Write(relative, content);
    return Entry4(relative.substr(relative.find('/') + 1), dir_ / relative, flags);
  }
  Strong<Game::IGameVersion> Load4(const std::vector<VersionFolder>& folders, uint32_t mask = 0) {
    dir_.Write("Profiles/game.version", MakeVersion4("1", folders));
    return Game::LoadGameVersion4(Root().c_str(), "Profiles/game.version", mask);
  }
  int Check(Game::IGameVersion* version, std::string* failed, bool markedOnly = false) {
    nstl::string path = "untouched";
    int code = version->Check(&path, markedOnly);
    *failed = path.c_str();
    return code;
  }
  TempDir dir_;
};

TEST_F(GameCheckTest, Format4AllGood) {
  VersionEntry a = File("bin/a.exe", "program");
  VersionEntry b = File("data/b.pak", std::string(70000, 'b'));
  Strong<Game::IGameVersion> version =
      Load4({{.name = "bin/", .entries = {a}}, {.name = "data\\", .entries = {b}}});
  ASSERT_TRUE(version);
  std::string failed;
  EXPECT_EQ(Check(version.Get(), &failed), Game::kCheckOk);
  EXPECT_EQ(failed, "untouched");
}

TEST_F(GameCheckTest, Format4FailuresNameTheFolderOrTheFile) {
  VersionEntry good = File("bin/a.exe", "program");
  VersionEntry wrongCrc = File("bin/b.dll", "library");
  wrongCrc.crc ^= 1;
  VersionEntry wrongSize = File("bin/c.dll", "library");
  wrongSize.size = 3;
  VersionEntry missing{.name = "gone.dll", .size = 1};
  struct Case {
    const char* what;
    std::vector<VersionFolder> folders;
    int code;
    std::string failed;
  } cases[] = {
      {"missing folder",
       {{.name = "bin/", .entries = {good}}, {.name = "nope\\", .entries = {good}}},
       Game::kCheckFolderMissing,
       "nope\\"},
      {"checksum",
       {{.name = "bin/", .entries = {good, wrongCrc}}},
       Game::kCheckChecksumMismatch,
       Root() + "bin/b.dll"},
      {"size",
       {{.name = "bin/", .entries = {wrongSize, wrongCrc}}},
       Game::kCheckSizeMismatch,
       Root() + "bin/c.dll"},
      {"missing file",
       {{.name = "bin\\", .entries = {missing}}},
       Game::kCheckCannotOpen,
       Root() + "bin\\gone.dll"},
  };
  for (const Case& c : cases) {
    Strong<Game::IGameVersion> version = Load4(c.folders);
    ASSERT_TRUE(version) << c.what;
    std::string failed;
    EXPECT_EQ(Check(version.Get(), &failed), c.code) << c.what;
    EXPECT_EQ(failed, c.failed) << c.what;
  }
}

TEST_F(GameCheckTest, Format4WithoutBitZeroSkipsTheChecksum) {
  VersionEntry entry = File("bin/a.exe", "program", 2);
  entry.crc ^= 0xFFFF;
  Strong<Game::IGameVersion> version = Load4({{.name = "bin/", .entries = {entry}}});
  ASSERT_TRUE(version);
  std::string failed;
  EXPECT_EQ(Check(version.Get(), &failed), Game::kCheckOk);
}

TEST_F(GameCheckTest, Format4ChecksEveryEntryEvenWhenMarkedOnlyIsAsked) {
  VersionEntry unmarked = File("bin/a.exe", "program", 1);
  unmarked.crc ^= 1;
  Strong<Game::IGameVersion> version = Load4({{.name = "bin/", .entries = {unmarked}}});
  ASSERT_TRUE(version);
  std::string failed;
  EXPECT_EQ(Check(version.Get(), &failed, true), Game::kCheckChecksumMismatch);
}

TEST_F(GameCheckTest, NamesAreMatchedWhateverTheirCaseOnDisk) {
  VersionEntry entry = File("Bin/Sub/A.exe", "program");
  entry.name = "sub\\a.EXE";
  Strong<Game::IGameVersion> version =
      Load4({{.name = "BIN\\", .entries = {entry}}, {.name = "\\bin/", .entries = {entry}}});
  ASSERT_TRUE(version);
  std::string failed;
  EXPECT_EQ(Check(version.Get(), &failed), Game::kCheckOk) << failed;
}

TEST_F(GameCheckTest, NamesThatLeaveTheRootFailWithoutBeingOpened) {
  // Files that would match lie beside the game root.
  TempDir outside;
  outside.Write("secret.bin", "secret");
  dir_.Write("game/bin/a.exe", "program");
  VersionEntry secret = Entry4("secret.bin", outside / "secret.bin");
  std::string up = "../" + outside.Path().substr(outside.Path().rfind('/') + 1) + "/";
  std::string root = dir_ / "game/";
  struct Case {
    std::string folder, entry, failed;
  } cases[] = {
      {"bin/", "../../" + up.substr(3) + "secret.bin",
       root + "bin/../../" + up.substr(3) + "secret.bin"},
      {"../" + up, "secret.bin", root + "../" + up},
      {"bin\\..\\..\\" + up, "secret.bin", root + "bin\\..\\..\\" + up},
      {"C:\\", "secret.bin", root + "C:\\"},
  };
  for (const Case& c : cases) {
    VersionEntry entry = secret;
    entry.name = c.entry;
    dir_.Write("game/Profiles/game.version",
               MakeVersion4("1", {{.name = c.folder, .entries = {entry}}}));
    Strong<Game::IGameVersion> version =
        Game::LoadGameVersion4(root.c_str(), "Profiles/game.version", 0);
    ASSERT_TRUE(version);
    std::string failed;
    EXPECT_EQ(Check(version.Get(), &failed), Game::kCheckCannotOpen) << c.folder << c.entry;
    EXPECT_EQ(failed, c.failed);
  }
}

using ThreadsGameCheckTest = GameCheckTest;

TEST_F(ThreadsGameCheckTest, OneVersionIsCheckedOnManyThreadsAtOnce) {
  std::vector<VersionEntry> entries;
  for (int i = 0; i < 20; ++i) {
    entries.push_back(File("data/f" + std::to_string(i), std::string(1000 * i + 1, char('a' + i))));
  }
  VersionEntry bad = File("data/bad", "bad");
  bad.crc ^= 1;
  Strong<Game::IGameVersion> good = Load4({{.name = "data/", .entries = entries}});
  entries.push_back(bad);
  Strong<Game::IGameVersion> broken = Load4({{.name = "data/", .entries = entries}});
  ASSERT_TRUE(good && broken);
  std::vector<int> codes(8, -1);
  std::vector<std::string> paths(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      Game::IGameVersion* version = t % 2 ? broken.Get() : good.Get();
      nstl::string failed;
      codes[t] = version->Check(&failed, false);
      paths[t] = failed.c_str();
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) {
    EXPECT_EQ(codes[t], t % 2 ? Game::kCheckChecksumMismatch : Game::kCheckOk);
    EXPECT_EQ(paths[t], t % 2 ? Root() + "data/bad" : "");
  }
}

class GameCheck5Test : public GameCheckTest {
 protected:
  void SetUp() override {
    if (!GameTest::BuiltInKeyIsDemo()) GTEST_SKIP() << "built with another verification key";
  }
  VersionEntry File5(const std::string& relative, const std::string& content, uint8_t flags = 3) {
    dir_.Write(relative, content);
    return Entry5(relative.substr(relative.find('/') + 1), dir_ / relative, flags);
  }
  Strong<Game::IGameVersion> Load5(const std::vector<VersionFolder>& folders) {
    dir_.Write("Profiles/game.version", MakeVersion5("1", folders, GameTest::DemoPrivateKey()));
    return Game::LoadGameVersion5(Root().c_str(), "Profiles/game.version", 0);
  }
};

TEST_F(GameCheck5Test, MarkedOnlyChecksOnlyMarkedEntries) {
  VersionEntry marked = File5("bin/a.exe", std::string(40000, 'a'), 3);
  VersionEntry unmarked = File5("bin/b.dll", std::string(40000, 'b'), 1);
  unmarked.fileDigest[0] ^= 1;
  Strong<Game::IGameVersion> version = Load5({{.name = "bin/", .entries = {marked, unmarked}}});
  ASSERT_TRUE(version);
  std::string failed;
  EXPECT_EQ(Check(version.Get(), &failed, true), Game::kCheckOk);
  EXPECT_EQ(Check(version.Get(), &failed, false), Game::kCheckChecksumMismatch);
  EXPECT_EQ(failed, Root() + "bin/b.dll");
}

TEST_F(GameCheck5Test, SampleMismatchIsASizeFailure) {
  VersionEntry entry = File5("data/p.pak", std::string(50000, 'p'), 2);
  entry.rangeDigest[3] ^= 1;
  Strong<Game::IGameVersion> version = Load5({{.name = "data/", .entries = {entry}}});
  ASSERT_TRUE(version);
  std::string failed;
  EXPECT_EQ(Check(version.Get(), &failed), Game::kCheckSizeMismatch);
  EXPECT_EQ(failed, Root() + "data/p.pak");
}

}  // namespace
