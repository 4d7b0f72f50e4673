/*
 * Tests the growth, read, seek and size rules of the data streams through CMemoryStream, through
 * ForeignStream over memory it does not own, and through CFileStream. The memory-stream tests pin
 * exact capacities, so a change to the growth rule means updating those numbers. ForeignStream
 * records each Reallocate request instead of moving memory. This lets the read-only-page and 4
 * GiB-reservation fixtures check that refused writes and overflowing positions never ask for
 * growth or touch the buffer. The file-stream tests check what is on disk after each stream is
 * destroyed.
 */
#include "io/streams/data_stream.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "io/streams/file_stream.h"
#include "support/temp_dir.h"
#include "support/warnings.h"

namespace {

// One mebibyte, the size above which the growth cases expect linear steps instead of doubling.
constexpr uint32_t kMiB = 0x100000;

std::string Content(CDataStream& s) {
  // Begin is null for a stream without a buffer, and that reads as empty content.
  const uint8_t* p = s.Begin();
  return p ? std::string(reinterpret_cast<const char*>(p), s.GetSize()) : std::string();
}

std::string CaptureWarnings(const std::function<void()>& body) {
  return TestSupport::CaptureWarnings(body);
}

TEST(MemoryStreamTest, StartsWith32BytesAndGrowsToOnePageOnTheFirstLargeWrite) {
  CMemoryStream s;
  EXPECT_EQ(s.GetCapacity(), 32u);
  EXPECT_EQ(s.GetSize(), 0u);
  EXPECT_EQ(s.GetFlags(), 6u);
  // 33 bytes exceed the initial 32, so this write forces the first growth, which goes straight to
  // 4096.
  std::string bytes(33, 'x');
  ASSERT_TRUE(s.Write(bytes.data(), 33));
  EXPECT_EQ(s.GetCapacity(), 4096u);
  EXPECT_EQ(Content(s), bytes);
  EXPECT_EQ(s.GetPosition(), 33u);
}

struct GrowthCase {
  uint32_t startCapacity;  // 0: a fresh stream
  uint32_t writeAt;
  uint32_t writeSize;
  uint32_t expectedCapacity;
};

TEST(MemoryStreamTest, GrowthRule) {
  // The capacity after the one write depends on where it ends. Ending at 5000, past the first
  // page, doubles to 8192, and ending at 3000 fits in 4096. A 512 KiB stream that needs one more
  // byte doubles to exactly 1 MiB, while a 2 MiB stream adds 1 MiB to reach 3 MiB.
  const GrowthCase cases[] = {
      {0, 0, 33, 4096},
      {0, 4000, 1000, 8192},  // position 5000
      {0, 0, 3000, 4096},
      {0, 0, 4096, 8192},  // the doubling reaches a second page
      {0, 0, 4097, 8192},
      {2 * kMiB, 2 * kMiB, 1, 3 * kMiB},  // past 1 MiB: linear, not doubling
      {kMiB / 2, kMiB / 2, 1, kMiB},      // below: doubling, rounded down to a page
  };
  for (const GrowthCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "at " << c.writeAt << " size " << c.writeSize);
    CMemoryStream s;
    // Cases with a start capacity preset it through Reallocate, so the write that follows starts
    // from a full buffer.
    if (c.startCapacity) s.Reallocate(0, c.startCapacity);
    // SeekTo past the end extends the size with zeros, which is why the size after the write is
    // writeAt plus writeSize.
    ASSERT_TRUE(s.SeekTo(c.writeAt));
    std::vector<char> bytes(c.writeSize, 'a');
    ASSERT_TRUE(s.Write(bytes.data(), c.writeSize));
    EXPECT_EQ(s.GetCapacity(), c.expectedCapacity);
    EXPECT_EQ(s.GetSize(), c.writeAt + c.writeSize);
  }
}

TEST(MemoryStreamTest, LargeStreamsGrowAtMostOneMiBPastTheNeededSize) {
  CMemoryStream s;
  std::vector<uint8_t> chunk(70000);
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = uint8_t(i * 7);
  uint32_t capacity = s.GetCapacity();
  int growths = 0;
  // Appending 70000-byte chunks up to 9 MiB crosses 1 MiB, so both the doubling and the linear
  // growth are exercised.
  while (s.GetSize() < 9 * kMiB) {
    ASSERT_TRUE(s.Write(chunk.data(), uint32_t(chunk.size())));
    if (s.GetCapacity() != capacity) {
      ++growths;
      EXPECT_EQ(s.GetCapacity() % 4096, 0u);
      EXPECT_GE(s.GetCapacity(), s.GetSize());
      // Every growth must stay page-aligned, cover the content, and leave at most 1 MiB of slack.
      EXPECT_LE(s.GetCapacity() - s.GetSize(), kMiB);
      capacity = s.GetCapacity();
    }
  }
  EXPECT_GT(growths, 8);
  // The content survived every move of the buffer.
  const uint8_t* p = s.Begin();
  // The stride of 4099 lands at varied offsets within the 70000-byte chunk, so the check covers
  // different parts of each copy.
  for (uint32_t i = 0; i < s.GetSize(); i += 4099) ASSERT_EQ(p[i], uint8_t((i % 70000) * 7));
}

TEST(DataStreamTest, ReadingToTheEndAndPastIt) {
  CMemoryStream s;
  ASSERT_TRUE(s.Write("abcdefgh", 8));
  // Seek takes a pointer into the buffer rather than an offset; Begin rewinds to position 0.
  ASSERT_TRUE(s.Seek(s.Begin()));
  char out[10];
  EXPECT_EQ(s.Read(out, 8), 8u);
  EXPECT_EQ(std::string(out, 8), "abcdefgh");
  EXPECT_FALSE(s.IsFailed());

  EXPECT_EQ(s.Read(out, 0), 0u);  // a 0-byte read at the end is no failure
  EXPECT_FALSE(s.IsFailed());

  std::memset(out, 'z', sizeof(out));
  // At the end, a 3-byte read returns 0, zero-fills exactly the 3 requested bytes and marks the
  // stream failed.
  EXPECT_EQ(s.Read(out, 3), 0u);
  EXPECT_EQ(std::string(out, 3), std::string(3, '\0'));
  EXPECT_EQ(out[3], 'z');  // nothing past the request is touched
  EXPECT_TRUE(s.IsFailed());
  EXPECT_TRUE(s.IsOk());  // the failed flag does not take the read access away
}

TEST(DataStreamTest, ShortReadDeliversTheRestAndZeroFills) {
  CMemoryStream s;
  ASSERT_TRUE(s.Write("0123456789", 10));
  ASSERT_TRUE(s.SeekTo(6));
  char out[10];
  std::memset(out, 'z', sizeof(out));
  EXPECT_EQ(s.Read(out, 10), 4u);
  EXPECT_EQ(std::string(out, 4), "6789");
  EXPECT_EQ(std::string(out + 4, 6), std::string(6, '\0'));
  EXPECT_TRUE(s.IsFailed());
  // Once the stream has failed it hands out no read buffer.
  EXPECT_EQ(s.GetReadBuffer(), nullptr);
}

TEST(DataStreamTest, SeekPastTheEndExtendsWithZerosAndGrows) {
  CMemoryStream s;
  ASSERT_TRUE(s.Write("abc", 3));
  // Seeking to 20 on a 3-byte stream extends the size to 20 with zeros while staying inside the
  // initial 32-byte capacity.
  ASSERT_TRUE(s.SeekTo(20));
  EXPECT_EQ(s.GetSize(), 20u);
  EXPECT_EQ(s.GetCapacity(), 32u);
  EXPECT_EQ(Content(s), std::string("abc") + std::string(17, '\0'));

  // A seek to 5000 needs more than one page, so the capacity grows to 8192, just as a write ending
  // there would.
  ASSERT_TRUE(s.Seek(s.Begin() + 5000));
  EXPECT_EQ(s.GetSize(), 5000u);
  EXPECT_EQ(s.GetCapacity(), 8192u);
  EXPECT_EQ(Content(s).substr(3), std::string(4997, '\0'));
}

TEST(DataStreamTest, SeekBeforeTheBeginningIsRefused) {
  CMemoryStream s;
  ASSERT_TRUE(s.Write("abc", 3));
  // The address one byte before the buffer is formed through uintptr_t rather than by pointer
  // arithmetic before the start of the array.
  const auto* before = reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(s.Begin()) - 1);
  std::string out = CaptureWarnings([&] { EXPECT_FALSE(s.Seek(before)); });
  EXPECT_NE(out.find("pointer out of buffer"), std::string::npos);
  // A refused seek leaves position and size unchanged and does not fail the stream, unlike a short
  // read.
  EXPECT_EQ(s.GetPosition(), 3u);
  EXPECT_EQ(s.GetSize(), 3u);
  EXPECT_FALSE(s.IsFailed());
}

TEST(DataStreamTest, SetSize) {
  CMemoryStream s;
  ASSERT_TRUE(s.Write("abcdef", 6));
  // Cutting to 0 also moves the position to 0, since it cannot lie past the end.
  ASSERT_TRUE(s.SetSize(0));
  EXPECT_EQ(s.GetSize(), 0u);
  EXPECT_EQ(s.GetPosition(), 0u);

  ASSERT_TRUE(s.Write("abcdef", 6));
  ASSERT_TRUE(s.SeekTo(1));
  ASSERT_TRUE(s.SetSize(2));  // cuts the content, keeps the position inside it
  EXPECT_EQ(s.GetPosition(), 1u);
  ASSERT_TRUE(s.SetSize(6));  // the old bytes behind the cut must not come back
  EXPECT_EQ(Content(s), std::string("ab") + std::string(4, '\0'));
  EXPECT_EQ(s.GetPosition(), 1u);

  // Growing to 10000 zero-fills everything after "ab" and leaves the position where it was.
  ASSERT_TRUE(s.SetSize(10000));
  EXPECT_EQ(s.GetSize(), 10000u);
  EXPECT_EQ(s.GetPosition(), 1u);
  EXPECT_EQ(Content(s).substr(2), std::string(9998, '\0'));
}

TEST(DataStreamTest, AllocateGivesExactlyTheRequestedContent) {
  CMemoryStream s;
  ASSERT_TRUE(s.Write("abc", 3));
  // Allocate drops the old content and position and gives a buffer of exactly 100 bytes at
  // position 0, which the caller fills through GetWriteBuffer.
  s.Allocate(100);
  EXPECT_EQ(s.GetSize(), 100u);
  EXPECT_EQ(s.GetCapacity(), 100u);
  EXPECT_EQ(s.GetPosition(), 0u);
  EXPECT_EQ(s.GetFlags(), 6u);
  ASSERT_NE(s.GetWriteBuffer(), nullptr);
  std::memset(s.GetWriteBuffer(), 'q', 100);
  EXPECT_EQ(Content(s), std::string(100, 'q'));
}

TEST(DataStreamTest, BothFacesShareOneCount) {
  auto* s = new CMemoryStream;
  // One object serves as both IFileWriter and IFileReader, and both handles count on it, so
  // dropping the writer leaves it alive for the reader.
  Strong<IFileWriter> writer(s);
  Strong<IFileReader> reader(s);
  EXPECT_EQ(s->StrongCount(), 2);
  writer.Reset();
  ASSERT_TRUE(reader->IsOk());
  EXPECT_EQ(s->StrongCount(), 1);
}

// A stream over memory that it does not own: a read-only page, or a large reservation that is
// never touched beyond its first pages.
class ForeignStream : public CDataStream {
 public:
  ForeignStream(uint8_t* buffer, uint32_t capacity, uint32_t used, uint32_t flags)
      : CDataStream(flags) {
    // Size and position both start at used, so writes append after the existing bytes.
    SetBuffer(buffer, capacity, used, used, flags);
  }
  // Instead of moving memory, records the requested capacity and widens the view over the same
  // buffer; the fixtures make that memory large enough or expect no request at all.
  void Reallocate(uint32_t, uint32_t newCapacity) override {
    requested.push_back(newCapacity);
    SetBuffer(begin_, newCapacity, GetPosition(), GetSize(), flags_);
  }
  std::vector<uint32_t> requested;
};

class ReadOnlyPageTest : public testing::Test {
 protected:
  void SetUp() override {
    // The page is filled while writable, then made read-only, so any write by the stream into it
    // would fault the test process.
    void* p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    page_ = static_cast<uint8_t*>(p);
    std::memset(page_, 'r', 100);
    ASSERT_EQ(mprotect(page_, 4096, PROT_READ), 0);
  }
  void TearDown() override { munmap(page_, 4096); }
  uint8_t* page_ = nullptr;
};

TEST_F(ReadOnlyPageTest, WritesToAReadOnlyStreamAreRefusedWithoutTouchingTheBuffer) {
  ForeignStream s(page_, 4096, 100, CDataStream::kReadable);
  std::string out = CaptureWarnings([&] {
    EXPECT_FALSE(s.Write("x", 1));
    EXPECT_FALSE(s.SetSize(10));
    EXPECT_FALSE(s.SeekTo(200));  // would zero bytes of the page
    EXPECT_EQ(s.GetWriteBuffer(), nullptr);
  });
  EXPECT_NE(out.find("No write access rights"), std::string::npos);
  // No growth was even requested, and the page's first byte and the stream's size are unchanged.
  EXPECT_TRUE(s.requested.empty());
  EXPECT_EQ(page_[0], 'r');
  EXPECT_EQ(s.GetSize(), 100u);
}

class ReservationTest : public testing::Test {
 protected:
  // 4 GiB, one past the largest value a uint32_t capacity or position can hold.
  static constexpr size_t kSize = size_t(1) << 32;
  void SetUp() override {
    // MAP_NORESERVE lets the whole range be reserved without backing memory; only the pages that
    // are touched cost anything.
    void* p = mmap(nullptr, kSize, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) GTEST_SKIP() << "no 4 GiB address range";
    base_ = static_cast<uint8_t*>(p);
  }
  void TearDown() override {
    if (base_) munmap(base_, kSize);
  }
  uint8_t* base_ = nullptr;
};

TEST_F(ReservationTest, GrowthIsComputedWithoutWrapping) {
  // Capacity and size are both 3 GiB, so doubling would need 6 GiB and wrap in 32 bits. The one
  // request expected is 3 GiB plus 1 MiB, from the linear rule.
  const uint32_t three = 3u << 30;
  ForeignStream s(base_, three, three, CDataStream::kReadable | CDataStream::kWritable);
  ASSERT_TRUE(s.SeekTo(three + 1));
  ASSERT_EQ(s.requested.size(), 1u);
  EXPECT_EQ(s.requested[0], three + kMiB);
}

TEST_F(ReservationTest, APositionPast4GiBFailsTheStream) {
  // Ten bytes below the 32-bit limit, so a 20-byte write would end 9 bytes past 2^32, which wraps
  // to 9 in 32 bits.
  const uint32_t used = UINT32_MAX - 10;
  ForeignStream s(base_, used, used, CDataStream::kReadable | CDataStream::kWritable);
  s.SeekTo(used);
  // A marker at offset 0 that a wrapped write would overwrite.
  base_[0] = 'k';
  char bytes[20] = {};
  std::string out = CaptureWarnings([&] { EXPECT_FALSE(s.Write(bytes, sizeof(bytes))); });
  EXPECT_NE(out.find("pointer out of buffer"), std::string::npos);
  EXPECT_TRUE(s.IsFailed());
  EXPECT_EQ(s.GetSize(), used);
  EXPECT_EQ(base_[0], 'k');  // a wrapped position would have written at the start
  EXPECT_TRUE(s.requested.empty());
}

// File streams ---------------------------------------------------------------------------------

off_t DiskSize(const std::string& path) {
  struct stat info;
  // Returns -1 for a missing path, so tests can assert that nothing was created.
  return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

TEST(FileStreamTest, WritingStartsEmptyAndEndsAtTheWrittenLength) {
  TestSupport::TempDir dir;
  const std::string path = dir.Write("old.bin", std::string(9000, 's'));
  {
    // Opened for writing, the old 9000 bytes are dropped and the size starts at 0.
    CFileStream s(path.c_str(), true);
    EXPECT_EQ(s.GetFlags(), 6u);
    EXPECT_EQ(s.GetSize(), 0u);
    ASSERT_TRUE(s.Write("0123456789", 10));
  }
  EXPECT_EQ(TestSupport::TempDir::Read(path), "0123456789");
}

TEST(FileStreamTest, OldContentIsNeverExposedBySeekingForward) {
  TestSupport::TempDir dir;
  const std::string path = dir.Write("old.bin", "secret");
  {
    CFileStream s(path.c_str(), true);
    // The file held six bytes of text before, and seeking over them must read zeros, so the old
    // bytes are not reused.
    ASSERT_TRUE(s.SeekTo(6));
    EXPECT_EQ(Content(s), std::string(6, '\0'));
  }
  EXPECT_EQ(TestSupport::TempDir::Read(path), std::string(6, '\0'));
}

TEST(FileStreamTest, LargeWritesGrowTheFileAndKeepTheContent) {
  TestSupport::TempDir dir;
  const std::string path = dir / "big.bin";
  std::string expected;
  {
    CFileStream s(path.c_str(), true);
    for (int i = 0; i < 300; ++i) {
      std::string line = "line " + std::to_string(i) + std::string(i * 13 % 1000, '.') + "\n";
      ASSERT_TRUE(s.Write(line.data(), uint32_t(line.size())));
      expected += line;
    }
    EXPECT_EQ(s.GetSize(), expected.size());
    EXPECT_EQ(DiskSize(path), off_t(s.GetCapacity()));  // the file is the capacity while open
    // Content is checked after Flush and still while open; once the stream is destroyed the file
    // on disk has only the written length, not the capacity.
    s.Flush();
    EXPECT_EQ(Content(s), expected);
  }
  EXPECT_EQ(TestSupport::TempDir::Read(path), expected);
}

TEST(FileStreamTest, WritingCreatesTheFoldersOfTheNarrowPath) {
  TestSupport::TempDir dir;
  const std::string path = dir.Path() + "/a\\b/c.txt";  // "\" separates on disk as "/"
  {
    CFileStream s(path.c_str(), true);
    ASSERT_FALSE(s.IsFailed());
    ASSERT_TRUE(s.Write("hi", 2));
  }
  EXPECT_EQ(TestSupport::TempDir::Read(dir / "a/b/c.txt"), "hi");
}

TEST(FileStreamTest, ReadingAFile) {
  TestSupport::TempDir dir;
  const std::string path = dir.Write("in.txt", "content");
  CFileStream s(path.c_str(), false);
  EXPECT_EQ(s.GetFlags(), 2u);
  ASSERT_NE(s.GetReadBuffer(), nullptr);
  EXPECT_EQ(Content(s), "content");
  char out[7];
  EXPECT_EQ(s.Read(out, 7), 7u);
  EXPECT_EQ(std::string(out, 7), "content");
  CaptureWarnings([&] { EXPECT_FALSE(s.Write("x", 1)); });  // read-only memory: refused
  EXPECT_EQ(TestSupport::TempDir::Read(path), "content");
}

TEST(FileStreamTest, WidePath) {
  TestSupport::TempDir dir;
  // Widens the narrow path so that the wchar_t constructor is used both for writing and for
  // reading back.
  std::wstring path(dir.Path().begin(), dir.Path().end());
  path += L"/wide.bin";
  {
    CFileStream s(path.c_str(), true);
    ASSERT_TRUE(s.Write("w", 1));
  }
  CFileStream s(path.c_str(), false);
  EXPECT_EQ(Content(s), "w");
}

TEST(FileStreamTest, FailedStreams) {
  TestSupport::TempDir dir;
  const std::string missing = dir / "missing.bin";
  const std::string cases[] = {missing, dir.Path()};  // a folder is no file either
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    CFileStream s(path.c_str(), false);
    EXPECT_TRUE(s.IsFailed());
    EXPECT_FALSE(s.IsOk());
    EXPECT_EQ(s.Begin(), nullptr);
    EXPECT_EQ(s.GetCapacity(), 0u);
  }
  EXPECT_EQ(DiskSize(missing), -1);  // reading creates nothing

  // A stream built from a null inner stream is failed and has no buffer.
  CFileStream none(static_cast<CDataStream*>(nullptr));
  EXPECT_TRUE(none.IsFailed());
  EXPECT_EQ(none.Begin(), nullptr);

  // A folder cannot be opened for writing, and later writes are refused with a warning.
  CFileStream inFolder(dir.Path().c_str(), true);
  EXPECT_TRUE(inFolder.IsFailed());
  CaptureWarnings([&] { EXPECT_FALSE(inFolder.Write("x", 1)); });
}

TEST(FileStreamTest, AdoptsAStreamOpenedElsewhere) {
  auto* inner = new CMemoryStream;
  ASSERT_TRUE(inner->Write("abc", 3));
  // The adopted stream keeps its content and its position of 3, so the next write appends.
  CFileStream s(inner);
  EXPECT_EQ(s.GetSize(), 3u);
  EXPECT_EQ(s.GetPosition(), 3u);
  ASSERT_TRUE(s.Write(std::string(5000, 'd').data(), 5000));  // growth goes through the inner
  EXPECT_EQ(s.GetSize(), 5003u);
  EXPECT_EQ(s.Begin()[0], 'a');
}

}  // namespace
