#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gamebase/game_version.h"
#include "support/game_version_writer.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"
#include "support/warnings.h"

namespace {

using namespace TestSupport;

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

VersionEntry Entry(const std::string& name, uint8_t flags = 3) {
  VersionEntry e{.name = name, .size = 42, .flags = flags};
  e.fileDigest = std::string(16, 'F');
  e.rangeDigest = std::string(16, 'R');
  return e;
}

std::vector<VersionFolder> Folders() {
  return {VersionFolder{.name = "bin/", .entries = {Entry("game.exe"), Entry("x.dll", 1)}},
          VersionFolder{.name = "", .entries = {Entry("readme.txt", 2)}, .number = 9}};
}

class GameVersion5Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!GameTest::BuiltInKeyIsDemo()) GTEST_SKIP() << "built with another verification key";
    key_ = GameTest::DemoPrivateKey();
    ASSERT_FALSE(key_.empty());
  }
  Strong<Game::GameVersion5> Parse(const std::string& file, uint32_t mask = 0) {
    Strong<Game::GameVersion5> version(new Game::GameVersion5("/root/"));
    version->SetContentMask(mask);
    return version->Parse(Bytes(file), uint32_t(file.size())) ? version : nullptr;
  }
  std::string Signed(const std::string& body) { return File5(body, Sign5(body, key_)); }
  std::string key_;
};

TEST_F(GameVersion5Test, LoadsASignedFile) {
  TempDir dir;
  dir.Write("Profiles/game.version", MakeVersion5("5.0.1", Folders(), key_) + "ignored");
  Strong<Game::IGameVersion> version =
      Game::LoadGameVersion5((dir.Path() + "/").c_str(), "Profiles/game.version", 0);
  ASSERT_TRUE(version);
  EXPECT_TRUE(version->GetVersion() == L"5.0.1");
  ASSERT_EQ(version->GetFolders().size(), 2u);
  EXPECT_TRUE(version->GetFolders()[1]->name == "");
  auto* exe = dynamic_cast<const Game::Content5*>(version->GetFolders()[0]->contents[0].Get());
  ASSERT_NE(exe, nullptr);
  EXPECT_TRUE(exe->name == "game.exe");
  EXPECT_EQ(exe->size, 42u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(exe->fileDigest), 16), std::string(16, 'F'));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(exe->rangeDigest), 16), std::string(16, 'R'));
  EXPECT_EQ(version->GetContentCount(), 3u);
}

TEST_F(GameVersion5Test, MaskTwoDropsEntriesWithoutBitOne) {
  Strong<Game::GameVersion5> version = Parse(MakeVersion5("v", Folders(), key_), 2);
  ASSERT_TRUE(version);
  EXPECT_EQ(version->GetContentCount(), 2u);
  ASSERT_EQ(version->GetFolders()[0]->contents.size(), 1u);
  EXPECT_TRUE(version->GetFolders()[0]->contents[0]->name == "game.exe");
}

TEST_F(GameVersion5Test, AnyChangeToTheSignedBodyFailsTheLoad) {
  std::string body = Body5("v", RawDeflate(FolderList5(Folders())));
  std::string signature = Sign5(body, key_);
  ASSERT_TRUE(Parse(File5(body, signature)));
  for (size_t at : {size_t(0), size_t(5), body.size() / 2, body.size() - 1}) {
    std::string changed = body;
    changed[at] ^= 0x01;
    EXPECT_FALSE(Parse(File5(changed, signature))) << "byte " << at;
  }
  std::string badSignature = signature;
  badSignature[0] ^= 0x80;
  EXPECT_FALSE(Parse(File5(body, badSignature)));
}

TEST_F(GameVersion5Test, FileSignedWithAnotherKeyFails) {
  TempDir dir;
  std::string pem = dir / "other.pem";
  std::string der = dir / "other.der";
  if (access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/openssl";
  std::string make = "/usr/bin/openssl genrsa -out '" + pem + "' 2048 >/dev/null 2>&1 && " +
                     "/usr/bin/openssl rsa -in '" + pem + "' -outform DER -traditional -out '" +
                     der + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);
  std::string other = TempDir::Read(der);
  ASSERT_FALSE(other.empty());
  EXPECT_FALSE(Parse(MakeVersion5("v", Folders(), other)));
}

TEST_F(GameVersion5Test, EmptyOrMissingBlocksFail) {
  std::string body = Body5("v", RawDeflate(FolderList5(Folders())));
  std::string signature = Sign5(body, key_);
  struct Case {
    const char* what;
    std::string file;
  } cases[] = {
      {"empty signature", File5(body, "")},
      {"no signature block", Block(body)},
      {"signature cut short",
       Block(body) + U32(uint32_t(signature.size())) + signature.substr(0, signature.size() - 1)},
      {"empty body", File5("", signature)},
      {"body length past the end", U32(uint32_t(body.size() + 1)) + body},
      {"nothing", ""},
      {"three bytes", "abc"},
  };
  for (const Case& c : cases) EXPECT_FALSE(Parse(c.file)) << c.what;
}

TEST_F(GameVersion5Test, BodyOfTenMebibytesIsReadOneByteMoreFails) {
  std::string body = Body5("v", RawDeflate(FolderList5(Folders())));
  body.resize(Game::GameVersion5::kMaxBlock, 'p');  // bytes after the content block are ignored
  ASSERT_EQ(body.size(), 10485760u);
  EXPECT_TRUE(Parse(Signed(body)));
  body.push_back('p');
  const std::string warnings = CaptureWarnings([&] { EXPECT_FALSE(Parse(Signed(body))); });
  EXPECT_NE(warnings.find("a block of 10485761 bytes; a block holds at most 10485760"),
            std::string::npos)
      << warnings;
}

// No file that the body block can hold is refused for its count: with digests that do not
// compress (as real files have) and short names, as many files as fit the block load. A count
// over the cap is refused even in a list that packs to almost nothing, and the log says why.
TEST_F(GameVersion5Test, EveryFileTheBlockHoldsLoadsACountOverTheCapIsRefusedAndSaysSo) {
  uint32_t x = 12345;
  auto noise = [&x] {
    std::string bytes(16, '\0');
    for (char& c : bytes) {
      x = x * 1664525u + 1013904223u;
      c = char(x >> 24);
    }
    return bytes;
  };
  auto realLooking = [&](uint32_t count) {
    std::vector<VersionFolder> folders;
    for (uint32_t i = 0; i < count; ++i) {
      if (i % 1000 == 0) {
        // Appended rather than "d" + ...: GCC 12 at -O3 reports a false -Wrestrict on the
        // literal-plus-temporary form.
        std::string name = std::to_string(i / 1000);
        name.insert(name.begin(), 'd');
        name += '/';
        folders.push_back({.name = std::move(name)});
      }
      VersionEntry e{.name = std::to_string(i % 1000), .size = x % 100000, .flags = 3};
      e.fileDigest = noise();
      e.rangeDigest = noise();
      folders.back().entries.push_back(std::move(e));
    }
    return folders;
  };
  auto packed = [](uint32_t count) {
    std::vector<VersionFolder> folders = {{.name = "d/"}};
    folders[0].entries.assign(count, Entry("f"));
    return folders;
  };
  const uint32_t cap = Game::GameVersion5::kMaxEntries;
  EXPECT_EQ(cap, Game::GameVersion5::kMaxBlock / 32);
  struct Case {
    const char* what;
    std::vector<VersionFolder> folders;
    bool loads;
    std::string warning;
  };
  const Case cases[] = {
      {"265,369 real-looking files, as many as the block holds", realLooking(265369), true, ""},
      {"files at the cap", packed(cap), true, ""},
      {"one file over the cap", packed(cap + 1), false,
       "at most " + std::to_string(cap) + " are read"},
  };
  for (const Case& c : cases) {
    const std::string body = Body5("1.0", RawDeflate(FolderList5(c.folders)));
    ASSERT_LE(body.size(), Game::GameVersion5::kMaxBlock) << c.what;
    Strong<Game::GameVersion5> version;
    const std::string warnings = CaptureWarnings([&] { version = Parse(Signed(body)); });
    EXPECT_EQ(bool(version), c.loads) << c.what;
    if (version) {
      uint32_t count = 0;
      for (const VersionFolder& folder : c.folders) count += uint32_t(folder.entries.size());
      EXPECT_EQ(version->GetContentCount(), count) << c.what;
    }
    if (c.warning.empty()) {
      EXPECT_EQ(warnings, "") << c.what;
    } else {
      EXPECT_NE(warnings.find(c.warning), std::string::npos) << c.what << ": " << warnings;
    }
  }
}

TEST_F(GameVersion5Test, FolderListRules) {
  // No folder at all loads; a folder without entries fails.
  Strong<Game::GameVersion5> none = Parse(MakeVersion5("v", {}, key_));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->GetFolders().empty());
  EXPECT_FALSE(Parse(MakeVersion5("v", {VersionFolder{.name = "d"}}, key_)));

  std::string list = FolderList5(Folders());
  struct Case {
    const char* what;
    std::string body;
  } cases[] = {
      {"wrong magic", "ver4" + Block("v") + Block(RawDeflate(list))},
      {"no version", std::string("ver5")},
      {"version past the end", "ver5" + U32(100) + "v"},
      {"version over the block limit", "ver5" + U32(Game::GameVersion5::kMaxBlock + 1) + "v"},
      {"no content", "ver5" + Block("v")},
      {"content not deflated", "ver5" + Block("v") + Block(list)},
      {"content cut short", "ver5" + Block("v") + Block(RawDeflate(list.substr(0, 30)))},
      {"name over the block limit",
       "ver5" + Block("v") +
           Block(RawDeflate(U32(1) + U32(0) + U32(Game::GameVersion5::kMaxBlock + 1)))},
      {"name longer than the data",
       "ver5" + Block("v") + Block(RawDeflate(U32(1) + U32(0) + U32(1000000) + "d"))},
      {"huge counts", "ver5" + Block("v") + Block(RawDeflate(U32(0xFFFFFFFF) + U32(0)))},
  };
  for (const Case& c : cases) EXPECT_FALSE(Parse(Signed(c.body))) << c.what;
}

TEST_F(GameVersion5Test, NamesAndVersionEndAtTheFirstZeroByte) {
  std::string name("bin\0xx", 6);
  std::string file = MakeVersion5(std::string("7.1\0rest", 8),
                                  {VersionFolder{.name = name, .entries = {Entry(name)}}}, key_);
  Strong<Game::GameVersion5> version = Parse(file);
  ASSERT_TRUE(version);
  EXPECT_TRUE(version->GetVersion() == L"7.1");
  EXPECT_TRUE(version->GetFolders()[0]->name == "bin");
  EXPECT_TRUE(version->GetFolders()[0]->contents[0]->name == "bin");
}

TEST_F(GameVersion5Test, VersionTextIsUtf8) {
  Strong<Game::GameVersion5> version = Parse(MakeVersion5("v\xC3\xA9rsion", Folders(), key_));
  ASSERT_TRUE(version);
  EXPECT_TRUE(version->GetVersion() == L"v\u00E9rsion");
}

}  // namespace
