// Host tests: the data-address table pointed at the boot heap's state words, as the start-up
// code leaves it in the image, and the heap reset to [start, limit).
#pragma once
#include <stdint.h>

#include "decompress/boot_heap.h"
#include "decompress/data_table.h"

inline void reset_boot_heap(uint32_t start, uint32_t limit) {
  auto set = [](DataWord w, void* p) {
    GlobalOffsetTable[static_cast<unsigned>(w)] = reinterpret_cast<uintptr_t>(p);
  };
  set(DataWord::HEAP_NEXT, &heap_next);
  set(DataWord::HEAP_LIVE_COUNT, &heap_live_count);
  set(DataWord::HEAP_LIMIT, &heap_limit);
  set(DataWord::HEAP_START, &heap_start);
  heap_start = start;
  heap_limit = limit;
  heap_next = 0;
  heap_live_count = 0;
}
