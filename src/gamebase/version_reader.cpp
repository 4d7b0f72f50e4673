/*
 * Holds the out-of-line parts of ByteCursor and InflateReader: a little-endian 32-bit read for
 * each, and the inflate loop. InflateReader fills its 64 KiB window from the raw deflate stream on
 * demand and counts every produced byte against the cap. Once it fails, ok_ stays false, so later
 * reads return false without calling zlib.
 */
#include "gamebase/version_reader.h"

#include <cstring>

#include "nstl/diag.h"

namespace Game {

namespace {
// Little-endian: the bytes 01 00 00 00 give 1.
uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
}  // namespace

bool ByteCursor::ReadU32(uint32_t* value) {
  const uint8_t* p;
  if (!Take(4, &p)) return false;
  *value = Le32(p);
  return true;
}

InflateReader::InflateReader(const uint8_t* data, uint32_t size, uint64_t maxOutput)
    : left_(maxOutput) {
  stream_.next_in = const_cast<Bytef*>(data);
  stream_.avail_in = size;
  // A negative window size tells zlib the input is raw deflate with no header. ok_ records whether
  // the stream later needs inflateEnd.
  ok_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK;
}

InflateReader::~InflateReader() {
  if (ok_) inflateEnd(&stream_);
}

bool InflateReader::Fill() {
  if (!ok_) return false;
  // Once the cap is used up, asking for more data fails the read instead of letting the output
  // grow.
  if (left_ == 0) {
    DIAG_WARN("the version file's list of files inflates past the size it may have");
    ok_ = false;
    inflateEnd(&stream_);
    return false;
  }
  // The window never asks for more than the cap still allows, so left_ cannot go below zero; with
  // 100 bytes left, at most 100 are inflated.
  size_t room = left_ < sizeof window_ ? size_t(left_) : sizeof window_;
  stream_.next_out = window_;
  stream_.avail_out = uInt(room);
  int result = inflate(&stream_, Z_NO_FLUSH);
  windowPos_ = 0;
  windowEnd_ = room - stream_.avail_out;
  left_ -= windowEnd_;
  // Z_BUF_ERROR only means no progress was possible; with an empty window, Fill then returns false
  // as the end of the data.
  if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
    // Damaged data: nothing it produced can be trusted.
    inflateEnd(&stream_);
    ok_ = false;
    windowEnd_ = 0;
    return false;
  }
  return windowEnd_ > 0;
}

bool InflateReader::Read(void* dst, size_t size) {
  auto* out = static_cast<uint8_t*>(dst);
  while (size) {
    // A refill happens only when the window is used up. If Fill fails, the whole read fails,
    // though the bytes copied to dst before that stay there.
    if (windowPos_ == windowEnd_ && !Fill()) return false;
    size_t n = windowEnd_ - windowPos_ < size ? windowEnd_ - windowPos_ : size;
    std::memcpy(out, window_ + windowPos_, n);
    windowPos_ += n;
    out += n;
    size -= n;
  }
  return true;
}

bool InflateReader::ReadU32(uint32_t* value) {
  uint8_t bytes[4];
  if (!Read(bytes, 4)) return false;
  *value = Le32(bytes);
  return true;
}

}  // namespace Game
