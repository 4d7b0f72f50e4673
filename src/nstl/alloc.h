#pragma once
// The allocation front: every object and container buffer of the program's own code comes
// from here, so that one count of live blocks tells when the heap can be trimmed.

#include <cstddef>
#include <cstdint>

namespace Mem {

// Null when the heap is exhausted. Only successful allocations count as live blocks.
void* Alloc(size_t size);
// Null does nothing.
void Free(void* block);
// Blocks allocated and not yet freed.
uint32_t LiveBlocks();

// Bump allocator over chained 1 KiB pages; pieces are 16-byte aligned and granular and are
// given back only when the arena is released as a whole.
class Arena {
 public:
  Arena() = default;
  ~Arena() { Release(); }
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  void* Allocate(size_t size);
  void Release();

  struct Page {
    uint32_t used;  // offset of the next free byte from the start of the data area
    Page* next;
    unsigned char* Data() { return reinterpret_cast<unsigned char*>(this) + kHeaderSize; }
  };
  static constexpr size_t kHeaderSize = (sizeof(Page) + 15) / 16 * 16;
  static constexpr size_t kDataSize = 1024;
  // The largest piece that shares a page: a page's data area may need up to 16 bytes to
  // align its first piece.
  static constexpr size_t kMaxPagePiece = kDataSize - 16;

  const Page* Head() const { return head_; }

 private:
  Page* NewPage();
  Page* head_ = nullptr;
};

inline void* ArenaAlloc(Arena* arena, size_t size) { return arena->Allocate(size); }

}  // namespace Mem
