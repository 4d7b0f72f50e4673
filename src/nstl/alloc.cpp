#include "nstl/alloc.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

namespace Mem {

namespace {
// Constant-initialised, so allocations made by other static constructors are safe. The live
// count is atomic so that allocating threads (ours and the torrent library's) never queue on
// one lock; the lock only keeps two trims from running at once when the count touches zero.
constinit std::mutex g_trim_lock;
constinit std::atomic<uint32_t> g_live{0};

size_t AlignOffset(const void* data) { return 16 - (reinterpret_cast<uintptr_t>(data) % 16); }
size_t RoundUp16(size_t n) { return (n + 15) / 16 * 16; }
}  // namespace

void* Alloc(size_t size) {
  void* block = std::malloc(size);
  if (block) g_live.fetch_add(1, std::memory_order_relaxed);
  return block;
}

void Free(void* block) {
  if (!block) return;
  // The trim runs before this last block goes back to the heap. A block allocated by another
  // thread meanwhile only makes the trim give back a little less.
  if (g_live.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    std::lock_guard<std::mutex> guard(g_trim_lock);
    malloc_trim(0);
  }
  std::free(block);
}

uint32_t LiveBlocks() { return g_live.load(std::memory_order_acquire); }

Arena::Page* Arena::NewPage() {
  auto* page = static_cast<Page*>(Alloc(kHeaderSize + kDataSize));
  if (!page) std::abort();  // the arena requires a heap that does not run out
  page->next = head_;
  page->used = static_cast<uint32_t>(AlignOffset(page->Data()));
  head_ = page;
  return page;
}

void* Arena::Allocate(size_t size) {
  if (head_ && head_->used + size < kDataSize) {
    unsigned char* piece = head_->Data() + head_->used;
    head_->used = static_cast<uint32_t>(RoundUp16(head_->used + size));
    return piece;
  }
  if (size <= kMaxPagePiece) {
    Page* page = NewPage();
    unsigned char* piece = page->Data() + page->used;
    page->used = static_cast<uint32_t>(RoundUp16(page->used + size));
    return piece;
  }
  if (!head_) NewPage();
  auto* block = static_cast<Page*>(Alloc(kHeaderSize + 16 + size));
  if (!block) std::abort();
  size_t offset = AlignOffset(block->Data());
  block->used = static_cast<uint32_t>(offset + RoundUp16(size));
  block->next = head_->next;
  head_->next = block;
  return block->Data() + offset;
}

void Arena::Release() {
  while (head_) {
    Page* next = head_->next;
    Free(head_);
    head_ = next;
  }
}

}  // namespace Mem

// The program's global allocation goes through the front. Like any conforming replacement,
// the throwing forms throw on exhaustion and the nothrow forms return null.
void* operator new(size_t size) {
  void* p = Mem::Alloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t size) { return ::operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return Mem::Alloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return Mem::Alloc(size ? size : 1);
}
void operator delete(void* p) noexcept { Mem::Free(p); }
void operator delete[](void* p) noexcept { Mem::Free(p); }
void operator delete(void* p, size_t) noexcept { Mem::Free(p); }
void operator delete[](void* p, size_t) noexcept { Mem::Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Mem::Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Mem::Free(p); }
