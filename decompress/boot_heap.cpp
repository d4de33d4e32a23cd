#include "decompress/boot_heap.h"

#include "decompress/data_table.h"

extern "C" {
uint32_t heap_limit;
uint32_t heap_start;
uint32_t heap_next;
int32_t heap_live_count;

void* boot_heap_alloc(int32_t size) {
  if (size < 0) return nullptr;
  uint32_t& next = *data_word<uint32_t>(DataWord::HEAP_NEXT);
  const uint32_t limit = *data_word<uint32_t>(DataWord::HEAP_LIMIT);
  uint32_t block = next != 0 ? next : *data_word<uint32_t>(DataWord::HEAP_START);
  const uint32_t aligned = (block + 3) & ~uint32_t{3};
  const uint32_t end = aligned + static_cast<uint32_t>(size);
  if (aligned < block || end < aligned) {
    // The block would end past 4 GiB: refused, and the heap stays full for every later
    // request until it is emptied, as after any refusal.
    next = 0xFFFFFFFF;
    return nullptr;
  }
  next = end;
  // Written as end > limit - 1 so that a limit of 0 refuses nothing.
  if (end > limit - 1) return nullptr;
  *data_word<int32_t>(DataWord::HEAP_LIVE_COUNT) += 1;
  return reinterpret_cast<void*>(static_cast<uintptr_t>(aligned));
}

void boot_heap_release(void*) {
  int32_t& live = *data_word<int32_t>(DataWord::HEAP_LIVE_COUNT);
  live -= 1;
  if (live == 0)
    *data_word<uint32_t>(DataWord::HEAP_NEXT) = *data_word<uint32_t>(DataWord::HEAP_START);
}
}
