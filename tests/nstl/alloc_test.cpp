/*
 * Checks the counted allocator and the page-based Arena. LiveBlocks counts blocks handed out and
 * not yet freed, so each test takes a baseline and proves it returns to it, including for global
 * operator new. Arena pieces are rounded to 16 bytes inside pages, and a piece too large for a
 * page gets its own block chained behind the head page.
 */
#include "nstl/alloc.h"

#include <gtest/gtest.h>

#include <new>

namespace {

TEST(Alloc, LiveBlocksCountOnlySuccessfulAllocations) {
  // A baseline, since other code may already hold blocks.
  uint32_t live = Mem::LiveBlocks();
  void* a = Mem::Alloc(10);
  // A zero-byte request still counts as a block; freeing null changes nothing.
  void* b = Mem::Alloc(0);
  EXPECT_EQ(Mem::LiveBlocks(), live + 2);
  Mem::Free(a);
  Mem::Free(b);
  Mem::Free(nullptr);
  EXPECT_EQ(Mem::LiveBlocks(), live);
}

TEST(Alloc, OperatorNewGoesThroughTheFront) {
  uint32_t live = Mem::LiveBlocks();
  int* p = new int(5);
  EXPECT_EQ(Mem::LiveBlocks(), live + 1);
  delete p;
  EXPECT_EQ(Mem::LiveBlocks(), live);
}

TEST(Alloc, ThrowingNewThrowsAndNothrowReturnsNull) {
  uint32_t live = Mem::LiveBlocks();
  // Larger than any heap: malloc refuses it without touching memory.
  size_t huge = size_t(1) << 62;
  EXPECT_THROW((void)::operator new(huge), std::bad_alloc);
  EXPECT_EQ(::operator new(huge, std::nothrow), nullptr);
  // Neither failed request is counted.
  EXPECT_EQ(Mem::LiveBlocks(), live);
}

TEST(Arena, PiecesAreAlignedAndGranular) {
  Mem::Arena arena;
  auto* a = static_cast<unsigned char*>(arena.Allocate(1));
  auto* b = static_cast<unsigned char*>(arena.Allocate(1));
  auto* c = static_cast<unsigned char*>(arena.Allocate(17));
  auto* d = static_cast<unsigned char*>(arena.Allocate(3));
  for (auto* p : {a, b, c, d}) EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  // Each piece is rounded up to a multiple of 16: 1 takes 16 bytes, 17 takes 32.
  EXPECT_EQ(b - a, 16);
  EXPECT_EQ(c - b, 16);
  EXPECT_EQ(d - c, 32);
}

TEST(Arena, BoundaryBetweenPageAndOwnBlock) {
  uint32_t live = Mem::LiveBlocks();
  {
    Mem::Arena arena;
    // The largest piece a page holds lands 16 bytes into the head page's data, after the 16 bytes
    // a page already counts as used (see used == 16 below).
    void* fits = arena.Allocate(Mem::Arena::kMaxPagePiece);
    EXPECT_EQ(Mem::Arena::kMaxPagePiece, 1008u);
    const Mem::Arena::Page* head = arena.Head();
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(static_cast<const void*>(const_cast<Mem::Arena::Page*>(head)->Data() + 16), fits);
    EXPECT_EQ(head->next, nullptr);
    EXPECT_EQ(Mem::LiveBlocks(), live + 1);

    // One byte over the limit gets its own block. It is linked after the head, so the head page
    // stays current.
    void* big = arena.Allocate(1009);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(big) % 16, 0u);
    EXPECT_EQ(arena.Head(), head) << "a large piece leaves the head page in place";
    ASSERT_NE(head->next, nullptr);
    EXPECT_EQ(Mem::LiveBlocks(), live + 2);

    // A small piece still goes to a page, not to the large block.
    arena.Allocate(8);
    // The 8 bytes need a third block, a new page, because the large block never takes small
    // pieces.
    EXPECT_EQ(Mem::LiveBlocks(), live + 3);
  }
  // Destroying the arena frees the pages and the large block alike.
  EXPECT_EQ(Mem::LiveBlocks(), live);
}

TEST(Arena, LargePieceOnEmptyArenaCreatesHeadPageFirst) {
  Mem::Arena arena;
  arena.Allocate(5000);
  ASSERT_NE(arena.Head(), nullptr);
  ASSERT_NE(arena.Head()->next, nullptr);
  // The head page exists but holds only its initial 16 used bytes; the 5000-byte piece sits in the
  // block behind it.
  EXPECT_EQ(arena.Head()->used, 16u);
}

}  // namespace
