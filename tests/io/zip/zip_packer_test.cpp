/*
 * Tests ZipPacker, which takes bytes through Write, compresses them into a zlib or raw deflate
 * stream and passes the output to an IWriter target, and CreatePacker, which opens a file as that
 * target. Pattern makes repeatable input, either drawn from a small alphabet so it compresses or
 * pseudo-random bytes so it does not. Inflate decodes what the target received so each round trip
 * can be compared with its input. MemoryWriter records every Write it is handed and can be capped
 * to make the target fall short. The tests fix the order the packer expects: Writes, then Finish
 * or release, with no Write accepted after Finish.
 */
#include "io/zip/zip_packer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <string>

#include "support/temp_dir.h"
#include "support/warnings.h"

namespace {

// Each byte comes from a fixed linear congruential sequence seeded with 777, so equal size and
// flag always give equal bytes; the compressible form picks one of the eight letters of "launcher"
// by three high bits, the other takes the top byte.
std::string Pattern(size_t size, bool compressible) {
  std::string bytes(size, '\0');
  uint32_t x = 777;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = compressible ? "launcher"[(x >> 28) & 7] : char(x >> 24);
  }
  return bytes;
}

// Inflates a whole zlib stream (raw false) or raw deflate data; false when it is damaged or
// does not end.
bool Inflate(const std::string& packed, bool raw, std::string* out) {
  z_stream z{};
  // A window size of -15 makes zlib read raw deflate data with a 32 KiB window and no header or
  // checksum.
  if ((raw ? inflateInit2(&z, -15) : inflateInit(&z)) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = uInt(packed.size());
  char buffer[16384];
  int result = Z_OK;
  // inflate returns Z_OK while it makes progress, so the loop drains 16 KiB per round until the
  // stream's end or an error; input that stops early ends it with Z_BUF_ERROR.
  while (result == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof(buffer);
    result = inflate(&z, Z_NO_FLUSH);
    out->append(buffer, sizeof(buffer) - z.avail_out);
  }
  inflateEnd(&z);
  // Requiring no input left over also rejects trailing bytes after the end of the stream.
  return result == Z_STREAM_END && z.avail_in == 0;
}

// Collects what the packer hands on; accepts at most `limit` bytes in all.
class MemoryWriter : public IWriter {
 public:
  explicit MemoryWriter(size_t limit = SIZE_MAX) : limit_(limit) {}
  bool Write(const void* data, uint32_t size, uint32_t* written) override {
    // The room left is limit_ minus what is held; with limit 3 and a 10-byte call, n is 3, written
    // says 3 and the call returns false as a short write.
    const size_t n = std::min<size_t>(size, limit_ - bytes.size());
    bytes.append(static_cast<const char*>(data), n);
    ++calls;
    // largest keeps the biggest size asked for, not the part accepted, so the block bound check
    // sees the packer's own chunking.
    largest = std::max<size_t>(largest, size);
    *written = uint32_t(n);
    return n == size;
  }
  std::string bytes;
  int calls = 0;
  size_t largest = 0;

 private:
  size_t limit_;
};

// Runs body with warnings captured and returns the captured text.
std::string Captured(const std::function<void()>& body) {
  return TestSupport::CaptureWarnings(body);
}

struct RoundTrip {
  bool raw;
  size_t size;
  bool compressible;
  uint32_t piece;  // bytes per Write call
};

TEST(ZipPackerTest, OutputInflatesBackToItsInput) {
  // The cases cover empty input, one small write, 65536 and 65537 bytes in one write, and many
  // writes of uneven pieces, in both stream forms.
  const RoundTrip cases[] = {
      {false, 0, true, 1},          {true, 0, true, 1},           {false, 10, true, 10},
      {true, 10, true, 10},         {false, 65536, false, 65536}, {true, 65537, false, 65537},
      {false, 300000, false, 7777}, {true, 300000, true, 100000}, {false, 1 << 20, true, 1 << 20},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(testing::Message() << "raw " << c.raw << " size " << c.size);
    const std::string input = Pattern(c.size, c.compressible);
    Strong<MemoryWriter> target(new MemoryWriter);
    {
      // The packer lives in its own scope so it is released before the output is checked.
      Strong<ZipPacker> packer(new ZipPacker(target.Get(), c.raw));
      // The last piece is cut to what remains; 300000 bytes in 7777-byte pieces give 38 full
      // pieces and a final 4474.
      for (size_t at = 0; at < input.size(); at += c.piece) {
        const uint32_t n = uint32_t(std::min<size_t>(c.piece, input.size() - at));
        ASSERT_TRUE(packer->Write(input.data() + at, n));
      }
      EXPECT_TRUE(packer->Finish());
    }
    // No single Write to the target may exceed ZipPacker::kBlock bytes, even for 1 MiB handed over
    // at once.
    EXPECT_LE(target->largest, size_t(ZipPacker::kBlock));
    std::string output;
    ASSERT_TRUE(Inflate(target->bytes, c.raw, &output));
    EXPECT_EQ(output, input);
    if (!c.raw) {
      EXPECT_EQ(uint8_t(target->bytes[0]), 0x78);  // zlib header: deflate, 32 KiB window
    }
  }
}

// Finish is never called here; releasing the packer must still flush the buffered bytes and end
// the stream.
TEST(ZipPackerTest, DestructionCompletesTheStream) {
  Strong<MemoryWriter> target(new MemoryWriter);
  {
    Strong<ZipPacker> packer(new ZipPacker(target.Get(), false));
    ASSERT_TRUE(packer->Write("0123456789", 10));
    EXPECT_EQ(target->bytes.size(), 0u);  // the partial block waits for the final flush
  }
  std::string output;
  ASSERT_TRUE(Inflate(target->bytes, false, &output));
  EXPECT_EQ(output, "0123456789");
}

TEST(ZipPackerTest, OneFullBlockIsBufferedAndTheNextByteCompressesIt) {
  const std::string input = Pattern(65537, false);
  Strong<MemoryWriter> target(new MemoryWriter);
  Strong<ZipPacker> packer(new ZipPacker(target.Get(), true));
  ASSERT_TRUE(packer->Write(input.data(), 65536));
  EXPECT_EQ(target->calls, 0);
  ASSERT_TRUE(packer->Write(input.data() + 65536, 1));
  EXPECT_GT(target->calls, 0);
  EXPECT_GT(target->bytes.size(), 0u);
}

TEST(ZipPackerTest, AShortTargetFailsTheWriteOrTheFinish) {
  {
    const std::string input = Pattern(200000, false);
    // A 1000-byte cap cannot hold 200000 bytes of incompressible data, so the failure shows inside
    // Write.
    Strong<MemoryWriter> target(new MemoryWriter(1000));
    Strong<ZipPacker> packer(new ZipPacker(target.Get(), false));
    EXPECT_FALSE(packer->Write(input.data(), uint32_t(input.size())));
    EXPECT_FALSE(packer->Write("x", 1));  // the stream is broken for good
    EXPECT_FALSE(packer->Finish());
  }
  {
    // Ten bytes fit in the packer's buffer, so Write succeeds even though the target takes only 3
    // bytes.
    Strong<MemoryWriter> target(new MemoryWriter(3));
    Strong<ZipPacker> packer(new ZipPacker(target.Get(), false));
    EXPECT_TRUE(packer->Write("0123456789", 10));
    EXPECT_FALSE(packer->Finish());  // the final flush is where the short write shows
    EXPECT_FALSE(packer->Finish());
  }
}

TEST(ZipPackerTest, WritingAfterTheFinishIsRefused) {
  Strong<MemoryWriter> target(new MemoryWriter);
  Strong<ZipPacker> packer(new ZipPacker(target.Get(), false));
  ASSERT_TRUE(packer->Write("abc", 3));
  ASSERT_TRUE(packer->Finish());
  const std::string finished = target->bytes;
  // A Write after Finish is refused with a warning; a second Finish still returns true and adds
  // nothing to the output.
  Captured([&] { EXPECT_FALSE(packer->Write("def", 3)); });
  EXPECT_TRUE(packer->Finish());
  EXPECT_EQ(target->bytes, finished);
}

TEST(CreatePackerTest, WritesAZlibStreamToTheFile) {
  TestSupport::TempDir dir;
  const std::string input = Pattern(150000, true);
  // A "\" in the path separates on disk as "/".
  const std::string path = dir.Path() + "\\packed.z";
  {
    Strong<ZipPacker> packer(CreatePacker(path.c_str()));
    ASSERT_TRUE(packer);
    ASSERT_TRUE(packer->Write(input.data(), uint32_t(input.size())));
    EXPECT_TRUE(packer->Finish());
  }
  std::string output;
  // dir / "packed.z" names the same file the backslash path created.
  ASSERT_TRUE(Inflate(TestSupport::TempDir::Read(dir / "packed.z"), false, &output));
  EXPECT_EQ(output, input);
}

TEST(CreatePackerTest, ReplacesAnExistingFile) {
  TestSupport::TempDir dir;
  // The old file is far larger than the new stream, so any leftover tail would make Inflate fail
  // on trailing bytes.
  const std::string path = dir.Write("old.z", std::string(100000, 'o'));
  {
    Strong<ZipPacker> packer(CreatePacker(path.c_str()));
    ASSERT_TRUE(packer);
    ASSERT_TRUE(packer->Write("new", 3));
  }
  std::string output;
  ASSERT_TRUE(Inflate(TestSupport::TempDir::Read(path), false, &output));
  EXPECT_EQ(output, "new");
}

TEST(CreatePackerTest, AFileThatCannotBeCreatedGivesNull) {
  TestSupport::TempDir dir;
  // A path under missing folders, the folder itself and an empty path each fail to open, and
  // CreatePacker must return null for each.
  const std::string cases[] = {dir / "missing/folder/x.z", dir.Path(), ""};
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    Captured([&] { EXPECT_EQ(CreatePacker(path.c_str()), nullptr); });
  }
}

}  // namespace
