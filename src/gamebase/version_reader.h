#pragma once
// Bounded readers behind the version file parsers: a cursor over bytes in memory and a raw
// inflate stream with a cap on what it may produce. Both only ever read inside their input.

#include <zlib.h>

#include <cstddef>
#include <cstdint>

namespace Game {

class ByteCursor {
 public:
  ByteCursor(const uint8_t* data, uint32_t size) : data_(data), size_(size) {}

  uint32_t Left() const { return size_ - pos_; }
  // Points `p` at the next `n` bytes and advances past them; false (no advance) when fewer
  // are left.
  bool Take(uint32_t n, const uint8_t** p) {
    if (n > Left()) return false;
    *p = data_ + pos_;
    pos_ += n;
    return true;
  }
  bool ReadU32(uint32_t* value);

 private:
  const uint8_t* data_;
  uint32_t size_;
  uint32_t pos_ = 0;
};

// Raw deflate data (no zlib header) inflated on demand.
class InflateReader {
 public:
  InflateReader(const uint8_t* data, uint32_t size, uint64_t maxOutput);
  ~InflateReader();
  InflateReader(const InflateReader&) = delete;
  InflateReader& operator=(const InflateReader&) = delete;

  // Exactly `size` bytes into dst; false when the data ends, is damaged, or would pass the cap.
  bool Read(void* dst, size_t size);
  bool ReadU32(uint32_t* value);
  bool ReadU8(uint8_t* value) { return Read(value, 1); }

 private:
  bool Fill();

  z_stream stream_{};
  bool ok_ = false;
  uint64_t left_;  // output still allowed by the cap
  uint8_t window_[65536];
  size_t windowPos_ = 0;
  size_t windowEnd_ = 0;
};

}  // namespace Game
