#include "decompress/boot_heap.h"

#include <gtest/gtest.h>

#include "decompress/test/heap_state_fixture.h"

// The heap's code reaches its state through the data-address table, as in the image; here
// the table points at the real state words.
extern "C" uintptr_t GlobalOffsetTable[GLOBAL_OFFSET_TABLE_WORDS];
uintptr_t GlobalOffsetTable[GLOBAL_OFFSET_TABLE_WORDS];

namespace {

class BootHeap : public ::testing::Test {
 protected:
  void SetUp() override { reset_boot_heap(0x1001, 0x2000); }  // the start need not be aligned
  static uint32_t alloc(int32_t size) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(boot_heap_alloc(size)));
  }
};

TEST_F(BootHeap, BlocksFollowEachOtherAlignedToFour) {
  EXPECT_EQ(alloc(5), 0x1004u);  // heap_start rounded up
  EXPECT_EQ(heap_next, 0x1009u);
  EXPECT_EQ(alloc(0), 0x100Cu);  // size 0 is a live block at the current aligned address
  EXPECT_EQ(alloc(4), 0x100Cu);  // and the next block may start at the same address
  EXPECT_EQ(heap_live_count, 3);
}

TEST_F(BootHeap, LimitIsExclusiveAndRefusalKeepsTheHeapFull) {
  heap_start = 0x1000;
  EXPECT_EQ(alloc(0xFFF), 0x1000u);  // ends one byte below the limit: granted
  boot_heap_release(nullptr);
  EXPECT_EQ(heap_next, 0x1000u);  // count back to 0: empty again
  EXPECT_EQ(alloc(0x1000), 0u);   // would end exactly at the limit: refused
  EXPECT_EQ(heap_next, 0x2000u);  // stays advanced
  EXPECT_EQ(heap_live_count, 0);
  EXPECT_EQ(alloc(0), 0u);  // every later request is refused too
}

TEST_F(BootHeap, NegativeSizeChangesNothing) {
  heap_next = 0x1101;  // not rounded by a refused negative request
  EXPECT_EQ(alloc(-1), 0u);
  EXPECT_EQ(heap_next, 0x1101u);
  EXPECT_EQ(heap_live_count, 0);
}

TEST_F(BootHeap, NoLimitRefusesNothingForLackOfRoom) {
  heap_limit = 0;
  EXPECT_EQ(alloc(0x7FFFFFFF), 0x1004u);
  EXPECT_EQ(heap_live_count, 1);
}

TEST_F(BootHeap, BlockEndingPastFourGiBIsRefused) {
  for (uint32_t limit : {0u, 0xFFFFFFFFu}) {
    SetUp();
    heap_limit = limit;
    heap_start = 0xFFFFF000;
    EXPECT_EQ(alloc(0x1000), 0u) << "limit " << limit;  // ends at 2^32 exactly
    EXPECT_EQ(alloc(4), 0u) << "the heap stays full after the refusal";
    EXPECT_EQ(heap_live_count, 0);
    heap_next = 0xFFFFFFFE;  // rounding up alone would wrap
    EXPECT_EQ(alloc(0), 0u);
  }
}

TEST_F(BootHeap, ResetOnlyWhenTheCountReturnsToExactlyZero) {
  alloc(16);
  boot_heap_release(nullptr);
  boot_heap_release(nullptr);  // more releases than blocks
  EXPECT_EQ(heap_live_count, -1);
  EXPECT_EQ(alloc(8), 0x1004u);  // count -1 -> 0 is a grant, not a release: no reset
  EXPECT_EQ(heap_live_count, 0);
  heap_next = 0x1800;
  alloc(8);
  boot_heap_release(nullptr);  // 1 -> 0: reset
  EXPECT_EQ(heap_next, heap_start);
}

}  // namespace
