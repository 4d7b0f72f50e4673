/*
 * Exercises the zip archive reader and its stream readers against fixture archives on disk,
 * archives built in memory, and damaged copies of fixtures. Each archive is opened either from a
 * path alone or from the path plus a MemoryRange over the same bytes, and the two ways must agree.
 * Tests compare each entry's name, size, DOS time, attributes, CRC and content with values
 * regenerated by the helpers at the top. Warnings are captured as text so a test can check which
 * diagnostic a refused archive or entry raised. Later sections cover revision parsing, packed
 * readers sharing a window cache, raw readers, several threads, and malformed headers.
 */
#include "io/zip/zip_archive.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "io/zip/zip_packer.h"
#include "io/zip/zip_readers.h"
#include "support/temp_dir.h"
#include "support/warnings.h"
#include "support/zip_builder.h"

namespace {

using NVFS::ZipArchive;
using namespace TestSupport;

// The same data tools/make_zip_fixtures.py put into the fixtures.
std::string Pattern(size_t size, int seed) {
  std::string out(size, '\0');
  // Each byte mixes the position, the seed and the position's 32-byte block; e.g. seed 1 at i = 32
  // gives (224 + 1) ^ 1 = 224.
  for (size_t i = 0; i < size; ++i) out[i] = char(((i * 7 + size_t(seed)) ^ (i >> 5)) & 0xFF);
  return out;
}
const std::string kReadme = "Stored entry text.\n";
std::string Lorem() {
  std::string out;
  // 200 copies of a 57-byte sentence, so 11400 bytes of highly repetitive text.
  for (int i = 0; i < 200; ++i) out += "Lorem ipsum dolor sit amet, consectetur adipiscing elit. ";
  return out;
}
// Every fixture entry and every entry made by Entry must report this packed value from GetDosTime.
constexpr uint32_t kFixtureDosTime = Dos(2021, 6, 15, 12, 30, 44);

std::string FixturePath(const std::string& name) {
  // Resolving against the source tree keeps the tests independent of the working directory.
  return std::string(LAUNCHER_SOURCE_DIR) + "/tests/io/data/zip/" + name;
}
std::string Fixture(const std::string& name) {
  std::string bytes = TempDir::Read(FixturePath(name));
  // An empty read means the fixture is missing; EXPECT rather than ASSERT lets the caller go on
  // and fail later with the name in the message.
  EXPECT_FALSE(bytes.empty()) << name;
  return bytes;
}

std::string RandomBytes(size_t size, unsigned seed) {
  // A fixed seed makes the bytes the same on every run; each 32-bit output is cut to its low byte.
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = char(random());
  return out;
}

std::string ZlibCompress(const std::string& data) {
  // compressBound is the worst case for compress(); size is in and out, holding the real length
  // afterwards, so resize trims the spare room. The result is a zlib-wrapped stream, unlike
  // ZipDeflate's raw form used later.
  uLongf size = compressBound(uLong(data.size()));
  std::string out(size, '\0');
  EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &size,
                     reinterpret_cast<const Bytef*>(data.data()), uLong(data.size())),
            Z_OK);
  out.resize(size);
  return out;
}

// Entries of the archives built here carry the fixtures' time.
ZipItem Entry(const std::string& name, const std::string& data, bool deflate = false,
              bool descriptor = false) {
  ZipItem item{name, data, kFixtureDosTime, deflate};
  // Set apart because the brace initializer above fills only the first four members.
  item.descriptor = descriptor;
  return item;
}

// The range points into the string, so the string must outlive any archive opened over it.
MemoryRange RangeOf(const std::string& bytes) {
  const auto* begin = reinterpret_cast<const uint8_t*>(bytes.data());
  return MemoryRange{begin, begin + bytes.size()};
}

// The entry's whole content; `opened` tells whether it opened at all.
std::string EntryText(ZipArchive* archive, int index, bool* opened = nullptr,
                      uint32_t* flags = nullptr) {
  Strong<CDataStream> entry(archive->OpenEntry(index));
  // Records whether OpenEntry gave a stream before the early return, so callers can tell a null
  // entry from an empty one.
  if (opened) *opened = bool(entry);
  if (!entry) return "";
  if (flags) *flags = entry->GetFlags();
  // A freshly opened entry must start at position 0.
  EXPECT_EQ(entry->GetPosition(), 0u);
  const uint8_t* begin = entry->GetReadBuffer();
  // A null read buffer becomes an empty string, which is how zero-length entries compare equal to
  // "".
  return begin ? std::string(reinterpret_cast<const char*>(begin), entry->GetSize()) : "";
}

std::string ReadAll(IFileReader* reader, uint32_t step) {
  std::string out;
  std::string buffer(step, '\0');
  for (;;) {
    const uint32_t n = reader->Read(buffer.data(), step);
    out.append(buffer.data(), n);
    // A short read ends the loop; e.g. 10 bytes at step 5 read 5, 5, then 0, so sizes that are
    // multiples of the step cost one extra empty read.
    if (n < step) return out;
  }
}

std::string Captured(const std::function<void()>& body) {
  // Returns the warning text emitted while body ran.
  return TestSupport::CaptureWarnings(body);
}

// --- Fixtures, from a file and from memory ------------------------------------------------

struct ExpectedEntry {
  std::string name;
  std::string data;
  // True when the entry is kept uncompressed; this decides both the expected stream flags and
  // whether a plain raw reader is offered.
  bool stored;
};
struct FixtureCase {
  std::string file;
  std::vector<ExpectedEntry> entries;
};

// ZipFixture and FixtureCaseName both index this vector by the same number, and each entries list
// follows the archive's own order.
std::vector<FixtureCase> FixtureCases() {
  return {
      {"stored.zip",
       {{"readme.txt", kReadme, true},
        {"data/", "", true},
        {"data/pattern.bin", Pattern(5000, 1), true},
        {"empty.txt", "", true}}},
      {"deflated.zip",
       {{"readme.txt", kReadme, false},
        {"data/pattern.bin", Pattern(100000, 2), false},
        {"empty.txt", "", false},
        {"text/lorem.txt", Lorem(), false}}},
      {"descriptor.zip",
       {{"readme.txt", kReadme, false},
        {"data/pattern.bin", Pattern(30000, 4), false},
        {"stored.bin", Pattern(3000, 5), true}}},
  };
}

// The parameter is an index into FixtureCases and whether the archive is read from memory instead
// of the file.
class ZipFixture : public testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(ZipFixture, ReadsEveryEntry) {
  const FixtureCase c = FixtureCases()[size_t(std::get<0>(GetParam()))];
  const bool fromMemory = std::get<1>(GetParam());
  const std::string bytes = Fixture(c.file);
  const MemoryRange range = RangeOf(bytes);
  // The path is passed in both modes; only a non-null range makes the archive read from memory.
  Strong<ZipArchive> archive(
      new ZipArchive(FixturePath(c.file).c_str(), fromMemory ? &range : nullptr));

  ASSERT_EQ(archive->GetCount(), int32_t(c.entries.size()));
  for (size_t i = 0; i < c.entries.size(); ++i) {
    const ExpectedEntry& e = c.entries[i];
    const int index = int(i);
    SCOPED_TRACE(e.name);
    nstl::string name;
    archive->GetFileName(index, &name);
    EXPECT_EQ(std::string(name.c_str(), name.size()), e.name);
    EXPECT_EQ(archive->GetFileSize(index), e.data.size());
    EXPECT_EQ(archive->GetDosTime(index), kFixtureDosTime);
    // Directories expect only the DOS directory bit 0x10; files expect Unix mode 0600 in the high
    // 16 bits of the external attributes.
    EXPECT_EQ(archive->GetAttributes(index), e.name.back() == '/' ? 0x10u : 0600u << 16);
    EXPECT_EQ(
        archive->GetCrc(index),
        uint32_t(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), uInt(e.data.size()))));

    bool opened = false;
    uint32_t flags = 0;
    EXPECT_EQ(EntryText(archive.Get(), index, &opened, &flags), e.data);
    EXPECT_TRUE(opened);
    // Stored entries come back readable only, deflated ones readable and writable.
    EXPECT_EQ(flags, e.stored ? uint32_t(CDataStream::kReadable)
                              : uint32_t(CDataStream::kReadable | CDataStream::kWritable));

    // With false, a raw reader exists only for stored entries; deflated ones must give null. The
    // odd step 777 keeps reads out of line with entry sizes.
    Strong<IRawFileReader> raw(archive->OpenRawReader(index, false));
    ASSERT_EQ(bool(raw), e.stored);
    if (raw) {
      EXPECT_EQ(ReadAll(raw.Get(), 777), e.data);
    }
  }
}

std::string FixtureCaseName(const testing::TestParamInfo<ZipFixture::ParamType>& info) {
  // Order must match FixtureCases; e.g. index 1 with memory true names the case DeflatedMemory.
  static const char* const kNames[] = {"Stored", "Deflated", "Descriptor"};
  return std::string(kNames[std::get<0>(info.param)]) +
         (std::get<1>(info.param) ? "Memory" : "File");
}

// Range(0, 3) yields 0, 1, 2, and Combine with Bool gives six cases.
INSTANTIATE_TEST_SUITE_P(FileAndMemory, ZipFixture,
                         testing::Combine(testing::Range(0, 3), testing::Bool()), FixtureCaseName);

TEST(ZipArchive, WidePathOpensAndNamesTheArchive) {
  const std::string path = FixturePath("stored.zip");
  // Widening char by char is exact only for ASCII paths.
  const std::wstring wide(path.begin(), path.end());
  Strong<ZipArchive> archive(new ZipArchive(wide.c_str()));
  EXPECT_EQ(archive->GetCount(), 4);
  EXPECT_EQ(archive->GetName(), path.c_str());
}

// --- Archives that are refused as a whole --------------------------------------------------

TEST(ZipArchive, RefusedArchivesAreEmpty) {
  TempDir dir;
  // A zero-byte file, refused with the same warning as a too-short archive.
  const std::string emptyFile = dir.Write("empty.zip", "");
  struct Case {
    std::string path;
    std::string warning;
  } cases[] = {
      {FixturePath("comment.zip"), "Can't recognize zip dir header"},
      {FixturePath("short21.zip"), "invalid archive header offset"},
      {FixturePath("other_method.zip"), "Entry 1 (bzip2.txt) has wrong compression 12"},
      {emptyFile, "invalid archive header offset"},
      {dir / "missing.zip", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Strong<ZipArchive> archive;
    // Construction runs inside Captured so its warnings are collected; the archive leaves through
    // the reference capture.
    const std::string out = Captured([&] { archive = new ZipArchive(c.path.c_str()); });
    EXPECT_EQ(archive->GetCount(), 0);
    EXPECT_NE(out.find(c.warning), std::string::npos) << out;
    EXPECT_EQ(archive->OpenEntry(0), nullptr);
    // A refused archive reports -1, the same as an archive without a revision entry.
    EXPECT_EQ(archive->GetRevision(), -1);
  }
}

TEST(ZipArchive, IndexEqualToCountIsRefusedWithWarning) {
  Strong<ZipArchive> archive(new ZipArchive(FixturePath("stored.zip").c_str()));
  const std::string out = Captured([&] {
    // The count itself is the first invalid index, and negative indexes are refused too.
    EXPECT_EQ(archive->OpenEntry(4), nullptr);
    EXPECT_EQ(archive->OpenEntry(-1), nullptr);
  });
  EXPECT_NE(out.find("index (4) is too large, totally 4 files in archive"), std::string::npos);
  EXPECT_EQ(archive->OpenRawReader(4, true), nullptr);
  EXPECT_EQ(archive->OpenPackedReader(4, nullptr), nullptr);
  nstl::string name("x");
  // The name is filled beforehand so the test proves an invalid index clears it rather than
  // leaving it alone.
  archive->GetFileName(4, &name);
  EXPECT_TRUE(name.empty());
  EXPECT_EQ(archive->GetFileSize(-1), 0u);
  // A null output pointer gives a warning instead of a write.
  EXPECT_NE(Captured([&] { archive->GetFileName(0, nullptr); }).find("NULL pointer"),
            std::string::npos);
}

// --- Revision ------------------------------------------------------------------------------

TEST(ZipArchive, RevisionFromFixtures) {
  struct Case {
    const char* file;
    int32_t revision;
  } cases[] = {{"revision_dec.zip", 42}, {"revision_hex.zip", 16}, {"no_revision.zip", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Strong<ZipArchive> archive(new ZipArchive(FixturePath(c.file).c_str()));
    ASSERT_GT(archive->GetCount(), 0);
    EXPECT_EQ(archive->GetRevision(), c.revision);
    // Asked twice so a second call must return the same value.
    EXPECT_EQ(archive->GetRevision(), c.revision);
  }
}

TEST(ZipArchive, RevisionTextIsScannedLikeAnInteger) {
  struct Case {
    std::string text;
    int32_t revision;
  } cases[] = {{"  7\n", 7}, {"-5", -5}, {"010", 8}, {"abc", -1}, {"", -1}, {"12abc", 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Followed by a digit that would change the number if the scan ran past the entry.
    const std::string zip = BuildZip({Entry("revision", c.text), Entry("next", "9")});
    const MemoryRange range = RangeOf(zip);
    Strong<ZipArchive> archive(new ZipArchive("revision.zip", &range));
    EXPECT_EQ(archive->GetRevision(), c.revision);
  }
}

// --- Packed files and the zlib-stream reader -----------------------------------------------

TEST(ZipArchive, PackerFileReadsBackThroughTheFileReader) {
  TempDir dir;
  const std::string path = dir / "packed.bin";
  const std::string data = Pattern(200000, 9) + Lorem();
  {
    // The packer lives in its own scope so it is released before the file is reopened for reading.
    Strong<ZipPacker> packer(CreatePacker(path.c_str()));
    ASSERT_TRUE(packer);
    ASSERT_TRUE(packer->Write(data.data(), uint32_t(data.size())));
  }
  // Data is 211400 bytes: step 1 reads bytewise, 4093 splits unevenly, and 1 MiB takes everything
  // in one short read.
  for (uint32_t step : {1u, 4093u, 1u << 20}) {
    Strong<IFileReader> reader(CreateZipFileReader(path.c_str()));
    ASSERT_TRUE(reader->IsOk());
    EXPECT_EQ(ReadAll(reader.Get(), step), data) << step;
    EXPECT_TRUE(reader->IsOk());
    // At the end, a skip with a null destination also returns 0.
    EXPECT_EQ(reader->Read(nullptr, 10), 0u);
  }
  Strong<IFileReader> missing(CreateZipFileReader((dir / "missing.bin").c_str()));
  EXPECT_FALSE(missing->IsOk());
  EXPECT_EQ(missing->Read(nullptr, 1), 0u);
}

TEST(ZipArchive, PackedEntriesOpenStoredAndDeflated) {
  const std::string payload = Pattern(70000, 3) + Lorem();
  const std::string bytes = Fixture("packed.zip");
  const MemoryRange range = RangeOf(bytes);
  // A null source reads from the file, the range reads from memory.
  for (const MemoryRange* source : {static_cast<const MemoryRange*>(nullptr), &range}) {
    Strong<ZipArchive> archive(new ZipArchive(FixturePath("packed.zip").c_str(), source));
    ASSERT_EQ(archive->GetCount(), 2);
    // One cache is shared by the cached readers of both entries; the uncached reader, read
    // bytewise, must give the same payload.
    Strong<MappedStream> cache;
    for (int i = 0; i < 2; ++i) {
      Strong<IFileReader> cached(archive->OpenPackedReader(i, &cache));
      Strong<IFileReader> uncached(archive->OpenPackedReader(i, nullptr));
      ASSERT_TRUE(cached && uncached);
      EXPECT_EQ(ReadAll(cached.Get(), 1000), payload);
      EXPECT_EQ(ReadAll(uncached.Get(), 1), payload);
    }
  }
}

TEST(ZipReader, StepsSkipsAndTheEnd) {
  const std::string data = RandomBytes(50000, 1) + Lorem();
  Strong<CMemoryStream> compressed(new CMemoryStream());
  const std::string z = ZlibCompress(data);
  compressed->Write(z.data(), uint32_t(z.size()));

  Strong<IFileReader> whole(CreateZipMemoryReader(compressed.Get()));
  // A step above the data size returns everything in one short read.
  EXPECT_EQ(ReadAll(whole.Get(), uint32_t(data.size()) + 100), data);

  Strong<IFileReader> bytewise(CreateZipMemoryReader(compressed.Get()));
  EXPECT_EQ(ReadAll(bytewise.Get(), 1), data);

  // Skipping with a null destination, then a read past the end gives what remained.
  Strong<IFileReader> skipping(CreateZipMemoryReader(compressed.Get()));
  // A null destination skips bytes and still counts them; data is 61400 bytes, so the next read
  // returns the remaining 21400.
  EXPECT_EQ(skipping->Read(nullptr, 40000), 40000u);
  std::string rest(data.size(), '\0');
  EXPECT_EQ(skipping->Read(rest.data(), uint32_t(rest.size())), data.size() - 40000);
  rest.resize(data.size() - 40000);
  EXPECT_EQ(rest, data.substr(40000));
  EXPECT_TRUE(skipping->IsOk());

  // Raw deflate data through the raw form.
  Strong<CMemoryStream> raw(new CMemoryStream());
  const std::string r = ZipDeflate(data);
  raw->Write(r.data(), uint32_t(r.size()));
  // true selects deflate data without the zlib wrapper, matching ZipDeflate's output.
  Strong<IFileReader> rawReader(CreateZipMemoryReader(raw.Get(), true));
  EXPECT_EQ(ReadAll(rawReader.Get(), 4096), data);
}

TEST(ZipReader, DamagedOrShortStreamsFail) {
  const std::string data = RandomBytes(20000, 2);
  const std::string z = ZlibCompress(data);
  std::string corrupt = z;
  // XOR over bytes 100 to 139 damages the middle of the stream while leaving its start intact.
  for (size_t i = 100; i < 140; ++i) corrupt[i] = char(corrupt[i] ^ 0x55);
  for (const std::string& bad : {z.substr(0, z.size() / 2), corrupt, std::string("\x78\x9c"),
                                 std::string("not a zlib stream")}) {
    Strong<CMemoryStream> stream(new CMemoryStream());
    stream->Write(bad.data(), uint32_t(bad.size()));
    Strong<IFileReader> reader(CreateZipMemoryReader(stream.Get()));
    std::string out(data.size(), '\0');
    // A damaged stream yields 0 for the whole request rather than the part that inflated, then
    // stays failed.
    EXPECT_EQ(reader->Read(out.data(), uint32_t(out.size())), 0u);
    EXPECT_FALSE(reader->IsOk());
    EXPECT_EQ(reader->Read(out.data(), 1), 0u);
  }
}

// --- Raw readers ---------------------------------------------------------------------------

TEST(RawReader, SeeksAndReadsInsideTheRange) {
  Strong<ZipArchive> archive(new ZipArchive(FixturePath("stored.zip").c_str()));
  // Entry 2 of stored.zip is data/pattern.bin, 5000 bytes.
  Strong<IRawFileReader> reader(archive->OpenRawReader(2, false));
  ASSERT_TRUE(reader && reader->IsOk());
  const std::string data = Pattern(5000, 1);
  EXPECT_EQ(reader->GetSize(), 5000u);
  EXPECT_EQ(reader->Seek(4990), 4990u);
  char tail[20] = {};
  // Only 10 bytes remain after 4990, so a 20-byte request returns 10.
  EXPECT_EQ(reader->Read(tail, sizeof(tail)), 10u);
  EXPECT_EQ(std::string(tail, 10), data.substr(4990));
  EXPECT_EQ(reader->Read(tail, sizeof(tail)), 0u);
  EXPECT_EQ(reader->Seek(5000), 5000u);  // ignored: outside the range
  // The ignored seek leaves the position at the end, so nothing more can be read.
  EXPECT_EQ(reader->Read(tail, 1), 0u);
  reader->Seek(0);
  EXPECT_EQ(ReadAll(reader.Get(), 3), data);

  Strong<ZipArchive> deflated(new ZipArchive(FixturePath("deflated.zip").c_str()));
  EXPECT_EQ(deflated->OpenRawReader(1, false), nullptr);
  // With true the deflated entry gets a reader over its compressed bytes; GetSize is the
  // compressed length, compared with the bytes at the entry's data offset.
  Strong<IRawFileReader> packed(deflated->OpenRawReader(1, true));
  ASSERT_TRUE(packed);
  const std::string bytes = Fixture("deflated.zip");
  EXPECT_EQ(ReadAll(packed.Get(), 4096), bytes.substr(DataOffset(bytes, 1), packed->GetSize()));
}

TEST(RawReader, WholeFileAndMissingFile) {
  TempDir dir;
  // 3 MiB, read with a step of 70001 that does not divide it.
  const std::string data = RandomBytes(3 << 20, 3);
  const std::string path = dir.Write("plain.bin", data);
  Strong<IRawFileReader> reader(CreateRawFileReader(path.c_str()));
  ASSERT_TRUE(reader->IsOk());
  EXPECT_EQ(reader->GetSize(), data.size());
  EXPECT_EQ(ReadAll(reader.Get(), 70001), data);

  Strong<IRawFileReader> missing(CreateRawFileReader((dir / "none").c_str()));
  EXPECT_FALSE(missing->IsOk());
  char c;
  EXPECT_EQ(missing->Read(&c, 1), 0u);
}

// --- Large entries across read windows -----------------------------------------------------

TEST(ZipArchive, LargeEntriesAcrossWindowsFromFileAndMemory) {
  const std::string random = RandomBytes(1500000, 4);
  const std::string stored = RandomBytes(3 << 20, 5);
  const std::string packedPayload = RandomBytes(2500000, 6);
  // packed.bin is stored as is but holds a zlib stream, which OpenPackedReader inflates; the other
  // three mix deflated, stored and descriptor forms.
  const std::string zip = BuildZip({Entry("random.bin", random, true), Entry("stored.bin", stored),
                                    Entry("packed.bin", ZlibCompress(packedPayload), false, true),
                                    Entry("descriptor.bin", random, true, true)});
  TempDir dir;
  const std::string path = dir.Write("large.zip", zip);
  const MemoryRange range = RangeOf(zip);
  for (const MemoryRange* source : {static_cast<const MemoryRange*>(nullptr), &range}) {
    Strong<ZipArchive> archive(new ZipArchive(path.c_str(), source));
    ASSERT_EQ(archive->GetCount(), 4);
    EXPECT_EQ(EntryText(archive.Get(), 0), random);
    EXPECT_EQ(EntryText(archive.Get(), 1), stored);
    EXPECT_EQ(EntryText(archive.Get(), 3), random);
    // Two readers that share one window cache, at different speeds: the window moves back and
    // forth under both.
    Strong<MappedStream> cache;
    Strong<IFileReader> fast(archive->OpenPackedReader(2, &cache));
    Strong<IFileReader> slow(archive->OpenPackedReader(2, &cache));
    ASSERT_TRUE(fast && slow);
    std::string a, b, chunk(65537, '\0');
    // fast takes 65537 bytes per step and slow 20000, so slow falls further behind each round
    // until fast reaches the end.
    for (uint32_t n; (n = fast->Read(chunk.data(), 65537)) > 0;) {
      a.append(chunk.data(), n);
      b.append(chunk.data(), slow->Read(chunk.data(), 20000));
    }
    // Drains what slow still lacks after fast finished.
    b += ReadAll(slow.Get(), 20000);
    EXPECT_EQ(a, packedPayload);
    EXPECT_EQ(b, packedPayload);
    Strong<IRawFileReader> raw(archive->OpenRawReader(1, false));
    ASSERT_TRUE(raw);
    EXPECT_EQ(ReadAll(raw.Get(), 100003), stored);
  }
}

TEST(ZipArchive, StoredEntryOutlivesItsArchive) {
  Strong<CDataStream> entry;
  {
    Strong<ZipArchive> archive(new ZipArchive(FixturePath("stored.zip").c_str()));
    // The stream is taken out of the scope; the archive is released at its end while the entry
    // still has to give the pattern.
    entry = archive->OpenEntry(2);
  }
  ASSERT_TRUE(entry);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry->GetReadBuffer()), entry->GetSize()),
            Pattern(5000, 1));
}

TEST(ZipArchive, EntriesOpenFromSeveralThreads) {
  Strong<ZipArchive> archive(new ZipArchive(FixturePath("deflated.zip").c_str()));
  const std::vector<ExpectedEntry> expected = FixtureCases()[1].entries;
  // One counter per thread so no two threads write the same element; they are read only after
  // every join.
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < archive->GetCount(); ++i) {
          Strong<CDataStream> entry(archive->OpenEntry(i));
          const std::string& want = expected[size_t(i)].data;
          // memcmp is skipped for empty entries, whose read buffer may be null.
          if (!entry || entry->GetSize() != want.size() ||
              (want.size() && std::memcmp(entry->GetReadBuffer(), want.data(), want.size())))
            ++mismatches[size_t(t)];
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

// --- Malformed archives from outside -------------------------------------------------------

struct Damage {
  const char* what;
  const char* fixture;
  std::function<void(std::string*)> patch;
  int nullEntry;  // -1: the archive must come up empty; else this entry must open as null
  const char* warning;
};

// Patches write ZIP fields at their standard offsets: end record +12 directory size, +16 directory
// offset; central record +24 uncompressed size, +28 name length, +30 extra length, +42 local
// header offset; local header +18 compressed size, +22 uncompressed size, +26 name length.
std::vector<Damage> Damages() {
  return {
      {"truncated central directory", "deflated.zip",
       [](std::string* z) { Set32(z, EndRecord(*z) + 12, Get32(*z, EndRecord(*z) + 12) + 1000); },
       -1, "central directory lies outside"},
      {"directory offset past the end", "deflated.zip",
       [](std::string* z) { Set32(z, EndRecord(*z) + 16, 0xFFFFFFF0u); }, -1,
       "central directory lies outside"},
      {"directory size wrapping past 4 GiB", "deflated.zip",
       [](std::string* z) { Set32(z, EndRecord(*z) + 12, 0xFFFFFFFFu); }, -1,
       "central directory lies outside"},
      {"name length past the end", "deflated.zip",
       [](std::string* z) { Set16(z, CentralRecord(*z, 3) + 28, 0xFFFF); }, -1,
       "Entry 3 (text/lorem.txt"},
      {"extra length past the end", "stored.zip",
       [](std::string* z) { Set16(z, CentralRecord(*z, 0) + 30, 0x8000); }, -1,
       "has wrong signature"},
      {"broken central signature", "stored.zip",
       [](std::string* z) { Set32(z, CentralRecord(*z, 1), 0x12345678); }, -1,
       "Entry 1 (data/) has wrong signature"},
      {"archive cut in half", "deflated.zip", [](std::string* z) { z->resize(z->size() / 2); }, -1,
       "Can't recognize zip dir header"},
      {"local header offset past the end", "deflated.zip",
       [](std::string* z) { Set32(z, CentralRecord(*z, 1) + 42, 0xFFFFFFE0u); }, 1,
       "local header of entry 1 lies outside"},
      {"local header cut by the end", "stored.zip",
       [](std::string* z) { Set32(z, CentralRecord(*z, 2) + 42, uint32_t(z->size() - 10)); }, 2,
       "local header of entry 2 lies outside"},
      {"huge declared size", "deflated.zip",
       [](std::string* z) { Set32(z, LocalHeader(*z, 3) + 22, 0xFFFFFFFFu); }, 3,
       "cannot come from"},
      {"huge compressed size", "deflated.zip",
       [](std::string* z) { Set32(z, LocalHeader(*z, 1) + 18, 0xFFFFFFFFu); }, 1,
       "data of entry 1 lies outside"},
      {"huge sizes in a descriptor entry", "descriptor.zip",
       [](std::string* z) { Set32(z, CentralRecord(*z, 1) + 24, 0xFFFFFFFFu); }, 1,
       "cannot come from"},
      {"local name length past the end", "stored.zip",
       [](std::string* z) { Set16(z, LocalHeader(*z, 2) + 26, 0xFFFF); }, 2,
       "data of entry 2 lies outside"},
      {"stored sizes that differ", "stored.zip",
       [](std::string* z) { Set32(z, LocalHeader(*z, 2) + 22, 4000); }, 2, "two different sizes"},
      {"corrupt deflate data", "deflated.zip",
       [](std::string* z) {
         // Flips the first 16 bytes of entry 1's deflate data.
         for (size_t i = 0; i < 16; ++i) (*z)[DataOffset(*z, 1) + i] ^= 0x5A;
       },
       1, "can't inflate"},
      {"declared size above the data", "deflated.zip",
       [](std::string* z) { Set32(z, LocalHeader(*z, 3) + 22, 20000); }, 3, "can't inflate"},
      {"deflate data cut short", "deflated.zip",
       [](std::string* z) {
         // Halving entry 1's compressed size leaves inflate without the rest of its input.
         Set32(z, LocalHeader(*z, 1) + 18, Get32(*z, LocalHeader(*z, 1) + 18) / 2);
       },
       1, "can't inflate"},
  };
}

TEST(ZipArchive, MalformedArchivesGiveEmptyOrNull) {
  TempDir dir;
  for (const Damage& d : Damages()) {
    SCOPED_TRACE(d.what);
    std::string zip = Fixture(d.fixture);
    // The patch comes before the write, so the file and the memory range hold the same damaged
    // bytes.
    d.patch(&zip);
    const std::string path = dir.Write("damaged.zip", zip);
    const MemoryRange range = RangeOf(zip);
    for (const MemoryRange* source : {static_cast<const MemoryRange*>(nullptr), &range}) {
      Strong<ZipArchive> archive;
      const std::string out = Captured([&] {
        // The OpenEntry and OpenPackedReader calls stay inside Captured because entry-level faults
        // are reported only when an entry is opened.
        archive = new ZipArchive(path.c_str(), source);
        if (d.nullEntry >= 0) {
          EXPECT_EQ(archive->OpenEntry(d.nullEntry), nullptr);
          EXPECT_EQ(archive->OpenPackedReader(d.nullEntry, nullptr), nullptr);
        }
      });
      EXPECT_NE(out.find(d.warning), std::string::npos) << out;
      if (d.nullEntry < 0) {
        EXPECT_EQ(archive->GetCount(), 0);
        // A negative nullEntry means the whole archive must be refused, so there are no entries to
        // try.
        continue;
      }
      // The other entries still open.
      ASSERT_GT(archive->GetCount(), 0);
      for (int i = 0; i < archive->GetCount(); ++i) {
        if (i == d.nullEntry) continue;
        bool opened = false;
        // Only opening is checked here; the contents of the intact entries are not compared.
        EntryText(archive.Get(), i, &opened);
        EXPECT_TRUE(opened) << i;
      }
    }
  }
}

}  // namespace
