// The decompression side reaches its globals through GlobalOffsetTable, the ten words at the
// start of .data that the start-up code corrects by the load offset before anything here runs.
// Each user names its word by position.
#pragma once
#include <stdint.h>

extern "C" uintptr_t GlobalOffsetTable[10];

enum class DataWord : unsigned {
  input_end = 0,        // first byte after the size word
  heap_next = 1,
  input_start = 2,      // first byte of the compressed payload
  heap_live_count = 3,
  crc32_table = 4,
  heap_limit = 5,
  error_callback = 6,   // halt_with_message
  output_start = 7,
  machine_number = 8,
  heap_start = 9,
};

template <typename T>
inline T* data_word(DataWord word) {
  return reinterpret_cast<T*>(GlobalOffsetTable[static_cast<unsigned>(word)]);
}
