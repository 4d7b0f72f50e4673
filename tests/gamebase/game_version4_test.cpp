/*
 * Tests the format-4 version file reader: loading from disk, the trailer and integrity checks, the
 * limits on strings and counts, and the content mask that filters entries. The writer helpers
 * build a body of the "ver4" magic, a length-prefixed version string and a length-prefixed,
 * raw-deflated folder list. File4 wraps that body with a CRC, a SHA-1 of the body and a trailer.
 * Parse feeds such bytes to GameVersion4::Parse from memory and gives null on failure, so each
 * case asserts only whether the file loads and what it holds.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gamebase/game_version.h"
#include "support/game_version_writer.h"
#include "support/temp_dir.h"
#include "support/warnings.h"

namespace {

using namespace TestSupport;

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// One folder numbered 5 with two entries, the second having flags 1 and a backslash path; it
// serves as a known-good list.
std::vector<VersionFolder> OneFolder() {
  VersionEntry a{.name = "a.bin", .size = 3, .crc = 7};
  VersionEntry b{.name = "sub\\b.bin", .size = 9, .crc = 8, .flags = 1};
  return {VersionFolder{.name = "data\\", .entries = {a, b}, .number = 5}};
}

// Parses a whole format-4 file from memory.
Strong<Game::GameVersion4> Parse(const std::string& file, uint32_t mask = 0) {
  // The root is not read, because the bytes come from memory. The mask is given before parsing,
  // and the mask test shows the parsed folders already filtered by it.
  Strong<Game::GameVersion4> version(new Game::GameVersion4("/root/"));
  version->SetContentMask(mask);
  return version->Parse(Bytes(file), uint32_t(file.size())) ? version : nullptr;
}

TEST(GameVersion4Test, LoadsVersionFoldersAndEntries) {
  TempDir dir;
  dir.Write("Profiles/game.version", MakeVersion4("1.2.3", OneFolder()));
  Strong<Game::IGameVersion> version =
      Game::LoadGameVersion4((dir.Path() + "/").c_str(), "Profiles/game.version", 0);
  ASSERT_TRUE(version);
  EXPECT_TRUE(version->GetVersion() == L"1.2.3");
  ASSERT_EQ(version->GetFolders().size(), 1u);
  const Game::GameFolder* folder = version->GetFolders()[0].Get();
  EXPECT_TRUE(folder->name == "data\\");
  ASSERT_EQ(folder->contents.size(), 2u);
  auto* b = dynamic_cast<const Game::Content4*>(folder->contents[1].Get());
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->name == "sub\\b.bin");
  EXPECT_EQ(b->size, 9u);
  EXPECT_EQ(b->crc, 8u);
  EXPECT_EQ(b->flags, 1);
  EXPECT_EQ(version->GetContentCount(), 2u);
}

TEST(GameVersion4Test, MissingOrEmptyFileGivesNull) {
  TempDir dir;
  std::string root = dir.Path() + "/";
  EXPECT_FALSE(Game::LoadGameVersion4(root.c_str(), "Profiles/game.version", 0));
  dir.Write("Profiles/game.version", "");
  EXPECT_FALSE(Game::LoadGameVersion4(root.c_str(), "Profiles/game.version", 0));
}

// The stored name is matched case-insensitively, and its backslash is taken as a separator.
TEST(GameVersion4Test, VersionFileNameIsFoundWhateverItsCaseOnDisk) {
  TempDir dir;
  dir.Write("profiles/Game.Version", MakeVersion4("9", OneFolder()));
  EXPECT_TRUE(Game::LoadGameVersion4((dir.Path() + "/").c_str(), "Profiles\\game.version", 0));
}

TEST(GameVersion4Test, TrailerByteIsTheHashLengthBeforeTheTrailer) {
  std::string body = Body4("v", RawDeflate(FolderList4(OneFolder())));
  // File4 adds 28 bytes to the body: four bytes before it, which flipping byte 0 shows to be the
  // CRC, then the 20-byte SHA-1, then a four-byte trailer. The trailer's low byte holds the hash
  // length, here 20.
  std::string file = File4(body, Sha1(body));
  ASSERT_EQ(file.size(), body.size() + 28);
  EXPECT_EQ(uint8_t(file[file.size() - 4]), 20);
  EXPECT_TRUE(Parse(file));
  // Only the trailer's low byte counts.
  std::string highBytes = file;
  highBytes[file.size() - 3] = 'x';
  highBytes[file.size() - 1] = char(0xFF);
  EXPECT_TRUE(Parse(highBytes));
}

// Only a hash of 20 bytes with a matching length byte loads. Length bytes 0x80 and 0xFF fail as
// negative lengths. Hashes of 19, 21 or 0 bytes fail, and files too short to hold a CRC and a
// trailer also fail.
TEST(GameVersion4Test, TrailerThatDoesNotFitTheFileFailsTheLoad) {
  std::string body = Body4("v", RawDeflate(FolderList4(OneFolder())));
  std::string hash = Sha1(body);
  struct Case {
    const char* what;
    std::string file;
  } cases[] = {
      {"negative length", File4(body, hash, 0x80)},
      {"length -1", File4(body, hash, 0xFF)},
      {"hash of 19 bytes", File4(body, hash.substr(0, 19))},
      {"hash of 21 bytes", File4(body, hash + "!")},
      {"no hash", File4(body, "")},
      {"length past the start of the file", File4("", hash, 127)},
      {"length one past the body", File4("", "", 1)},
      {"shorter than CRC and trailer", std::string("\0\0\0\0\0\0\0", 7)},
      {"CRC alone", std::string("\0\0\0\0", 4)},
      {"three bytes", std::string("abc")},
      {"empty", std::string()},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(Parse(c.file)) << c.what;
  }
}

TEST(GameVersion4Test, BodyAltered) {
  std::string body = Body4("v", RawDeflate(FolderList4(OneFolder())));
  std::string file = File4(body, Sha1(body));
  // Flipping the first byte breaks the CRC, while flipping the byte just before the trailer breaks
  // the last of the hash's 20 bytes.
  std::string badCrc = file;
  badCrc[0] ^= 1;
  EXPECT_FALSE(Parse(badCrc));
  std::string badHash = file;
  badHash[file.size() - 5] ^= 1;
  EXPECT_FALSE(Parse(badHash));
  // A body changed together with its CRC still fails on the body hash.
  std::string otherBody = body;
  otherBody[5] ^= 1;
  EXPECT_FALSE(Parse(File4(otherBody, Sha1(body))));
}

// Each string, whether the version, a folder name or an entry name, must be 1 to 4095 bytes long.
// A zero-length string, or one of 4096 bytes or more, fails the whole load.
TEST(GameVersion4Test, StringLengthsOneTo4095Load) {
  struct Case {
    size_t length;
    bool loads;
  } cases[] = {{0, false}, {1, true}, {4095, true}, {4096, false}, {70000, false}};
  for (const Case& c : cases) {
    std::string text(c.length, 'n');
    VersionEntry entry{.name = text, .size = 1};
    std::string asVersion = MakeVersion4(text, OneFolder());
    std::string asFolder = MakeVersion4("v", {VersionFolder{.name = text, .entries = {entry}}});
    std::string asEntry = MakeVersion4("v", {VersionFolder{.name = "f", .entries = {entry}}});
    EXPECT_EQ(bool(Parse(asVersion)), c.loads) << "version of " << c.length;
    EXPECT_EQ(bool(Parse(asFolder)), c.loads) << "folder name of " << c.length;
    EXPECT_EQ(bool(Parse(asEntry)), c.loads) << "entry name of " << c.length;
  }
  Strong<Game::GameVersion4> longest = Parse(MakeVersion4(std::string(4095, 'n'), OneFolder()));
  ASSERT_TRUE(longest);
  EXPECT_EQ(longest->GetVersion().size(), 4095u);
}

// Stored strings may hold zero bytes, but what the reader keeps ends at the first one, so
// "2.0\0junk" becomes "2.0" and "abc\0def" becomes "abc".
TEST(GameVersion4Test, TextEndsAtTheFirstZeroByte) {
  std::string name("abc\0def", 7);
  VersionEntry entry{.name = name, .size = 1};
  Strong<Game::GameVersion4> version = Parse(
      MakeVersion4(std::string("2.0\0junk", 8), {VersionFolder{.name = name, .entries = {entry}}}));
  ASSERT_TRUE(version);
  EXPECT_TRUE(version->GetVersion() == L"2.0");
  EXPECT_TRUE(version->GetFolders()[0]->name == "abc");
  EXPECT_TRUE(version->GetFolders()[0]->contents[0]->name == "abc");
}

// A folder with no entries fails the load, even next to a good folder, while a list with no
// folders loads empty.
TEST(GameVersion4Test, EntryCountZeroFailsFolderCountZeroLoads) {
  EXPECT_FALSE(Parse(MakeVersion4("v", {VersionFolder{.name = "empty"}})));
  std::vector<VersionFolder> two = OneFolder();
  two.push_back(VersionFolder{.name = "empty"});
  EXPECT_FALSE(Parse(MakeVersion4("v", two)));
  Strong<Game::GameVersion4> none = Parse(MakeVersion4("v", {}));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->GetFolders().empty());
  EXPECT_EQ(none->GetContentCount(), 0u);
}

// An entry is kept when its flags byte, widened as a signed value, has every bit of the mask set,
// so mask 0 keeps everything. With mask 2, for example, flags 0x7F and 3 carry bit 1 and stay,
// while 1 and 0x80 do not.
TEST(GameVersion4Test, MaskKeepsEntriesCarryingAllItsBits) {
  std::vector<VersionEntry> entries;
  for (uint8_t flags : {0x01, 0x02, 0x03, 0x00, 0x80, 0x7F}) {
    std::string name = "f";
    name += std::to_string(flags);
    entries.push_back(VersionEntry{.name = name, .size = 1, .flags = flags});
  }
  std::string file = MakeVersion4("v", {VersionFolder{.name = "d", .entries = entries}});
  struct Case {
    uint32_t mask;
    std::vector<std::string> kept;
  } cases[] = {
      {0, {"f1", "f2", "f3", "f0", "f128", "f127"}},
      {2, {"f2", "f3", "f127"}},
      {1, {"f1", "f3", "f127"}},
      // Flags widen as a signed byte: 0x80 carries every high bit of the mask.
      {0x100, {"f128"}},
      {0xFFFFFF80, {"f128"}},
  };
  for (const Case& c : cases) {
    Strong<Game::GameVersion4> version = Parse(file, c.mask);
    ASSERT_TRUE(version);
    std::vector<std::string> kept;
    for (const auto& content : version->GetFolders()[0]->contents) {
      kept.push_back(content->name.c_str());
    }
    EXPECT_EQ(kept, c.kept) << "mask " << c.mask;
    EXPECT_EQ(version->GetContentCount(), c.kept.size()) << "mask " << c.mask;
  }
  // A folder whose entries were all dropped is still listed.
  Strong<Game::GameVersion4> none = Parse(file, 0x141);
  ASSERT_TRUE(none);
  ASSERT_EQ(none->GetFolders().size(), 1u);
  EXPECT_TRUE(none->GetFolders()[0]->contents.empty());
  EXPECT_EQ(none->GetContentCount(), 0u);
}

// Each body gets a matching CRC and hash from File4, so only the body's own structure can fail.
// The failures are a wrong or short magic, a length running past the end, a list that is not raw
// deflate or inflates short, and counts too large for the data.
TEST(GameVersion4Test, DamagedBodiesFail) {
  std::string packed = RawDeflate(FolderList4(OneFolder()));
  std::string list = FolderList4(OneFolder());
  struct Case {
    const char* what;
    std::string body;
  } cases[] = {
      {"wrong magic", "ver5" + Block("v") + Block(packed)},
      {"magic alone", "ver4"},
      {"short magic", "ver"},
      {"version past the end", "ver4" + U32(10) + "abc"},
      {"packed length past the end",
       "ver4" + Block("v") + U32(uint32_t(packed.size() + 1)) + packed},
      {"no packed length", "ver4" + Block("v")},
      {"list not deflated", "ver4" + Block("v") + Block(list)},
      {"list cut short", "ver4" + Block("v") + Block(RawDeflate(list.substr(0, list.size() - 1)))},
      {"list damaged", "ver4" + Block("v") + Block(packed.substr(0, packed.size() / 2))},
      {"huge folder count", "ver4" + Block("v") + Block(RawDeflate(U32(0xFFFFFFFF)))},
      {"huge entry count",
       "ver4" + Block("v") + Block(RawDeflate(U32(1) + U32(0) + Block("d") + U32(0xFFFFFFFF)))},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(Parse(File4(c.body, Sha1(c.body)))) << c.what;
  }
  // Bytes after the packed list are ignored.
  std::string tail = "ver4" + Block("v") + Block(packed) + "trailing";
  EXPECT_TRUE(Parse(File4(tail, Sha1(tail))));
}

// A string length running past the body is reported through the warning output with the invalid
// format message.
TEST(GameVersion4Test, ReadsPastTheBodyAreReportedAsInvalidFormat) {
  std::string body = "ver4" + U32(10) + "abc";
  TestSupport::WarningCapture capture;
  EXPECT_FALSE(Parse(File4(body, Sha1(body))));
  std::string out = capture.Finish();
  EXPECT_NE(out.find("\tInvalid game.version format\n"), std::string::npos) << out;
}

// A folder list of `folders` folders, each with `perFolder` entries named `entryName`, written
// straight into one string: the sizes here are too large for the entry structs of the writer.
std::string LargeList(uint32_t folders, uint32_t perFolder, const std::string& entryName) {
  // Each entry is a name block, a size of 1, a CRC of 0 and flags 3. Each folder is its number,
  // the name "f" and its entry count, all in the order the reader expects.
  const std::string entry = Block(entryName) + U32(1) + U32(0) + char(3);
  std::string list = U32(folders);
  list.reserve(list.size() + size_t(folders) * (12 + entry.size() * perFolder));
  for (uint32_t i = 0; i < folders; ++i) {
    list += U32(i) + Block("f") + U32(perFolder);
    for (uint32_t j = 0; j < perFolder; ++j) list += entry;
  }
  return list;
}

// ParseBody must refuse a list whose entries, counted across all folders, exceed
// kMaxVersionEntries, or whose entry names together exceed kMaxVersionNamesSize. namesAtCap is how
// many 4095-byte names fit within the names cap, so one name fewer than that loads and every entry
// is counted.
TEST(GameVersion4Test, ListsThatWouldBuildTooMuchAreRefusedBeforeTheyAreBuilt) {
  const std::string longName(4095, 'n');
  const uint32_t namesAtCap = uint32_t(Game::kMaxVersionNamesSize / longName.size());
  struct Case {
    const char* what;
    uint32_t folders;
    uint32_t perFolder;
    std::string entryName;
    bool loads;
  };
  const Case cases[] = {
      {"one folder over the entry cap", 1, Game::kMaxVersionEntries + 1, "a", false},
      {"folders together over the entry cap", 2, Game::kMaxVersionEntries / 2 + 1, "a", false},
      {"names over their cap", 1, namesAtCap + 1, longName, false},
      {"names just under their cap", 1, namesAtCap - 1, longName, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A megabyte-sized file at most: the entries compress to nearly nothing.
    const std::string body = Body4("v", RawDeflate(LargeList(c.folders, c.perFolder, c.entryName)));
    ASSERT_LT(body.size(), 1u << 20);
    Strong<Game::GameVersion4> version(new Game::GameVersion4("/root/"));
    // ParseBody takes the body alone, without the CRC, hash or trailer that Parse checks.
    EXPECT_EQ(version->ParseBody(Bytes(body), uint32_t(body.size())), c.loads);
    if (c.loads) {
      EXPECT_EQ(version->GetContentCount(), c.perFolder * c.folders);
    }
  }
}

}  // namespace
