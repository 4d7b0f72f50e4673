#pragma once
// A stream over one contiguous buffer that is both written and read, so parsers can work on
// documents in place. Growth: min(2n, n + 1 MiB), at least 4096, in whole 4096-byte steps,
// where n is the position that passed the capacity end.

#include <cstdint>

#include "io/streams/file_stream_interfaces.h"

class CDataStream : public IFileWriter, public IFileReader {
 public:
  static constexpr uint32_t kFailed = 1;
  static constexpr uint32_t kReadable = 2;
  static constexpr uint32_t kWritable = 4;

  explicit CDataStream(uint32_t flags);
  ~CDataStream() override = default;
  CDataStream(const CDataStream&) = delete;
  CDataStream& operator=(const CDataStream&) = delete;

  // Writer face. A stream without the writable flag refuses the write (false).
  bool Write(const void* src, uint32_t size) override;
  // Replaces the buffer by one of `newCapacity` bytes holding the first `keep` bytes of
  // content and sets the four pointers; sets the failed flag and null pointers on failure.
  virtual void Reallocate(uint32_t keep, uint32_t newCapacity) = 0;
  virtual void Flush() {}

  // Reader face. IsOk tells whether the stream is readable (the failed flag is separate).
  bool IsOk() override;
  // Reading past the used end delivers what is left, zero-fills the rest of `dst` and sets the
  // failed flag; a read of 0 bytes never fails.
  uint32_t Read(void* dst, uint32_t size) override;

  // Moves the position to `p` (begin to rewind, begin + offset otherwise). A position past the
  // used end extends the content with zero bytes, growing the buffer as needed. A position
  // before begin or past 4 GiB is refused (false; past 4 GiB also fails the stream).
  bool Seek(const uint8_t* p);
  // The same as Seek (begin + offset), safe to call while begin is still null.
  bool SeekTo(uint32_t offset);
  void SetBuffer(uint8_t* begin, uint32_t capacity, uint32_t positionOffset, uint32_t usedSize,
                 uint32_t flags);
  // Makes the content exactly `size` bytes (new bytes are zero) and keeps the position where
  // it still lies inside. False without the writable flag or when growth fails.
  bool SetSize(uint32_t size);
  // used end = position.
  void TruncateAtPosition();
  // Begin, or null when the failed flag is set.
  const uint8_t* GetReadBuffer();
  // Begin, or null when the failed flag is set or the stream is not writable (a read-only view
  // must never be written through).
  uint8_t* GetWriteBuffer();

  uint32_t GetFlags() const { return flags_; }
  bool IsFailed() const { return (flags_ & kFailed) != 0; }
  // Bytes of content (used end - begin).
  uint32_t GetSize() const { return Offset(usedEnd_); }
  uint32_t GetCapacity() const { return Offset(capacityEnd_); }
  uint32_t GetPosition() const { return Offset(position_); }
  const uint8_t* Begin() const { return begin_; }
  const uint8_t* UsedEnd() const { return usedEnd_; }
  const uint8_t* Position() const { return position_; }

 protected:
  // Grows the buffer so that `needed` bytes fit, keeping the content; on failure the position
  // goes back to the used end and the failed flag is set.
  bool Grow(uint64_t needed);
  // Offset of a pointer of this buffer from begin (0 when it lies before begin).
  uint32_t Offset(const uint8_t* p) const {
    return p > begin_ ? static_cast<uint32_t>(p - begin_) : 0;
  }
  // Copies the buffer state (pointers and flags) from one stream to another; the file stream
  // mirrors its inner stream this way.
  static void CopyState(CDataStream* to, const CDataStream& from);
  static void AddFlags(CDataStream* to, uint32_t flags) { to->flags_ |= flags; }

  uint8_t* begin_ = nullptr;
  uint8_t* capacityEnd_ = nullptr;
  uint8_t* usedEnd_ = nullptr;
  uint8_t* position_ = nullptr;
  uint32_t flags_;

 private:
  // Position and used-end bookkeeping shared by Write, Seek and SetSize, in 64 bits so that no
  // sum wraps.
  bool MoveTo(uint64_t offset, bool zeroGap);
  void Fail(uint32_t keep);
};

// The growable in-memory stream; flags read|write, 32 bytes reserved at construction.
class CMemoryStream : public CDataStream {
 public:
  CMemoryStream();
  ~CMemoryStream() override;

  void Reallocate(uint32_t keep, uint32_t newCapacity) override;
  // Drops the content and allocates exactly `size` unfilled bytes as content (position at
  // begin, flags 6), for callers that fill it through GetWriteBuffer; failed flag and null
  // pointers when the block cannot be had.
  void Allocate(uint32_t size);
};
