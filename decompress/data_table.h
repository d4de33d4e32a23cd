// The decompression side reaches its globals through GlobalOffsetTable, the ten words at the
// start of .data that the start-up code corrects by the load offset before anything here runs.
// Each user names its word by position, in the order of decompress/data_words.h.
#pragma once
#include <stdint.h>

#include "boot_layout.h"
#include "decompress/data_words.h"

extern "C" uintptr_t GlobalOffsetTable[GLOBAL_OFFSET_TABLE_WORDS];

#define DATA_WORD_NAME(name, symbol) name,
enum class DataWord : unsigned { DATA_WORDS(DATA_WORD_NAME) };
#undef DATA_WORD_NAME

#define DATA_WORD_ONE(name, symbol) +1
static_assert(0 DATA_WORDS(DATA_WORD_ONE) == GLOBAL_OFFSET_TABLE_WORDS);
#undef DATA_WORD_ONE

template <typename T>
inline T* data_word(DataWord word) {
  return reinterpret_cast<T*>(GlobalOffsetTable[static_cast<unsigned>(word)]);
}
