/*
 * Tests Game::InflateReader, which inflates raw deflate data up to a byte cap. Reads in growing
 * piece sizes must reassemble the original data, and the cap is exact. Empty input, junk, and
 * zlib-wrapped input deliver no bytes at all.
 */
#include "gamebase/version_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "support/game_version_writer.h"

namespace {

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(InflateReaderTest, DeliversTheInflatedBytesInAnyPieces) {
  std::string data;
  // The bytes vary but are reproducible, so the compressed stream is neither trivial nor random.
  for (int i = 0; i < 200000; ++i) data += char(i * 7 + i / 13);
  std::string packed = TestSupport::RawDeflate(data);
  Game::InflateReader reader(Bytes(packed), uint32_t(packed.size()), 1u << 20);
  std::string out;
  // Piece sizes run 1, 4, 13, 40, 121 and so on, so reads end at many different offsets of the
  // inflated output.
  size_t piece = 1;
  while (out.size() < data.size()) {
    size_t n = std::min(piece, data.size() - out.size());
    std::string chunk(n, '\0');
    ASSERT_TRUE(reader.Read(chunk.data(), n));
    out += chunk;
    piece = piece * 3 + 1;
  }
  EXPECT_EQ(out, data);
  char more;
  // Once all 200000 bytes are out, even a one-byte read must fail.
  EXPECT_FALSE(reader.Read(&more, 1));
}

TEST(InflateReaderTest, StopsAtTheCap) {
  std::string data(100000, 'z');
  std::string packed = TestSupport::RawDeflate(data);
  std::string out(data.size(), '\0');
  Game::InflateReader exact(Bytes(packed), uint32_t(packed.size()), data.size());
  EXPECT_TRUE(exact.Read(out.data(), out.size()));
  // A cap one byte below the real length must fail the whole read instead of delivering all but
  // the last byte.
  Game::InflateReader capped(Bytes(packed), uint32_t(packed.size()), data.size() - 1);
  EXPECT_FALSE(capped.Read(out.data(), out.size()));
}

TEST(InflateReaderTest, DamagedOrEmptyInputReadsNothing) {
  char byte;
  // Length 0 means there is no input even though the pointer is valid.
  Game::InflateReader empty(Bytes(std::string("\0", 1)), 0, 100);
  EXPECT_FALSE(empty.Read(&byte, 1));
  std::string junk = "\xff\xff\xff\xff garbage";
  Game::InflateReader damaged(Bytes(junk), uint32_t(junk.size()), 100);
  EXPECT_FALSE(damaged.Read(&byte, 1));
  // A zlib stream with its header is not raw deflate data.
  std::string wrapped = "\x78\x9c\x4b\x04\x00\x00\x62\x00\x62";
  Game::InflateReader header(Bytes(wrapped), uint32_t(wrapped.size()), 100);
  EXPECT_FALSE(header.Read(&byte, 1));
}

}  // namespace
