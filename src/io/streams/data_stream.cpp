/*
 * Implements a cursor over one flat buffer, held as four pointers (begin, capacity end, used end,
 * position) plus a flag word. Write, Seek, SeekTo and SetSize each go through MoveTo, which
 * extends the used end, zero-fills gaps on request and calls Grow once the position passes the
 * capacity end. Grow picks a page-rounded capacity and hands it to the virtual Reallocate, which
 * CMemoryStream implements with heap blocks. Failures set kFailed and pull the used end and
 * position back through Fail; while that flag is set both buffer getters return null.
 */
#include "io/streams/data_stream.h"

#include <algorithm>
#include <cstring>

#include "nstl/alloc.h"
#include "nstl/diag.h"

namespace {
constexpr uint64_t kPage = 4096;
constexpr uint64_t kLinearStep = 0x100000;
// The largest capacity that is still a whole number of pages in 32 bits.
constexpr uint64_t kMaxPagedCapacity = 0xFFFFF000;
}  // namespace

CDataStream::CDataStream(uint32_t flags) : flags_(flags) {}

bool CDataStream::Write(const void* src, uint32_t size) {
  if (!(flags_ & kWritable)) {
    // A read-only view may lie in read-only memory: the bytes must never reach it.
    DIAG_WARN("No write access rights");
    return false;
  }
  // The target is taken in 64 bits so that a position of 0xFFFFFFF0 plus 0x20 bytes is refused
  // rather than wrapped. Without a zero gap, since the copy overwrites the bytes at once; for
  // example, position 10 with size 4 moves to 14 and copies to 14 - 4 = 10.
  if (!MoveTo(uint64_t(GetPosition()) + size, false)) return false;
  // After MoveTo, which may have moved the buffer.
  if (size) std::memcpy(position_ - size, src, size);
  return true;
}

bool CDataStream::IsOk() { return (flags_ & kReadable) != 0; }

uint32_t CDataStream::Read(void* dst, uint32_t size) {
  if (!IsOk()) DIAG_WARN("No read access rights");
  const uint32_t position = GetPosition();
  const uint32_t used = GetSize();
  // A position past the used end, which SetBuffer allows, counts as nothing left rather than
  // wrapping to a huge count.
  const uint32_t left = position < used ? used - position : 0;
  const uint32_t n = std::min(size, left);
  auto* out = static_cast<uint8_t*>(dst);
  if (n) {
    // A null destination skips the bytes: the position still advances.
    if (out) std::memcpy(out, position_, n);
    position_ += n;
  }
  if (n == size) return n;
  // Example: used 10, position 8, size 5 gives n = 2, zeroes 3 bytes, sets failed and returns 2.
  if (out) std::memset(out + n, 0, size - n);
  flags_ |= kFailed;
  return n;
}

bool CDataStream::Seek(const uint8_t* p) {
  const auto address = reinterpret_cast<uintptr_t>(p);
  const auto base = reinterpret_cast<uintptr_t>(begin_);
  if (address < base) {
    DIAG_WARN("pointer out of buffer");
    return false;
  }
  return MoveTo(address - base, true);
}

bool CDataStream::SeekTo(uint32_t offset) { return MoveTo(offset, true); }

void CDataStream::SetBuffer(uint8_t* begin, uint32_t capacity, uint32_t positionOffset,
                            uint32_t usedSize, uint32_t flags) {
  flags_ = flags;
  // Null begin ignores the other arguments and zeroes every pointer, so all offsets read 0.
  if (!begin) {
    begin_ = capacityEnd_ = usedEnd_ = position_ = nullptr;
    return;
  }
  begin_ = begin;
  capacityEnd_ = begin + capacity;
  // Offsets are not checked against capacity; the caller keeps them within it.
  position_ = begin + positionOffset;
  usedEnd_ = begin + usedSize;
}

bool CDataStream::SetSize(uint32_t size) {
  if (!(flags_ & kWritable)) {
    DIAG_WARN("No write access rights");
    return false;
  }
  const uint32_t position = GetPosition();
  // Example: content 100, position 80. SetSize(50) moves to 50, truncates there and leaves the
  // position at min(80, 50) = 50. SetSize(200) zero-fills 100..199 and puts the position back at
  // 80.
  if (!MoveTo(size, true)) return false;
  TruncateAtPosition();
  return MoveTo(std::min(position, size), true);
}

void CDataStream::TruncateAtPosition() {
  if (!(flags_ & kWritable)) DIAG_WARN("No write access rights");
  usedEnd_ = position_;
}

const uint8_t* CDataStream::GetReadBuffer() {
  if (!IsOk()) DIAG_WARN("No read access rights");
  return IsFailed() ? nullptr : begin_;
}

uint8_t* CDataStream::GetWriteBuffer() {
  if (!(flags_ & kWritable)) {
    DIAG_WARN("No write access rights");
    return nullptr;
  }
  return IsFailed() ? nullptr : begin_;
}

bool CDataStream::Grow(uint64_t needed) {
  const uint32_t keep = GetSize();
  if (!(flags_ & kFailed) && (flags_ & kWritable) && needed <= UINT32_MAX) {
    // Example: needed 5000 gives min(10000, 1053576) = 10000, which rounds down to 8192. For needs
    // of at least 4096, doubling then rounding down still covers the need.
    uint64_t capacity = std::min(2 * needed, needed + kLinearStep);
    if (capacity <= kPage) capacity = kPage;
    capacity = capacity / kPage * kPage;
    // Near 4 GiB the page cap is used, or the full 32-bit range when the need lies beyond it.
    if (capacity > kMaxPagedCapacity)
      capacity = needed > kMaxPagedCapacity ? UINT32_MAX : kMaxPagedCapacity;
    Reallocate(keep, static_cast<uint32_t>(capacity));
    // Reallocate may leave less than asked, so the new capacity is checked again.
    if (!(flags_ & kFailed) && GetCapacity() >= needed) return true;
  }
  Fail(keep);
  return false;
}

void CDataStream::CopyState(CDataStream* to, const CDataStream& from) {
  to->begin_ = from.begin_;
  to->capacityEnd_ = from.capacityEnd_;
  to->usedEnd_ = from.usedEnd_;
  to->position_ = from.position_;
  to->flags_ = from.flags_;
}

bool CDataStream::MoveTo(uint64_t offset, bool zeroGap) {
  const uint32_t used = GetSize();
  if (offset > UINT32_MAX) {
    // Sizes are 32-bit throughout; a wrapped position would point back into the content.
    DIAG_WARN("pointer out of buffer");
    Fail(used);
    return false;
  }
  if (offset > used) {
    if (!(flags_ & kWritable)) {
      Fail(used);
      return false;
    }
    // Growth is needed only past the capacity end; the room between the used end and the capacity
    // is already allocated.
    if (offset > GetCapacity() && !Grow(offset)) return false;
    // Bytes between the old and the new used end may hold anything (an earlier, truncated
    // content or fresh heap memory); a reader must never see them.
    if (zeroGap) std::memset(begin_ + used, 0, offset - used);
    usedEnd_ = begin_ + offset;
  }
  position_ = begin_ + offset;
  return true;
}

void CDataStream::Fail(uint32_t keep) {
  flags_ |= kFailed;
  if (!begin_) {
    capacityEnd_ = usedEnd_ = position_ = nullptr;
    return;
  }
  // Keep may exceed a capacity that shrank or vanished in Reallocate.
  usedEnd_ = position_ = begin_ + std::min(keep, GetCapacity());
}

CMemoryStream::CMemoryStream() : CDataStream(kReadable | kWritable) { Reallocate(0, 32); }

CMemoryStream::~CMemoryStream() { Mem::Free(begin_); }

void CMemoryStream::Reallocate(uint32_t keep, uint32_t newCapacity) {
  const uint32_t used = GetSize();
  const uint32_t position = GetPosition();
  // At least one byte, so a zero capacity still asks for a block.
  auto* block = static_cast<uint8_t*>(Mem::Alloc(std::max<size_t>(newCapacity, 1)));
  // Copying stops at the smaller block and at the kept content.
  const uint32_t copy = std::min({keep, newCapacity, GetCapacity()});
  if (block && begin_ && copy) std::memcpy(block, begin_, copy);
  // The old block is freed even when the new one failed, so the content is lost.
  Mem::Free(begin_);
  if (!block) {
    flags_ |= kFailed;
    begin_ = capacityEnd_ = usedEnd_ = position_ = nullptr;
    return;
  }
  begin_ = block;
  capacityEnd_ = block + newCapacity;
  usedEnd_ = block + std::min(used, newCapacity);
  position_ = block + std::min(position, newCapacity);
}

void CMemoryStream::Allocate(uint32_t size) {
  Mem::Free(begin_);
  begin_ = static_cast<uint8_t*>(Mem::Alloc(std::max<size_t>(size, 1)));
  if (!begin_) {
    // The access flags stay with failed set.
    flags_ = kFailed | kReadable | kWritable;
    capacityEnd_ = usedEnd_ = position_ = nullptr;
    return;
  }
  position_ = begin_;
  // The content counts as used although unfilled; reads see whatever the block held.
  capacityEnd_ = usedEnd_ = begin_ + size;
  flags_ = kReadable | kWritable;
}
